// String resources of loaded modules.
//
// On Windows the loader maps a module's string table with its image. Here a module's
// start-up code hands its table to KorRegisterStringTable before any of its own code
// runs and withdraws it after the last (a module's entry stub does both), so that
// LoadStringA finds the table by the module's instance handle for as long as the module
// is loaded, and never afterwards.
#pragma once

#include "win32/export.h"
#include "win32/types.h"

struct KOR_STRING_RESOURCE {
    UINT id;
    const char* text;
};

extern "C" {

// The entries stay the caller's and must outlive the registration. A second table for
// the same instance replaces the first.
KORDLLS_API void KorRegisterStringTable(HINSTANCE instance, const KOR_STRING_RESOURCE* entries,
                                        size_t count);
KORDLLS_API void KorUnregisterStringTable(HINSTANCE instance);

// Copies the text of id into buffer (at most size - 1 bytes and a zero byte) and returns
// the number of bytes copied, without the zero byte; 0 with ERROR_RESOURCE_NAME_NOT_FOUND
// when the instance has no such string, 0 with ERROR_INVALID_PARAMETER for a null buffer
// or a size below 1.
KORDLLS_API int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size);
}
