#include "win32/thread.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <new>
#include <thread>

#include "win32/core/checked_mutex.h"
#include "win32/core/entry_guard.h"
#include "win32/core/entry_points.inc"
#include "win32/core/system_calls.h"
#include "win32/errors.h"
#include "win32/sync.h"
#include "win32/sync/mutex.h"
#include "win32/sync/thread_id.h"

using kordlls::handles::Kind;

namespace {

// A thread is signalled, and its exit code known, once its start routine has returned.
class Thread final : public kordlls::sync::Waitable {
public:
    DWORD Wait(const kordlls::sync::Claim&, DWORD milliseconds) override {
        kordlls::MutexLock guard(lock_);
        return kordlls::sync::WaitFor(ended_, guard, milliseconds,
                                      [this]() REQUIRES(lock_) { return done_; })
                   ? WAIT_OBJECT_0
                   : WAIT_TIMEOUT;
    }
    void End(DWORD exitCode) {
        {
            kordlls::MutexLock guard(lock_);
            exitCode_ = exitCode;
            done_ = true;
        }
        ended_.notify_all();
    }
    DWORD ExitCode() {
        kordlls::MutexLock guard(lock_);
        return done_ ? exitCode_ : STILL_ACTIVE;
    }

private:
    kordlls::CheckedMutex lock_;
    std::condition_variable ended_;
    bool done_ GUARDED_BY(lock_) = false;
    DWORD exitCode_ GUARDED_BY(lock_) = 0;
};

// Thread ids number this process's threads from 1 in the order they are made (or first
// ask, for threads not made here) and are never reused, so an id known at CreateThread's
// return names that thread alone.
std::atomic<DWORD> lastThreadId{0};

DWORD newThreadId() {
    DWORD id = 0;
    while ((id = lastThreadId.fetch_add(1, std::memory_order_relaxed) + 1) == 0) {
    }
    return id;
}

struct Start {
    std::shared_ptr<Thread> thread;
    LPTHREAD_START_ROUTINE routine;
    LPVOID parameter;
    DWORD id;
};

void* run(void* argument) {
    std::unique_ptr<Start> start(static_cast<Start*>(argument));
    kordlls::threads::currentId = start->id;
    const DWORD exitCode = start->routine(start->parameter);
    kordlls::sync::Mutex::AbandonAllHeld();
    start->thread->End(exitCode);
    return nullptr;
}

// Attributes of a detached thread (nobody joins: the handle waits on the end instead) with
// the stack asked for, rounded up to what the system accepts.
int makeAttributes(pthread_attr_t* attributes, size_t stackSize) {
    int error = pthread_attr_init(attributes);
    if (error == 0) {
        error = pthread_attr_setdetachstate(attributes, PTHREAD_CREATE_DETACHED);
    }
    if (error == 0 && stackSize != 0) {
        error = pthread_attr_setstacksize(
            attributes, std::max(stackSize, static_cast<size_t>(PTHREAD_STACK_MIN)));
    }
    return error;
}

// pthread_create's EAGAIN is a shortage of resources, which Windows reports as memory.
DWORD errorFromCreate(int error) {
    return error == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : kordlls::os::ErrorFromErrno(error);
}

std::shared_ptr<Thread> findThread(HANDLE thread) {
    auto found = kordlls::handles::Find<Thread>(thread, Kind::Thread);
    if (found == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
    }
    return found;
}

}  // namespace

namespace unguarded {

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, size_t stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD flags, LPDWORD threadId) {
    if (start == nullptr || (flags & ~static_cast<DWORD>(CREATE_SUSPENDED)) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (flags & CREATE_SUSPENDED) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    std::unique_ptr<Start> starting(
        new Start{std::make_shared<Thread>(), start, parameter, newThreadId()});
    HANDLE handle = kordlls::handles::Add(Kind::Thread, starting->thread);
    if (handle == nullptr) {
        SetLastError(ERROR_OUTOFMEMORY);
        return nullptr;
    }
    const DWORD id = starting->id;
    pthread_attr_t attributes;
    int error = makeAttributes(&attributes, stackSize);
    pthread_t created;
    if (error == 0) {
        error = kordlls::os::PthreadCreate(&created, &attributes, run, starting.get());
        pthread_attr_destroy(&attributes);
    }
    if (error != 0) {
        kordlls::handles::Remove(handle, kordlls::handles::Mask(Kind::Thread));
        SetLastError(errorFromCreate(error));
        return nullptr;
    }
    starting.release();  // the new thread owns it now
    if (threadId != nullptr) {
        *threadId = id;
    }
    return handle;
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
    auto found = findThread(thread);
    if (found == nullptr) {
        return FALSE;
    }
    if (exitCode == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *exitCode = found->ExitCode();
    return TRUE;
}

}  // namespace unguarded

namespace kordlls::threads {
__thread DWORD currentId = 0;

DWORD AssignId() {
    currentId = newThreadId();
    return currentId;
}
}  // namespace kordlls::threads

namespace unguarded {

DWORD GetCurrentThreadId(void) {
    return kordlls::threads::CurrentId();
}

BOOL TerminateThread(HANDLE thread, DWORD) {
    if (findThread(thread) == nullptr) {
        return FALSE;
    }
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
}

DWORD SuspendThread(HANDLE thread) {
    if (findThread(thread) != nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
    }
    return static_cast<DWORD>(-1);
}

void Sleep(DWORD milliseconds) {
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    if (milliseconds == INFINITE) {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::hours(24));
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace unguarded

// The exported entry points: this file's part of entry_points.inc.
KORDLLS_THREAD_ENTRIES(KORDLLS_GUARDED_ENTRY)
