// The module's entry functions, called by its start-up code at load and unload (they are
// not exported). Both answer every reason with TRUE. Linux tells a module nothing of
// threads starting and ending, so the thread reasons reach them only when called directly.
#pragma once

#include "framework/extmodule.h"
#include "win32/types.h"

// Process attach: sets the module state's class and factory registrations aside before
// the module's static objects are constructed.
BOOL ExtRawDllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);
// Process attach: initialises KorDLLsDLL, after the static objects are constructed.
BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

// The module's extension-module record: zero until process attach, never torn down.
extern AFX_EXTENSION_MODULE KorDLLsDLL;
