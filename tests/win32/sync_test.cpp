#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/wait_until.h"
#include "win32/core/handle_table.h"
#include "win32/errors.h"
#include "win32/handleapi.h"
#include "win32/sync.h"
#include "win32/sync/event.h"
#include "win32/thread.h"  // GetExitCodeThread on a handle of another kind

namespace {

using Clock = std::chrono::steady_clock;

long elapsedMs(Clock::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// What another thread sees when it waits on object for milliseconds.
DWORD waitElsewhere(HANDLE object, DWORD milliseconds) {
    DWORD result = 0;
    std::thread([&] { result = WaitForSingleObject(object, milliseconds); }).join();
    return result;
}

// The object behind a handle, watched without being kept alive. A wait that sleeps holds
// a reference to it, so its use count is the handle's one plus one per sleeper.
std::weak_ptr<kordlls::handles::Object> watch(HANDLE object) {
    return kordlls::handles::Find(object, kordlls::sync::kWaitableKinds);
}

// True once exactly sleepers threads hold the watched object of a live handle for a wait:
// each has found it taken and sleeps on it, or is about to.
bool sleepersOn(const std::weak_ptr<kordlls::handles::Object>& watched, long sleepers) {
    return WaitUntil([&] { return watched.use_count() == 1 + sleepers; });
}

// A thread that takes the mutex (levels deep) and holds it until it is told to end.
class OwnerThread {
public:
    OwnerThread(HANDLE mutex, int levels)
        : thread_([this, mutex, levels] {
              for (int i = 0; i < levels; ++i) {
                  WaitForSingleObject(mutex, INFINITE);
              }
              owned_ = true;
              while (!end_) {
                  std::this_thread::yield();
              }
          }) {
        while (!owned_) {
            std::this_thread::yield();
        }
    }
    void End() {
        end_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> owned_{false};
    std::atomic<bool> end_{false};
    std::thread thread_;
};

TEST(Mutex, IsRecursiveForItsOwnerAndRefusesOthers) {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    ASSERT_NE(mutex, nullptr);
    ASSERT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);
    ASSERT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "recursive";
    EXPECT_EQ(waitElsewhere(mutex, 0), WAIT_TIMEOUT);

    BOOL released = TRUE;
    DWORD refusal = 0;
    std::thread([&] {
        released = ReleaseMutex(mutex);
        refusal = GetLastError();
    }).join();
    EXPECT_FALSE(released);
    EXPECT_EQ(refusal, static_cast<DWORD>(ERROR_NOT_OWNER));

    ASSERT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(waitElsewhere(mutex, 0), WAIT_TIMEOUT) << "still held once";
    ASSERT_TRUE(ReleaseMutex(mutex));
    SetLastError(0);
    EXPECT_FALSE(ReleaseMutex(mutex)) << "one release more than waits";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    EXPECT_EQ(waitElsewhere(mutex, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(mutex));
}

TEST(Mutex, InitialOwnerHoldsItUntilReleased) {
    HANDLE mutex = CreateMutexA(nullptr, TRUE, nullptr);
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(waitElsewhere(mutex, 30), WAIT_TIMEOUT);
    ASSERT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(waitElsewhere(mutex, 0), WAIT_OBJECT_0);
    CloseHandle(mutex);
}

TEST(Mutex, ASleeperTakesItWhenTheOwnerReleases) {
    HANDLE mutex = CreateMutexA(nullptr, TRUE, nullptr);
    const auto watched = watch(mutex);
    std::atomic<DWORD> result{WAIT_FAILED};
    std::thread sleeper([&] {
        result = WaitForSingleObject(mutex, INFINITE);
        ReleaseMutex(mutex);
    });
    EXPECT_TRUE(sleepersOn(watched, 1));
    EXPECT_EQ(result.load(), WAIT_FAILED) << "still asleep";
    ASSERT_TRUE(ReleaseMutex(mutex));
    sleeper.join();
    EXPECT_EQ(result.load(), WAIT_OBJECT_0);
    CloseHandle(mutex);
}

// The owner ends while holding it: the waiter already asleep and a later one.
TEST(Mutex, IsAbandonedWhenItsOwnerEnds) {
    for (bool asleep : {true, false}) {
        SCOPED_TRACE(asleep ? "waiter asleep" : "waiter after the end");
        HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
        const auto watched = watch(mutex);
        OwnerThread owner(mutex, 2);  // twice: abandoning gives up every level
        DWORD result = 0;
        if (asleep) {
            std::thread waiter([&] {
                result = WaitForSingleObject(mutex, INFINITE);
                ReleaseMutex(mutex);
            });
            EXPECT_TRUE(sleepersOn(watched, 1));
            owner.End();
            waiter.join();
        } else {
            owner.End();
            result = WaitForSingleObject(mutex, 1000);
            ASSERT_TRUE(ReleaseMutex(mutex)) << "the waiter owns it now";
        }
        EXPECT_EQ(result, WAIT_ABANDONED);
        EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "abandoned once only";
        ReleaseMutex(mutex);
        CloseHandle(mutex);
    }
}

// More than a thread keeps in place: every one is released or abandoned exactly.
TEST(Mutex, AThreadMayOwnManyAtOnce) {
    std::vector<HANDLE> mutexes;
    for (int i = 0; i < 20; ++i) {
        mutexes.push_back(CreateMutexA(nullptr, FALSE, nullptr));
    }
    std::vector<BOOL> released;
    std::thread owner([&] {
        for (HANDLE mutex : mutexes) {
            WaitForSingleObject(mutex, INFINITE);
            WaitForSingleObject(mutex, INFINITE);
        }
        for (size_t i = 0; i < mutexes.size(); i += 2) {
            released.push_back(ReleaseMutex(mutexes[i]) && ReleaseMutex(mutexes[i]));
        }
    });
    owner.join();
    EXPECT_EQ(std::count(released.begin(), released.end(), TRUE), 10);
    for (size_t i = 0; i < mutexes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(WaitForSingleObject(mutexes[i], 0), i % 2 == 0 ? WAIT_OBJECT_0 : WAIT_ABANDONED);
        EXPECT_TRUE(ReleaseMutex(mutexes[i]));
        CloseHandle(mutexes[i]);
    }
}

TEST(Mutex, ClosedByItsOwnerStaysOwnedAndItsHandleIsDead) {
    HANDLE mutex = CreateMutexA(nullptr, TRUE, nullptr);
    ASSERT_TRUE(CloseHandle(mutex));
    SetLastError(0);
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// A mutex closed while a thread sleeps on it lives on for the sleeper, which gets it
// when the owner (which can no longer release it by handle) ends.
TEST(Mutex, ClosingWhileAnotherThreadWaitsIsSafe) {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    const auto watched = watch(mutex);
    OwnerThread owner(mutex, 1);
    DWORD result = 0;
    std::thread waiter([&] { result = WaitForSingleObject(mutex, INFINITE); });
    EXPECT_TRUE(sleepersOn(watched, 1));
    EXPECT_TRUE(CloseHandle(mutex));
    EXPECT_FALSE(watched.expired()) << "the sleeper keeps it";
    owner.End();
    waiter.join();
    EXPECT_EQ(result, WAIT_ABANDONED);
}

TEST(Event, ManualResetReleasesEveryWaiterAndStaysSet) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            if (WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0) {
                ++released;
            }
        });
    }
    ASSERT_TRUE(SetEvent(event));
    for (std::thread& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(released.load(), 3);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "stays set";
    ASSERT_TRUE(ResetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
}

TEST(Event, AutomaticResetReleasesOneWaiterPerSet) {
    HANDLE event = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "made set";
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "the wait reset it";
    SetEvent(event);
    SetEvent(event);  // already set: the second changes nothing
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);

    const auto watched = watch(event);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i) {
        waiters.emplace_back([&] {
            if (WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0) {
                ++released;
            }
        });
    }
    EXPECT_TRUE(sleepersOn(watched, 2));
    SetEvent(event);
    EXPECT_TRUE(WaitUntil([&] { return released.load() > 0; }));
    EXPECT_TRUE(sleepersOn(watched, 1)) << "the other sleeps on";
    EXPECT_EQ(released.load(), 1) << "one of the two sleepers";
    SetEvent(event);
    for (std::thread& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(released.load(), 2);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "each set was taken by one wait";
    CloseHandle(event);
}

// The sleeper's reference alone keeps the event; with no handle left, only a holder of
// the object itself can still set it.
TEST(Event, ClosingWhileAnotherThreadWaitsIsSafe) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const auto watched = watch(event);
    DWORD result = 0;
    std::thread waiter([&] { result = WaitForSingleObject(event, INFINITE); });
    EXPECT_TRUE(sleepersOn(watched, 1));
    EXPECT_TRUE(CloseHandle(event));
    EXPECT_FALSE(watched.expired()) << "the sleeper keeps it";
    EXPECT_FALSE(SetEvent(event)) << "no handle left to set it by";
    if (auto held = std::static_pointer_cast<kordlls::sync::Event>(watched.lock())) {
        held->Set();
    }
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0) << "the wait went on with the object";
    EXPECT_TRUE(watched.expired()) << "and let it go as it ended";
}

