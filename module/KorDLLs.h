// The module's frame: linking it into the host's chain of extension modules.
#pragma once

#include "win32/export.h"

extern "C" {
// Makes one entry in the host's chain of extension modules for this module, so that the
// framework's look-ups by identifier find the module's string table. Each call makes one
// more entry. Returns TRUE (1), also when the entry's memory could not be obtained, in
// which case no entry is made.
KORDLLS_API int InitKorDLLs(void);
}
