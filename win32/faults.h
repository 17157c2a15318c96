// Failure injection for the bottom of this layer: tests make a named function fail its
// next calls, so that the code that handles the failure runs for real (the layer's own
// counterpart of AfxFailNextAllocations).
//
//     KorFailNextCalls("SetSecurityDescriptorDacl", 1);
//
// Functions that can be made to fail name themselves in their header. A failing call
// sets the last error the function documents for its own failures and returns failure.
#pragma once

#include "win32/export.h"

extern "C" {
// The next count calls of function fail, on any thread; 0 ends them.
KORDLLS_API void KorFailNextCalls(const char* function, unsigned count);
}
