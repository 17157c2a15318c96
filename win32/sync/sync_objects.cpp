#include "win32/sync.h"

#include <memory>
#include <new>

#include "win32/core/entry_guard.h"
#include "win32/core/entry_points.inc"
#include "win32/errors.h"
#include "win32/sync/event.h"
#include "win32/sync/mutex.h"

using kordlls::handles::Kind;
using kordlls::sync::Mutex;

namespace {

// Named objects would be shared between processes, which this layer does not do.
bool refuseName(LPCSTR name) {
    if (name == nullptr) {
        return false;
    }
    SetLastError(ERROR_NOT_SUPPORTED);
    return true;
}

HANDLE addHandle(Kind kind, std::shared_ptr<kordlls::handles::Object> object) {
    HANDLE handle = kordlls::handles::Add(kind, std::move(object));
    if (handle == nullptr) {
        SetLastError(ERROR_OUTOFMEMORY);
    }
    return handle;
}

// Runs change on the event behind a live event handle.
template <class Change>
BOOL changeEvent(HANDLE event, Change change) {
    kordlls::handles::Pinned pinned(event, kordlls::handles::Mask(Kind::Event));
    if (!pinned) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    change(*static_cast<kordlls::sync::Event*>(pinned.get()));
    return TRUE;
}

}  // namespace

namespace unguarded {

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name) {
    if (refuseName(name)) {
        return nullptr;
    }
    std::shared_ptr<Mutex> mutex = Mutex::Make();
    Mutex* created = mutex.get();
    HANDLE handle = addHandle(Kind::Mutex, std::move(mutex));
    if (handle != nullptr && initialOwner) {
        // Nobody knows it yet: only memory for the owner's list can keep it from being taken,
        // and a caller must never hold a mutex it believes it owns but does not.
        kordlls::handles::Pinned pinned(handle, kordlls::handles::Mask(Kind::Mutex));
        const DWORD taken = created->TryWait(kordlls::sync::Claim{handle, pinned.Live()});
        pinned.Unpin();
        if (taken == WAIT_FAILED) {
            kordlls::handles::Remove(handle, kordlls::handles::Mask(Kind::Mutex));
            SetLastError(ERROR_OUTOFMEMORY);
            return nullptr;
        }
    }
    return handle;
}

// The calling thread's own list answers first: an owner releases without a look-up.
BOOL ReleaseMutex(HANDLE mutex) {
    const DWORD error = Mutex::ReleaseHeld(mutex);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
    if (refuseName(name)) {
        return nullptr;
    }
    return addHandle(Kind::Event, std::make_shared<kordlls::sync::Event>(manualReset != FALSE,
                                                                         initialState != FALSE));
}

BOOL SetEvent(HANDLE event) {
    return changeEvent(event, [](kordlls::sync::Event& found) { found.Set(); });
}

BOOL ResetEvent(HANDLE event) {
    return changeEvent(event, [](kordlls::sync::Event& found) { found.Reset(); });
}

// A wait that is answered at once runs under a pin; one that must sleep keeps a reference
// instead, so that a thread closing the handle meanwhile is not held up.
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    DWORD held = 0;
    if (Mutex::WaitHeld(object, &held)) {
        return held;
    }
    kordlls::handles::Pinned pinned(object, kordlls::sync::kWaitableKinds);
    if (!pinned) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    const kordlls::sync::Claim claim{object, pinned.Live()};
    const DWORD now = static_cast<kordlls::sync::Waitable*>(pinned.get())->TryWait(claim);
    if (now != WAIT_TIMEOUT || milliseconds == 0) {
        return now;
    }
    std::shared_ptr<kordlls::handles::Object> kept = pinned.Share();
    pinned.Unpin();
    return static_cast<kordlls::sync::Waitable*>(kept.get())->Wait(claim, milliseconds);
}

}  // namespace unguarded

// The exported entry points: this file's part of entry_points.inc.
KORDLLS_SYNC_ENTRIES(KORDLLS_GUARDED_ENTRY)
