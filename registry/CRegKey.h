// One registry key, a path below a root key (never closed by this object). Made for a
// path that does not exist, it creates the key (and the missing keys on its path) with
// the module's key security. It lists subkeys one name at a time, re-applies the
// module's access list, deletes a named subkey, and deletes its own key with everything
// below it. Every open and create asks for KEY_ALL_ACCESS; results are the system's
// codes unchanged and are kept as the last result, except DeleteKey's.
//
// Next reads the subkey at the enumeration index into name (into a buffer of 1024
// characters) and advances the index whether or not it succeeded: an enumeration is
// ResetIndex, then Next until it returns nonzero (259 at the end).
//
// Choices made here: a copy opens a handle of its own to the same key and takes the
// enumeration index and last result, so each object closes exactly its own handle;
// CreateKey closes the handle it replaces once the new one is open, and keeps the old
// one when the create fails. CascadeDelete stops at the first key it cannot delete (one
// the caller may not open or delete), instead of reading it again on every pass, and
// returns that failure (5 for a key the caller may not delete, else the system's code);
// keys listed before it are gone, it and the keys above it remain. 0 when all is gone.
// The cascade keeps one open handle per level instead of opening each key by its whole
// path, so it costs one step per key at any depth, and it never recurses; an object made
// with an empty path stands for the root key itself, which it refuses to empty (87).
// One thread at a time uses an object; the cascade assumes no one adds keys below it.
#pragma once

#include "framework/CString.h"
#include "win32/export.h"
#include "win32/types.h"

class KORDLLS_API CRegKey {
public:
    CRegKey(CString keyPath, HKEY root);
    CRegKey(const CRegKey& other);
    ~CRegKey();
    CRegKey& operator=(const CRegKey& other);

    int isKeyOpen() const;
    LONG CreateKey();
    LONG Next(CString& name);
    void ResetIndex() { m_index = 0; }
    unsigned short GetIndex() const { return m_index; }
    LONG ResetSecurity();
    LONG DeleteKey(CString subKey);
    LONG CascadeDelete();

    LONG GetLastResult() const { return m_lastResult; }

private:
    void closeKey();

    CString m_keyPath;
    HKEY m_key;
    LONG m_lastResult;
    unsigned short m_index;
    HKEY m_root;
};
