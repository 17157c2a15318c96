#include "win32/sync/event.h"

#include "win32/sync.h"

namespace kordlls::sync {

DWORD Event::Wait(const Claim&, DWORD milliseconds) {
    std::unique_lock<std::mutex> guard(lock_);
    if (!WaitFor(set_, guard, milliseconds, [this] { return signalled_; })) {
        return WAIT_TIMEOUT;
    }
    if (!manualReset_) {
        signalled_ = false;
    }
    return WAIT_OBJECT_0;
}

void Event::Set() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        signalled_ = true;
    }
    if (manualReset_) {
        set_.notify_all();
    } else {
        set_.notify_one();
    }
}

void Event::Reset() {
    std::lock_guard<std::mutex> guard(lock_);
    signalled_ = false;
}

}  // namespace kordlls::sync
