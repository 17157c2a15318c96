// What WaitForSingleObject waits on: mutexes, events and threads, each an object of the
// handle table. Internal to this layer.
#pragma once

#include <chrono>
#include <condition_variable>

#include "win32/core/checked_mutex.h"
#include "win32/core/handle_table.h"
#include "win32/types.h"

namespace kordlls::sync {

constexpr unsigned kWaitableKinds = handles::Mask(handles::Kind::Mutex) |
                                    handles::Mask(handles::Kind::Event) |
                                    handles::Mask(handles::Kind::Thread);

// A wait through one handle: the handle, and whether it is live still.
struct Claim {
    const void* handle;
    handles::Liveness live;
};

class Waitable : public handles::Object {
public:
    // WAIT_OBJECT_0, WAIT_ABANDONED or WAIT_TIMEOUT (WAIT_FAILED with the last error when
    // memory runs out), for a caller that keeps a reference to this object while it waits.
    virtual DWORD Wait(const Claim& claim, DWORD milliseconds) = 0;
    // The same without waiting at all, safe under a pin (handles::Pinned).
    virtual DWORD TryWait(const Claim& claim) { return Wait(claim, 0); }
};

// Waits on ready under guard until done() holds or the milliseconds (INFINITE: no limit)
// have passed; done() is checked once more at the end, as Windows does at a time-out.
// done() runs under guard, which the analysis cannot see here: the callers' lambdas say
// REQUIRES(the lock), and the analysis checks them there.
template <class Done>
bool WaitFor(std::condition_variable& ready, MutexLock& guard, DWORD milliseconds,
             Done done) NO_THREAD_SAFETY_ANALYSIS {
    if (milliseconds == 0) {
        return done();
    }
    if (milliseconds == 0xFFFFFFFFu) {
        guard.Wait(ready, done);
        return true;
    }
    return guard.WaitFor(ready, std::chrono::milliseconds(milliseconds), done);
}

}  // namespace kordlls::sync
