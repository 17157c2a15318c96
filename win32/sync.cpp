#include "win32/sync.h"

#include <memory>
#include <new>

#include "win32/errors.h"
#include "win32/event.h"
#include "win32/mutex.h"

using kordlls::handles::Kind;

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
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return handle;
}

std::shared_ptr<kordlls::sync::Event> findEvent(HANDLE event) {
    auto found = kordlls::handles::Find<kordlls::sync::Event>(event, Kind::Event);
    if (found == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
    }
    return found;
}

}  // namespace

extern "C" HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name) {
    if (refuseName(name)) {
        return nullptr;
    }
    std::shared_ptr<kordlls::handles::Object> mutex;
    try {
        mutex = std::make_shared<kordlls::sync::Mutex>();
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto* created = static_cast<kordlls::sync::Mutex*>(mutex.get());
    if (initialOwner) {
        std::shared_ptr<kordlls::handles::Object> ownersReference = mutex;
        created->Wait(0, ownersReference);
    }
    HANDLE handle = addHandle(Kind::Mutex, mutex);
    if (handle == nullptr && initialOwner) {
        created->Release();
    }
    return handle;
}

extern "C" BOOL ReleaseMutex(HANDLE mutex) {
    auto found = kordlls::handles::Find<kordlls::sync::Mutex>(mutex, Kind::Mutex);
    if (found == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!found->Release()) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    return TRUE;
}

extern "C" HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState,
                               LPCSTR name) {
    if (refuseName(name)) {
        return nullptr;
    }
    try {
        return addHandle(Kind::Event, std::make_shared<kordlls::sync::Event>(
                                          manualReset != FALSE, initialState != FALSE));
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

extern "C" BOOL SetEvent(HANDLE event) {
    auto found = findEvent(event);
    if (found == nullptr) {
        return FALSE;
    }
    found->Set();
    return TRUE;
}

extern "C" BOOL ResetEvent(HANDLE event) {
    auto found = findEvent(event);
    if (found == nullptr) {
        return FALSE;
    }
    found->Reset();
    return TRUE;
}

extern "C" DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    std::shared_ptr<kordlls::handles::Object> found =
        kordlls::handles::Find(object, kordlls::sync::kWaitableKinds);
    if (found == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    // The reference may move into a mutex's ownership, so the object is reached first.
    auto* waitable = static_cast<kordlls::sync::Waitable*>(found.get());
    return waitable->Wait(milliseconds, found);
}
