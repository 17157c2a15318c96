// Many producers on one log: every line reaches the file exactly once, whole, and each
// thread's lines in the order it queued them, whether the writer keeps up or the stop
// finds a long queue.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/log/log_fixture.h"
#include "tests/support/thread_asleep.h"

namespace {

constexpr int kThreads = 16;
constexpr int kLinesPerThread = 50000;

void CountFlushing(const char* text, void* count) {
    if (std::strcmp(text, "Flushing Log Queue...\n") == 0) {
        ++*static_cast<std::atomic<size_t>*>(count);
    }
}

// Checks the file line by line: "[tick] T<thread> L<line>" with CR LF, each thread's
// numbers running from 0 without a gap or a repeat.
void ExpectEveryLineOnceInThreadOrder(const std::string& bytes) {
    std::vector<int> next(kThreads, 0);
    size_t at = 0;
    size_t lines = 0;
    while (at < bytes.size()) {
        size_t end = bytes.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "torn last line at byte " << at;
        const std::string line = bytes.substr(at, end - at);
        int thread = -1;
        int number = -1;
        int used = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "[%*d] T%d L%d%n", &thread, &number, &used), 2) << line;
        ASSERT_EQ(static_cast<size_t>(used), line.size()) << line;
        ASSERT_TRUE(thread >= 0 && thread < kThreads) << line;
        ASSERT_EQ(number, next[static_cast<size_t>(thread)])
            << "thread " << thread << " out of order";
        ++next[static_cast<size_t>(thread)];
        ++lines;
        at = end + 2;
    }
    EXPECT_EQ(lines, static_cast<size_t>(kThreads) * kLinesPerThread);
}

class CCommonLogLoad : public ::testing::TestWithParam<bool> {};

TEST_P(CCommonLogLoad, SixteenProducersLoseNothing) {
    const bool stallWriter = GetParam();
    const std::string file = LogFolder() + "/load.log";
    WriteSettings("Load", file, 1);
    CCommonLog log("Load", "C:\\UNUSED.LOG");
    ASSERT_EQ(log.StartLogging(), 1);
    std::atomic<size_t> flushed{0};
    int cookie = KorAddDebugListener(CountFlushing, &flushed);
    auto stall = stallWriter ? std::make_unique<StalledFirstWrite>() : nullptr;
    if (stall != nullptr) {
        log.QueueLogInfo(1, 1, "T0 L0");
        ASSERT_TRUE(stall->WaitEntered());
    }

    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([&log, t, stallWriter] {
            for (int n = (stallWriter && t == 0) ? 1 : 0; n < kLinesPerThread; ++n) {
                log.QueueLogInfo(1, 1, "T%d L%d", t, n);
            }
        });
    }
    for (std::thread& producer : producers) {
        producer.join();
    }
    if (stall != nullptr) {
        // Let go once the stop waits for the writer: the rest is then left to the drain.
        const pid_t stopper = ThisThreadId();
        std::thread release([&stall, stopper] {
            EXPECT_TRUE(WaitUntil([stopper] { return ThreadAsleep(stopper); }));
            stall->Release();
        });
        EXPECT_EQ(log.StopLogging(), 1);
        release.join();
        // The writer had one line in hand; the drain wrote all the rest.
        EXPECT_EQ(stall->FirstWriteLines(), 1u);
        EXPECT_EQ(flushed.load(), static_cast<size_t>(kThreads) * kLinesPerThread - 1);
    } else {
        EXPECT_EQ(log.StopLogging(), 1);
    }
    KorRemoveDebugListener(cookie);
    ExpectEveryLineOnceInThreadOrder(FileBytes(file));
}

INSTANTIATE_TEST_SUITE_P(WriterRunningOrStopOnALongQueue, CCommonLogLoad, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? "StopOnALongQueue" : "WriterRunning";
                         });

}  // namespace
