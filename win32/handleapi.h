// CloseHandle, for every kernel object of this layer: files, mutexes, events, threads.
// A registry key or a window handle is not one (ERROR_INVALID_HANDLE, as on Windows).
#pragma once

#include "win32/export.h"
#include "win32/types.h"

extern "C" {
KORDLLS_API BOOL CloseHandle(HANDLE object);
}
