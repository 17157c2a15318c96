// Locks that clang's thread-safety analysis knows (thread_annotations.h): the standard
// mutexes carry no annotations in libstdc++, so these wrap them, and the scoped holders
// below are the only way to take them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#include "win32/core/thread_annotations.h"

namespace kordlls {

// A std::mutex. Constant-initialized, so that a global one is ready before any constructor
// of the process runs.
class CAPABILITY("mutex") CheckedMutex {
public:
    constexpr CheckedMutex() = default;
    CheckedMutex(const CheckedMutex&) = delete;
    CheckedMutex& operator=(const CheckedMutex&) = delete;

private:
    friend class MutexLock;
    std::mutex mutex_;
};

// Holds a CheckedMutex for its lifetime, and waits on a condition variable under it.
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(CheckedMutex& mutex) ACQUIRE(mutex) : held_(mutex.mutex_) {}
    ~MutexLock() RELEASE() {}
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    // Gives the lock up before the holder's end.
    void Unlock() RELEASE() { held_.unlock(); }

    // Gives the lock up until ready is notified and done() holds, then holds it again.
    // done() runs with the lock held: a lambda that reads guarded members says so with
    // REQUIRES(the lock).
    template <class Done>
    void Wait(std::condition_variable& ready, Done done) {
        ready.wait(held_, done);
    }
    // The same for at most timeout: false when it passed with done() false still.
    template <class Rep, class Period, class Done>
    bool WaitFor(std::condition_variable& ready, const std::chrono::duration<Rep, Period>& timeout,
                 Done done) {
        return ready.wait_for(held_, timeout, done);
    }

private:
    std::unique_lock<std::mutex> held_;
};

// A std::shared_mutex: many readers or one writer.
class CAPABILITY("shared mutex") CheckedSharedMutex {
public:
    CheckedSharedMutex() = default;
    CheckedSharedMutex(const CheckedSharedMutex&) = delete;
    CheckedSharedMutex& operator=(const CheckedSharedMutex&) = delete;

private:
    friend class ReaderLock;
    friend class WriterLock;
    std::shared_mutex mutex_;
};

// Holds a CheckedSharedMutex shared, for reading, for its lifetime.
class SCOPED_CAPABILITY ReaderLock {
public:
    explicit ReaderLock(CheckedSharedMutex& mutex) ACQUIRE_SHARED(mutex) : held_(mutex.mutex_) {}
    ~ReaderLock() RELEASE() {}
    ReaderLock(const ReaderLock&) = delete;
    ReaderLock& operator=(const ReaderLock&) = delete;

private:
    std::shared_lock<std::shared_mutex> held_;
};

// Holds a CheckedSharedMutex alone, for writing, for its lifetime.
class SCOPED_CAPABILITY WriterLock {
public:
    explicit WriterLock(CheckedSharedMutex& mutex) ACQUIRE(mutex) : held_(mutex.mutex_) {}
    ~WriterLock() RELEASE() {}
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

private:
    std::lock_guard<std::shared_mutex> held_;
};

}  // namespace kordlls
