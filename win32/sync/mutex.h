// The object behind a mutex handle. Internal to this layer.
//
// A mutex is owned by one thread at a time, recursively. Its owner, the count of threads
// asleep on it and whether its last handle has gone share one word, so taking and giving
// back a free mutex is one atomic step each and nothing else is touched. Each thread
// lists the mutexes it owns with the handle it took them through: a recursive wait and a
// release find the mutex there without a look-up in the handle table, and an owned mutex
// stays alive even when its handle is closed (as a log's stop closes the lock it holds)
// until its owner gives it back or ends; a thread that ends abandons what it owns.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>

#include "win32/sync/waitable.h"

namespace kordlls::sync {

class Mutex final : public Waitable {
public:
    // A free mutex whose shared reference, when the last one goes, leaves the mutex to its
    // owner if it has one.
    static std::shared_ptr<Mutex> Make();

    DWORD TryWait(const Claim& claim) override;
    DWORD Wait(const Claim& claim, DWORD milliseconds) override;
    // When the calling thread owns a mutex through handle: true, with one more level of
    // ownership in *result (WAIT_OBJECT_0), or WAIT_FAILED and the last error for a handle
    // closed since. False when it owns none through handle.
    static bool WaitHeld(const void* handle, DWORD* result);
    // One level less of the calling thread's ownership through handle; the last one gives
    // the mutex back. ERROR_SUCCESS, ERROR_NOT_OWNER, or ERROR_INVALID_HANDLE for a handle
    // that is not a live mutex (closed ones included, even by their owner).
    static DWORD ReleaseHeld(const void* handle);
    // For the owner as it ends, holding no more: the next thread to take it hears of it.
    void Abandon();

    // Gives back, as abandoned, every mutex the calling thread still owns. Runs by itself
    // when a thread ends; a thread of CreateThread calls it before it counts as ended, so
    // a wait on that thread is followed by WAIT_ABANDONED at once.
    static void AbandonAllHeld();

private:
    Mutex() = default;
    ~Mutex() = default;
    bool tryTake(DWORD me);
    DWORD taken(const Claim& claim);
    void giveBack();
    void orphan();

    std::atomic<uint64_t> word_{0};  // owner id, orphaned bit, sleepers (see mutex.cpp)
    unsigned recursion_ = 0;         // touched by the owner only
    std::atomic<bool> abandoned_{false};
    CheckedMutex lock_;  // pairs with freed_ for the sleepers only
    std::condition_variable freed_;
};

}  // namespace kordlls::sync
