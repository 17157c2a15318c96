// Dynamic libraries. A module handle (HMODULE, HINSTANCE) is the address at which the
// shared object is mapped, as on Windows.
//
// LoadLibraryA(name):
//   - a name holding a slash or a backslash is a path (backslashes read as slashes,
//     relative to the working directory); only its last component is matched without
//     regard to case when the exact name is not there. Drive letters are not mapped.
//   - a plain name is searched, without regard to case, in each folder of
//     $KORDLLS_DLL_PATH (colon-separated, read at every call), then in the folder of the
//     running program (as Windows searches the application's folder: a host shipping
//     KorZep.DLL beside itself gets that engine), then in the folder of
//     libkordlls.so (when that library is loaded), then in the plug-in folder: "kordlls"
//     beside libkordlls.so, so that a moved installation finds its engines, and last
//     the plug-in folder of the configured installation prefix ($KORDLLS_PLUGIN_DIR
//     names another in its place; set and empty, there is none: tests use that).
//     The working directory is searched only where the path lists it ("."); an empty
//     entry of the list stands for no folder, not for the working directory.
//   - as on Windows, a last component without a dot gets ".dll"; a trailing dot means
//     "no extension" and is dropped.
// Each successful load takes one reference; FreeLibrary gives one back, and the library
// is unmapped when the last goes. Errors: ERROR_MOD_NOT_FOUND (no such file),
// ERROR_BAD_EXE_FORMAT (found but the loader refused it), ERROR_INVALID_PARAMETER (null),
// and the code of the failure (EIO 1117, EMFILE 4, ...) when a folder of the search could
// not be read: the search ends there rather than load a namesake from a later folder.
//
// GetProcAddress finds only what the module itself exports, not what its dependencies
// do (dlsym alone would search those too). Ordinals are not supported: a name below
// 0x10000 gives ERROR_PROC_NOT_FOUND. A handle that is neither loaded here nor the base
// of a mapped object gives ERROR_INVALID_HANDLE.
//
// Any thread may call these functions.
#pragma once

#include "win32/export.h"
#include "win32/types.h"

#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004

// The generic entry-point type; callers cast it to the entry point's real type.
typedef INT_PTR (*FARPROC)(void);

extern "C" {
// The module that holds an address. This layer answers the form with
// GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS; any other form fails with
// ERROR_INVALID_PARAMETER. Without UNCHANGED_REFCOUNT the module stays loaded until the
// process ends (a pin), since nothing here would release the extra reference.
KORDLLS_API BOOL GetModuleHandleExA(DWORD flags, LPCSTR moduleNameOrAddress, HMODULE* module);

KORDLLS_API HMODULE LoadLibraryA(LPCSTR fileName);
KORDLLS_API FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
KORDLLS_API BOOL FreeLibrary(HMODULE module);

// The folders LoadLibraryA searches for a plain name now, in order, separated by ':'.
// Copies at most size - 1 characters and a zero into buffer; returns the length of the
// whole list, so a result of size or more asks for a larger buffer.
KORDLLS_API DWORD KorGetDllSearchPath(LPSTR buffer, DWORD size);
}
