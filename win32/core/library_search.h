// Which module's folder LoadLibraryA searches for a plain name (after $KORDLLS_DLL_PATH):
// the module names itself at attach and withdraws at detach, so that this layer needs to
// know neither the file name the module was installed under nor whether it is loaded.
// A module linked into the program itself has no folder of its own here: the program's
// folder is not searched for it.
#pragma once

#include "win32/export.h"
#include "win32/types.h"

extern "C" {
// module: the module's handle (the base it is mapped at); null when it goes. The last
// call holds.
KORDLLS_API void KorSetSearchModule(HMODULE module);
}
