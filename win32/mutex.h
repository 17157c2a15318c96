// The object behind a mutex handle. Internal to this layer.
//
// A mutex is owned by one thread at a time and recursively by it. Taking and giving it back
// without contention touches only its owner word; a waiter sleeps on a condition variable.
// While a thread owns a mutex it keeps a reference to it, so a handle closed by its owner
// (as a log's stop does) leaves the mutex alive until the owner gives it back or ends.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "win32/waitable.h"

namespace kordlls::sync {

class Mutex final : public Waitable {
public:
    DWORD Wait(DWORD milliseconds, std::shared_ptr<handles::Object>& self) override;
    // False when the calling thread does not own the mutex.
    bool Release();
    // Called by the owner as it ends: the next thread to take the mutex hears of it.
    void Abandon();

private:
    DWORD acquired(std::shared_ptr<handles::Object>& self);
    void wakeOne();

    std::atomic<DWORD> owner_{0};  // the owning thread's id, 0 when free
    unsigned recursion_ = 0;       // touched by the owner only
    std::atomic<bool> abandoned_{false};
    std::atomic<unsigned> sleepers_{0};
    std::mutex lock_;  // pairs with freed_ for the sleepers only
    std::condition_variable freed_;
};

// Gives back, as abandoned, every mutex the calling thread still owns. Runs by itself when
// a thread ends; a thread of CreateThread calls it before it counts as ended, so a wait on
// that thread is followed by WAIT_ABANDONED at once.
void AbandonOwnedMutexes();

}  // namespace kordlls::sync
