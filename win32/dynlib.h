// Dynamic libraries. A module handle (HMODULE, HINSTANCE) is the address at which the
// shared object is mapped, as on Windows.
#pragma once

#include "export.h"
#include "types.h"

#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004

extern "C" {
// The module that holds an address. This layer answers the form with
// GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS; any other form fails with
// ERROR_INVALID_PARAMETER. Without UNCHANGED_REFCOUNT the module stays loaded until the
// process ends (a pin), since nothing here would release the extra reference.
KORDLLS_API BOOL GetModuleHandleExA(DWORD flags, LPCSTR moduleNameOrAddress, HMODULE* module);
}
