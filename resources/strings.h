// The module's string table, as its image carries it; reached by the framework's look-ups
// by identifier once the module is in the chain of extension modules.
#pragma once

#include <cstddef>

#include "win32/resource.h"

extern const KOR_STRING_RESOURCE kModuleStrings[];
extern const size_t kModuleStringCount;
