#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <set>

#include "tests/support/wait_until.h"
#include "win32/errors.h"
#include "win32/faults.h"
#include "win32/handleapi.h"
#include "win32/sync.h"
#include "win32/thread.h"

namespace {

struct ThreadRun {
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<DWORD> seenId{0};  // read while the thread may still be writing it
    DWORD result = 0;
};

DWORD waitThenAnswer(LPVOID parameter) {
    auto* run = static_cast<ThreadRun*>(parameter);
    run->seenId = GetCurrentThreadId();
    WaitForSingleObject(run->go, INFINITE);
    return run->result;
}

HANDLE start(ThreadRun* run, DWORD* id = nullptr) {
    return CreateThread(nullptr, 0, waitThenAnswer, run, 0, id);
}

TEST(Thread, RunsIsWaitableAndGivesItsExitCode) {
    for (DWORD result : {0u, 42u, static_cast<DWORD>(STILL_ACTIVE) + 1, 0xFFFFFFFFu}) {
        SCOPED_TRACE(result);
        ThreadRun run;
        run.result = result;
        DWORD id = 0;
        HANDLE thread = start(&run, &id);
        ASSERT_NE(thread, nullptr);
        DWORD code = 0;
        ASSERT_TRUE(GetExitCodeThread(thread, &code));
        EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
        EXPECT_EQ(WaitForSingleObject(thread, 20), WAIT_TIMEOUT);
        SetEvent(run.go);
        ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0) << "stays signalled";
        ASSERT_TRUE(GetExitCodeThread(thread, &code));
        EXPECT_EQ(code, result);
        EXPECT_EQ(run.seenId.load(), id) << "the id handed out is the thread's own";
        EXPECT_TRUE(CloseHandle(thread));
        CloseHandle(run.go);
    }
}

DWORD takeAndEnd(LPVOID mutex) {
    return WaitForSingleObject(static_cast<HANDLE>(mutex), INFINITE);
}

// By the time a wait on the thread returns, what it owned is abandoned: no time-out needed.
TEST(Thread, ItsEndAbandonsItsMutexesBeforeItIsSignalled) {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, takeAndEnd, mutex, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, WAIT_OBJECT_0) << "the thread took it";
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(mutex));
    CloseHandle(thread);
    CloseHandle(mutex);
}

TEST(Thread, IdsAreDistinctAndStable) {
    const DWORD mine = GetCurrentThreadId();
    EXPECT_NE(mine, 0u);
    EXPECT_EQ(GetCurrentThreadId(), mine);
    std::set<DWORD> ids{mine};
    for (int i = 0; i < 20; ++i) {
        ThreadRun run;
        SetEvent(run.go);
        DWORD id = 0;
        HANDLE thread = start(&run, &id);
        ASSERT_NE(thread, nullptr);
        WaitForSingleObject(thread, INFINITE);
        EXPECT_TRUE(ids.insert(id).second) << "id " << id << " given twice";
        CloseHandle(thread);
        CloseHandle(run.go);
    }
}

TEST(Thread, AHandleClosedWhileItRunsLeavesItRunning) {
    static ThreadRun run;  // outlives the test: the thread ends on its own
    HANDLE thread = start(&run);
    ASSERT_TRUE(CloseHandle(thread));
    DWORD code = 0;
    EXPECT_FALSE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    SetEvent(run.go);
    EXPECT_TRUE(WaitUntil([] { return run.seenId != 0; })) << "the thread ran on";
}

TEST(Thread, KillingAndSuspendingAreNotSupported) {
    ThreadRun run;
    HANDLE thread = start(&run);
    SetLastError(0);
    EXPECT_FALSE(TerminateThread(thread, 1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    SetLastError(0);
    EXPECT_EQ(SuspendThread(thread), static_cast<DWORD>(-1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE)) << "neither call touched it";

    HANDLE event = run.go;
    SetLastError(0);
    EXPECT_FALSE(TerminateThread(event, 1)) << "not a thread";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(SuspendThread(event), static_cast<DWORD>(-1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    SetEvent(run.go);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CloseHandle(run.go);
}

TEST(Thread, RefusesWhatItCannotDo) {
    ThreadRun run;
    const struct {
        const char* what;
        LPTHREAD_START_ROUTINE routine;
        DWORD flags;
        DWORD error;
    } cases[] = {
        {"no routine", nullptr, 0, ERROR_INVALID_PARAMETER},
        {"suspended", waitThenAnswer, CREATE_SUSPENDED, ERROR_NOT_SUPPORTED},
        {"unknown flag", waitThenAnswer, 0x80, ERROR_INVALID_PARAMETER},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        SetLastError(0);
        EXPECT_EQ(CreateThread(nullptr, 0, each.routine, &run, each.flags, nullptr), nullptr);
        EXPECT_EQ(GetLastError(), each.error);
    }
    CloseHandle(run.go);
}

TEST(Thread, AFailingPthreadCreateIsReportedAndLeavesNoHandle) {
    const struct {
        int error;
        DWORD expected;
    } cases[] = {{EAGAIN, ERROR_NOT_ENOUGH_MEMORY}, {EPERM, ERROR_ACCESS_DENIED}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.error);
        ThreadRun run;
        KorFailCalls("pthread_create", 0, 1, each.error);
        SetLastError(0);
        DWORD id = 0xABCD;
        EXPECT_EQ(start(&run, &id), nullptr);
        EXPECT_EQ(GetLastError(), each.expected);
        EXPECT_EQ(id, 0xABCDu) << "no id for a thread that was not made";
        HANDLE next = start(&run);
        ASSERT_NE(next, nullptr) << "the fault was used up";
        SetEvent(run.go);
        WaitForSingleObject(next, INFINITE);
        CloseHandle(next);
        CloseHandle(run.go);
    }
}

TEST(Thread, TakesTheStackItAsksFor) {
    ThreadRun run;
    SetEvent(run.go);
    for (size_t stack : {size_t{1}, size_t{64} * 1024, size_t{8} * 1024 * 1024}) {
        SCOPED_TRACE(stack);
        HANDLE thread = CreateThread(nullptr, stack, waitThenAnswer, &run, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
        CloseHandle(thread);
    }
    CloseHandle(run.go);
}

TEST(Thread, SleepWaitsAtLeastTheTimeAsked) {
    const auto start = std::chrono::steady_clock::now();
    Sleep(30);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    Sleep(0);  // yields and comes back
}

}  // namespace
