// The worker threads behind korctl's printer queries: every item once, all done on return,
// slow items overlapping up to the cap and no further, progress on the calling thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/korctl/Workers.h"

namespace {

using korctl::kMostWorkers;
using korctl::RunOnWorkers;

// Long enough never to end a healthy test; ending one means the overlap looked for never came.
const std::chrono::seconds kGiveUp(30);

TEST(Workers, EveryItemRunsOnceAndAllHaveRunOnReturn) {
    // Around the first workers, and far more items than workers.
    for (size_t count : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{5000}}) {
        std::vector<std::atomic<int>> runs(count);
        RunOnWorkers(count, [&](size_t i) { ++runs[i]; });
        for (size_t i = 0; i < count; ++i) {
            ASSERT_EQ(runs[i].load(), 1) << "item " << i << " of " << count;
        }
    }
}

// Every item holds its worker until kMostWorkers items run at once: the pool must grow
// from its first few workers to the cap, and never past it.
TEST(Workers, SlowItemsOverlapUpToTheCapAndNoFurther) {
    const size_t count = kMostWorkers + 40;
    std::mutex lock;
    std::condition_variable changed;
    size_t running = 0;
    size_t most = 0;
    bool reached = false;
    std::vector<std::atomic<int>> runs(count);
    RunOnWorkers(count, [&](size_t i) {
        ++runs[i];
        std::unique_lock<std::mutex> hold(lock);
        most = std::max(most, ++running);
        if (running == kMostWorkers) {
            reached = true;
            changed.notify_all();
        }
        changed.wait_for(hold, kGiveUp, [&] { return reached; });
        --running;
    });
    EXPECT_TRUE(reached);
    EXPECT_EQ(most, kMostWorkers);
    for (size_t i = 0; i < count; ++i) {
        ASSERT_EQ(runs[i].load(), 1) << "item " << i;
    }
}

// The progress callback runs on the caller's thread while items are outstanding, with a
// count that never falls.
TEST(Workers, WaitingIsToldTheCountOnTheCallingThread) {
    const std::thread::id caller = std::this_thread::get_id();
    std::mutex lock;
    std::condition_variable told;
    std::vector<size_t> counts;
    bool offThread = false;
    RunOnWorkers(
        3,
        [&](size_t i) {
            if (i != 2) {
                return;
            }
            // The last item waits for two reports, so that at least two come.
            std::unique_lock<std::mutex> hold(lock);
            told.wait_for(hold, kGiveUp, [&] { return counts.size() >= 2; });
        },
        [&](size_t done) {
            std::lock_guard<std::mutex> hold(lock);
            offThread = offThread || std::this_thread::get_id() != caller;
            counts.push_back(done);
            told.notify_all();
        });
    EXPECT_FALSE(offThread);
    ASSERT_GE(counts.size(), 2u);
    for (size_t i = 0; i < counts.size(); ++i) {
        EXPECT_LT(counts[i], 3u);
        if (i > 0) {
            EXPECT_GE(counts[i], counts[i - 1]);
        }
    }
}

}  // namespace
