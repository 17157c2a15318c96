// Profile (INI) files with the behaviour Windows documents. A file name without a folder
// is looked for in the Windows directory; one with a folder goes through the drive
// mapping of paths.h.
#pragma once

#include "win32/export.h"
#include "win32/types.h"

extern "C" {
// A null section lists the section names, a null key the section's key names: each name
// zero-ended, the list ended by one more zero.
KORDLLS_API DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue,
                                           LPSTR returned, DWORD size, LPCSTR fileName);
// A null key deletes the section, a null value deletes the key.
KORDLLS_API BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value,
                                            LPCSTR fileName);
KORDLLS_API DWORD GetPrivateProfileSectionNamesA(LPSTR returned, DWORD size, LPCSTR fileName);
// The section's "key=value" lines, each zero-ended, the list ended by one more zero.
KORDLLS_API DWORD GetPrivateProfileSectionA(LPCSTR section, LPSTR returned, DWORD size,
                                            LPCSTR fileName);
}
