// One named value in one registry key: the key is a path below a root key (never closed
// by this object), the value a name in it ("" is the key's default value). The key is
// opened, never created, when the object is made; the forms that write create it first,
// with the module's key security (CVLKeySecurity). Every open and create asks for
// KEY_ALL_ACCESS. Results are the system's codes unchanged; each call's result is kept
// as the last result, except DeleteEntry's.
//
// Stored forms: unsigned char as 1 byte of REG_BINARY, ULONG as 4 bytes of REG_DWORD
// (least significant first), a text as its bytes and zero byte with the caller's type
// (REG_EXPAND_SZ where a default is written back), a block as REG_BINARY. Reads never
// check the type. get(CString&) reads at most 1024 bytes.
//
// Choices made here: a copy opens a handle of its own to the same key (no key open when
// the original has none or the open fails), so each object closes exactly the handle it
// holds; createKey closes the handle it replaces once the new one is open, and keeps the
// old one when the create fails.
// One thread at a time uses an object.
#pragma once

#include "framework/CString.h"
#include "win32/export.h"
#include "win32/types.h"

class KORDLLS_API CRegistry {
public:
    CRegistry(CString keyPath, CString valueName, HKEY root);
    CRegistry(const CRegistry& other);
    ~CRegistry();
    CRegistry& operator=(const CRegistry& other);

    LONG get(unsigned char& target);
    LONG getCreate(unsigned char& target, unsigned char defaultValue);
    LONG setCreate(unsigned char value);
    LONG get(ULONG& target);
    LONG getCreate(ULONG& target, ULONG defaultValue);
    LONG setCreate(ULONG value);
    // The same 4-byte REG_DWORD for code that holds it in an unsigned long (64 bits here,
    // 32 on Windows). A value above 0xFFFFFFFF is refused with 87 and stores nothing: a
    // cut value would read back as another number.
    LONG get(unsigned long& target);
    LONG getCreate(unsigned long& target, unsigned long defaultValue);
    LONG setCreate(unsigned long value);
    LONG setCreateExSZ(CString text, ULONG type);
    LONG get(CString& target);
    LONG getCreate(CString& target, CString defaultValue);
    LONG get(unsigned char* buffer, ULONG size);
    LONG setCreateBinary(unsigned char* bytes, ULONG count);
    LONG DeleteEntry();

    LONG GetLastResult() const { return m_lastResult; }

protected:
    int isKeyOpen() const;
    LONG createKey();

private:
    void openOwnHandle(const CRegistry& other);
    void closeKey();
    LONG getCreateFixed(void* target, const void* defaultValue, DWORD size, DWORD type);

    CString m_keyPath;
    CString m_valueName;
    HKEY m_key;
    LONG m_lastResult;
    HKEY m_root;
};