TEST(Wait, TimesOutAfterTheTimeAsked) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const auto start = Clock::now();
    EXPECT_EQ(WaitForSingleObject(event, 50), WAIT_TIMEOUT);
    EXPECT_GE(elapsedMs(start), 50);
    CloseHandle(event);
}

TEST(Sync, NamedObjectsAreNotSupported) {
    SetLastError(0);
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, "Global\\Kor"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    SetLastError(0);
    EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, "Kor"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

// A handle that names no object of the kind asked gives 6 from every function.
TEST(Sync, BadHandlesGiveInvalidHandle) {
    HANDLE closedEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    CloseHandle(closedEvent);
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    int local = 0;
    const struct {
        const char* what;
        HANDLE handle;
    } bad[] = {
        {"null", nullptr},
        {"forged", reinterpret_cast<HANDLE>(0x10004 + (uintptr_t{1} << 40))},
        {"misaligned", reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(event) + 1)},
        {"pointer", &local},
        {"minus one", reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1))},
        {"closed", closedEvent},
    };
    for (const auto& each : bad) {
        SCOPED_TRACE(each.what);
        SetLastError(0);
        EXPECT_EQ(WaitForSingleObject(each.handle, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        SetLastError(0);
        EXPECT_FALSE(SetEvent(each.handle));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        SetLastError(0);
        EXPECT_FALSE(ResetEvent(each.handle));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        SetLastError(0);
        EXPECT_FALSE(ReleaseMutex(each.handle));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(each.handle));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        DWORD code = 0;
        SetLastError(0);
        EXPECT_FALSE(GetExitCodeThread(each.handle, &code));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
    SetLastError(0);
    EXPECT_FALSE(SetEvent(mutex)) << "a mutex is no event";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    SetLastError(0);
    EXPECT_FALSE(ReleaseMutex(event)) << "an event is no mutex";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    DWORD code = 0;
    EXPECT_FALSE(GetExitCodeThread(event, &code)) << "an event is no thread";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(event);
    CloseHandle(mutex);
}

}  // namespace
