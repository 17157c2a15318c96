/*
 * Turns a registry handle into a row id with the rights granted on it, and keeps the store locked
 * while a call uses them. A Session takes the lock, opens the store and builds its KeyStore; Open,
 * OpenIds and KeyOf then rely on resolve, which knows a root by its fixed handle value and finds
 * other keys in the handle table. The root enumerations and the remembered last handle are shared
 * by the whole process, so they may be touched only while a Session exists.
 */
#include "win32/registry/key_session.h"

#include <new>

#include "win32/errors.h"
#include "win32/registry.h"
#include "win32/registry/read_cache.h"
#include "win32/security/access_check.h"
#include "win32/security/binary_forms.h"

namespace kordlls::registry {
namespace {

// Must agree with CreateKeys, which gives the roots the ids 1 to 4 in the order of their handle
// values.
constexpr int64_t kFirstRootId = 1;

// The roots' enumerations, so that listing a root reads ahead as well.
// Guarded by Store::Lock().
OpenKey rootEnumerations[4] = {{1, 0}, {2, 0}, {3, 0}, {4, 0}};

// The last key handle OpenIds looked up. Guarded by Store::Lock().
struct LastKey {
    HKEY handle = nullptr;
    handles::Liveness live{nullptr, 0};
    int64_t id = 0;
    ACCESS_MASK granted = 0;
} lastKey;

// The root's row id, or 0 for a handle that is not a root; 0 is free for this because no key has
// it. HKEY_LOCAL_MACHINE lies two past HKEY_CLASSES_ROOT, so it gives 1 + 2 = 3.
int64_t rootId(HKEY key) {
    const auto value = reinterpret_cast<intptr_t>(key);
    const intptr_t first = reinterpret_cast<intptr_t>(HKEY_CLASSES_ROOT);
    if (value >= first && value <= reinterpret_cast<intptr_t>(HKEY_USERS)) {
        return kFirstRootId + (value - first);
    }
    return 0;
}

}  // namespace

LONG NewKeyHandle(int64_t id, ACCESS_MASK granted, PHKEY result) {
    void* handle = nullptr;
    try {
        handle = handles::Add(handles::Kind::Key, std::make_shared<OpenKey>(id, granted));
    } catch (const std::bad_alloc&) {
    }
    if (handle == nullptr) {
        return ERROR_OUTOFMEMORY;
    }
    *result = static_cast<HKEY>(handle);
    return ERROR_SUCCESS;
}

LONG CloseKeyHandle(HKEY key) {
    if (rootId(key) != 0) {
        return ERROR_SUCCESS;
    }
    // lastKey is not cleared here: resolve asks its liveness before each use, so a closed handle
    // is looked up again and refused.
    return handles::Remove(key, handles::Mask(handles::Kind::Key)) != nullptr
               ? ERROR_SUCCESS
               : ERROR_INVALID_HANDLE;
}

// Members are initialised in the order they are declared, so the lock is held and error_ has its
// starting value before OpenStore runs and may write a failure into it. Moving store_ above either
// would break that.
Session::Session() : store_(OpenStore(&error_)) {
    if (store_ != nullptr) {
        keys_.emplace(*store_);
    }
}

Session::~Session() {
    if (store_ != nullptr) {
        store_->Rollback();
    }
}

LONG Session::Open(HKEY key, ACCESS_MASK needed, Target* target) {
    return openAs(key, needed, true, target);
}

LONG Session::OpenIds(HKEY key, ACCESS_MASK needed, Target* target) {
    return openAs(key, needed, false, target);
}

LONG Session::KeyOf(HKEY key, int64_t* id) {
    if (store_ == nullptr) {
        return error_;
    }
    // Skips resolve for a root, which would read its descriptor and run an access check that this
    // call does not want.
    if (const int64_t root = rootId(key)) {
        *id = root;
        return ERROR_SUCCESS;
    }
    Target target;
    const LONG code = resolve(key, false, &target);
    *id = target.id;
    return code;
}

LONG Session::openAs(HKEY key, ACCESS_MASK needed, bool holdObject, Target* target) {
    if (store_ == nullptr) {
        return error_;
    }
    LONG code = resolve(key, holdObject, target);
    if (code == ERROR_SUCCESS && needed != 0 && (target->granted & needed) == 0) {
        code = ERROR_ACCESS_DENIED;
    }
    return code;
}

LONG Session::EndRead(LONG code) {
    if (store_ == nullptr) {
        return code;
    }
    // The transaction is ended even when code is already a failure, and the earlier failure is the
    // one returned.
    const LONG ended = store_->EndRead();
    return code == ERROR_SUCCESS ? ended : code;
}

LONG Session::resolve(HKEY key, bool holdObject, Target* target) {
    if (const int64_t root = rootId(key)) {
        target->id = root;
        target->root = true;
        target->open = &rootEnumerations[root - kFirstRootId];
        const security::Descriptor* sd = nullptr;
        LONG code = ReadCache::Get().Descriptor(*store_, *keys_, root, &sd);
        if (code == ERROR_SUCCESS) {
            code = security::CheckAccess(*sd, *security::CurrentIdentity(), MAXIMUM_ALLOWED,
                                         &target->granted);
        }
        // A root always opens; what its descriptor refuses, the calls refuse.
        if (code == ERROR_ACCESS_DENIED) {
            target->granted = 0;
            return ERROR_SUCCESS;
        }
        return code;
    }
    if (!holdObject) {
        // A handle's key and rights never change while it lives, so the last handle looked
        // up answers again while its entry holds, with one load. Else it is pinned for the
        // two reads only: a close of the handle waits no longer than that.
        if (lastKey.handle != key || !lastKey.live.Holds()) {
            const handles::Pinned pinned(key, handles::Mask(handles::Kind::Key));
            if (!pinned) {
                return ERROR_INVALID_HANDLE;
            }
            const auto* open = static_cast<const OpenKey*>(pinned.get());
            lastKey = {key, pinned.Live(), open->id, open->granted};
        }
        target->id = lastKey.id;
        target->granted = lastKey.granted;
        return ERROR_SUCCESS;
    }
    // target->open points into this object, so it must not be used once target->handle is gone.
    target->handle = handles::Find<OpenKey>(key, handles::Kind::Key);
    if (target->handle == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    target->id = target->handle->id;
    target->granted = target->handle->granted;
    target->open = target->handle.get();
    return ERROR_SUCCESS;
}

}  // namespace kordlls::registry
