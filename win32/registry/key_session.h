// Registry key handles and the one step every Reg* call opens with: the store under its
// lock, and the key a handle stands for with what the caller may do there.
//
// Key handles are entries of the layer's handle table (handles.h) of kind Key, so a
// closed, forged or other-kind handle (a window, a file...) gives ERROR_INVALID_HANDLE
// and never reaches another key. The predefined roots are fixed values outside the table;
// their rights come from their stored descriptor at each call.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "win32/core/handle_table.h"
#include "win32/errors.h"
#include "win32/registry/database.h"
#include "win32/registry/enum_cursor.h"
#include "win32/registry/key_store.h"
#include "win32/types.h"

namespace kordlls::registry {

// What an open key handle stands for, with where its enumerations stand (guarded by
// Store::Lock()).
struct OpenKey : handles::Object {
    OpenKey(int64_t key, ACCESS_MASK rights) : id(key), granted(rights) {}
    // Fixed for the handle's life: Session keeps the last handle's pair while it lives.
    const int64_t id;
    const ACCESS_MASK granted;
    SubkeyCursor subkeys;
    ValueCursor values;
};

// The key a call works on.
struct Target {
    int64_t id = 0;
    ACCESS_MASK granted = 0;
    bool root = false;
    OpenKey* open = nullptr;          // where its enumerations stand
    std::shared_ptr<OpenKey> handle;  // keeps the handle's object while the call runs
};

// A new handle for key id; 14 when memory runs out.
LONG NewKeyHandle(int64_t id, ACCESS_MASK granted, PHKEY result);
// Ends a key handle; a root needs no closing (0); anything else gives 6.
LONG CloseKeyHandle(HKEY key);

// One call's hold on the registry: the store's lock from construction to destruction.
class Session {
public:
    Session();
    // A transaction the call left open is undone, never committed half way.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The key behind a handle. needed: the call needs one of these rights (0: it checks
    // the rights itself). store() and keys() are for a session whose Open succeeded.
    LONG Open(HKEY key, ACCESS_MASK needed, Target* target);
    // Open for a call that needs the key and the rights only: the handle's object is not
    // held (target->open and target->handle stay null), which spares the reference count.
    LONG OpenIds(HKEY key, ACCESS_MASK needed, Target* target);
    // The key a handle stands for, without the rights the caller has there: for a call
    // that checks the rights on the key it reaches from it instead.
    LONG KeyOf(HKEY key, int64_t* id);
    // Ends a read transaction the call began with Store::BeginRead: code, or the failure
    // to end it when code is success.
    LONG EndRead(LONG code);

    Store& store() { return *store_; }
    KeyStore& keys() { return *keys_; }

private:
    LONG resolve(HKEY key, bool holdObject, Target* target);
    LONG openAs(HKEY key, ACCESS_MASK needed, bool holdObject, Target* target);

    std::lock_guard<std::mutex> guard_{Store::Lock()};
    LONG error_ = ERROR_SUCCESS;
    Store* store_;
    std::optional<KeyStore> keys_;
};

}  // namespace kordlls::registry
