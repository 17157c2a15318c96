// The object behind an event handle. Internal to this layer.
#pragma once

#include <condition_variable>

#include "win32/core/checked_mutex.h"
#include "win32/sync/waitable.h"

namespace kordlls::sync {

// A manual-reset event stays signalled, releasing every waiter, until reset; an automatic
// one releases a single waiter and is reset by that wait.
class Event final : public Waitable {
public:
    Event(bool manualReset, bool signalled) : manualReset_(manualReset), signalled_(signalled) {}
    DWORD Wait(const Claim& claim, DWORD milliseconds) override;
    void Set();
    void Reset();

private:
    const bool manualReset_;
    CheckedMutex lock_;
    std::condition_variable set_;
    bool signalled_ GUARDED_BY(lock_);
};

}  // namespace kordlls::sync
