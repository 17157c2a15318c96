// The registry: keys and values kept in one SQLite database, <prefix>/registry.db, that
// every thread and process using the prefix shares (see store.h for how).
//
// Result codes are Windows': 2 missing key or value, 5 access denied, 6 a handle that is
// not an open key (closed, never given out, or a handle of another kind such as a window),
// 14 out of memory, 87 bad parameter, 161 a path that starts with a backslash, 234 more
// data, 259 no more items, 1018 the key of the handle was deleted meanwhile, 1307 an
// owner the caller may not give, 1338 a malformed descriptor, 1016 the store itself
// failed (I/O, a busy or damaged database); a failure of the store never reads as a
// missing key or value. As on Windows, the functions return their code and leave the
// thread's last error as it was.
// Key names hold at most 255 characters per level and value names at most 16383; longer
// ones give 87, as do empty levels ("a\\\\b").
//
// Key handles come from the layer's one handle table (handles.h) and are never reused;
// the predefined roots are the fixed values below and need no closing.
//
// Names compare without regard to case (ASCII) and keep the case they were made with.
// RegEnumKeyA and RegEnumKeyExA list subkeys sorted by the upper-cased name (so "_a"
// follows "A", as on Windows); reading them by index 0, 1, 2... costs O(log n) a step.
// Values are listed in the order they were first written.
//
// A new prefix holds the roots and the keys every Windows machine has, with the roots'
// descriptor, so that what one program puts below them does not restrict another:
//     HKEY_LOCAL_MACHINE\SOFTWARE
//     HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\Print\Monitors
//     HKEY_CURRENT_USER\Software
//
// Every key holds a self-relative descriptor. Opening and creating check the rights asked
// for against it (access.h) and a handle carries what was granted; each call checks the
// handle's rights: KEY_QUERY_VALUE to read values, KEY_SET_VALUE to write or delete them,
// KEY_CREATE_SUB_KEY to create below the key, KEY_ENUMERATE_SUB_KEYS to list,
// READ_CONTROL to read its descriptor, WRITE_DAC / WRITE_OWNER to change it; deleting a
// key needs DELETE on that key. A key created by the call grants the creator what it
// asked for, as on Windows, whatever its new descriptor says. Every key a create makes,
// the missing levels of its path too, gets the descriptor of the attributes given (the
// caller as owner and its primary group, S-1-22-2-gid, as group where it names none, the
// parent's access list where it has none); a descriptor that cannot be read gives 1338.
// The roots let everyone do everything: the prefix folder (0700) is what keeps other
// users out.
//
// Durability: an acknowledged write survives the process being killed at any moment;
// RegFlushKey also puts it on the disk, so that it survives a power loss. A write whose
// commit fails (1016) leaves the data as it was before it.
// REG_OPTION_VOLATILE is taken as non-volatile: keys are never dropped at boot.
#pragma once

#include "win32/errors.h"
#include "win32/export.h"
#include "win32/security.h"
#include "win32/types.h"

#define HKEY_CLASSES_ROOT ((HKEY)(intptr_t)(int32_t)0x80000000)
#define HKEY_CURRENT_USER ((HKEY)(intptr_t)(int32_t)0x80000001)
#define HKEY_LOCAL_MACHINE ((HKEY)(intptr_t)(int32_t)0x80000002)
#define HKEY_USERS ((HKEY)(intptr_t)(int32_t)0x80000003)

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
#define KEY_READ 0x00020019
#define KEY_EXECUTE 0x00020019
#define KEY_WRITE 0x00020006
#define KEY_ALL_ACCESS 0x000F003F

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_DWORD_BIG_ENDIAN 5
#define REG_LINK 6
#define REG_MULTI_SZ 7
#define REG_QWORD 11

#define REG_OPTION_NON_VOLATILE 0x00000000
#define REG_OPTION_VOLATILE 0x00000001
#define REG_CREATED_NEW_KEY 0x00000001
#define REG_OPENED_EXISTING_KEY 0x00000002

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
typedef FILETIME* PFILETIME;

extern "C" {
KORDLLS_API LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM desired,
                               PHKEY result);
KORDLLS_API LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass,
                                 DWORD options, REGSAM desired,
                                 const SECURITY_ATTRIBUTES* attributes, PHKEY result,
                                 LPDWORD disposition);
KORDLLS_API LONG RegCloseKey(HKEY key);
// size in: the space at data; out: the value's size. A null data asks for the size only.
KORDLLS_API LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type,
                                  LPBYTE data, LPDWORD size);
KORDLLS_API LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type,
                                const BYTE* data, DWORD size);
KORDLLS_API LONG RegDeleteValueA(HKEY key, LPCSTR valueName);
// A key that has subkeys is refused with 5, as on Windows. An empty subKey deletes the key
// of the handle itself, which needs a handle opened with DELETE (a root gives 5); the
// handle stays open and its calls then give 1018.
KORDLLS_API LONG RegDeleteKeyA(HKEY key, LPCSTR subKey);
KORDLLS_API LONG RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD nameSize);
KORDLLS_API LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength,
                               LPDWORD reserved, LPSTR keyClass, LPDWORD classLength,
                               PFILETIME lastWriteTime);
KORDLLS_API LONG RegEnumValueA(HKEY key, DWORD index, LPSTR valueName, LPDWORD valueNameLength,
                               LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size);
KORDLLS_API LONG RegQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classLength, LPDWORD reserved,
                                  LPDWORD subKeys, LPDWORD maxSubKeyLength, LPDWORD maxClassLength,
                                  LPDWORD values, LPDWORD maxValueNameLength,
                                  LPDWORD maxValueLength, LPDWORD securityDescriptorLength,
                                  PFILETIME lastWriteTime);
KORDLLS_API LONG RegFlushKey(HKEY key);
KORDLLS_API LONG RegSetKeySecurity(HKEY key, SECURITY_INFORMATION what,
                                   PSECURITY_DESCRIPTOR descriptor);
// The parts asked for, self-relative; 122 and the size needed when *size is too small.
KORDLLS_API LONG RegGetKeySecurity(HKEY key, SECURITY_INFORMATION what,
                                   PSECURITY_DESCRIPTOR descriptor, LPDWORD size);
}
