#include "win32/sync/event.h"

#include "win32/sync.h"

namespace kordlls::sync {

DWORD Event::Wait(const Claim&, DWORD milliseconds) {
    MutexLock guard(lock_);
    if (!WaitFor(set_, guard, milliseconds, [this]() REQUIRES(lock_) { return signalled_; })) {
        return WAIT_TIMEOUT;
    }
    if (!manualReset_) {
        signalled_ = false;
    }
    return WAIT_OBJECT_0;
}

void Event::Set() {
    {
        MutexLock guard(lock_);
        signalled_ = true;
    }
    if (manualReset_) {
        set_.notify_all();
    } else {
        set_.notify_one();
    }
}

void Event::Reset() {
    MutexLock guard(lock_);
    signalled_ = false;
}

}  // namespace kordlls::sync
