#include "tools/korctl/Workers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace korctl {

const unsigned kMostWorkers = 256;

namespace {

const unsigned kFirstWorkers = 8;
// How long the first workers may have items waiting before more join them.
const std::chrono::milliseconds kGrowthDelay(1);
const std::chrono::milliseconds kWaitingInterval(100);

}  // namespace

void RunOnWorkers(size_t count, const std::function<void(size_t)>& work,
                  const std::function<void(size_t)>& waiting) {
    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0};
    // The last item to finish wakes the caller at once: a caller that slept to the end of
    // an interval would add it to every run, however small.
    std::mutex finishing;
    std::condition_variable finished;
    auto run = [&] {
        for (size_t i = next++; i < count; i = next++) {
            work(i);
            if (++done == count) {
                std::lock_guard<std::mutex> hold(finishing);
                finished.notify_one();
            }
        }
    };
    auto allDone = [&] { return done.load() == count; };

    const size_t most = std::min<size_t>(kMostWorkers, count);
    std::vector<std::thread> workers;
    // Each worker started takes an item at once, so that growing stops by itself when the
    // workers there are take the last ones.
    auto grow = [&](size_t to) {
        try {
            while (workers.size() < to && next.load() < count) {
                workers.emplace_back(run);
            }
        } catch (const std::system_error&) {
            // Out of threads (a process or container limit): the workers there are do
            // the rest.
        }
    };
    grow(std::min<size_t>(kFirstWorkers, most));
    if (workers.empty()) {
        run();
        return;
    }

    std::unique_lock<std::mutex> hold(finishing);
    if (!finished.wait_for(hold, kGrowthDelay, allDone)) {
        hold.unlock();
        grow(most);
        hold.lock();
    }
    while (!finished.wait_for(hold, kWaitingInterval, allDone)) {
        if (waiting) {
            hold.unlock();
            waiting(done.load());
            hold.lock();
        }
    }
    hold.unlock();
    for (std::thread& worker : workers) {
        worker.join();
    }
}

}  // namespace korctl
