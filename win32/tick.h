// The tick count: milliseconds since boot (CLOCK_BOOTTIME, so time asleep counts), in 32
// bits that wrap after 49.7 days, as on Windows. Callers in other libraries reach it
// through the dynamic symbol, so a test program may define its own GetTickCount;
// KorFixTickCount is the test control that fixes the value for every caller.
#pragma once

#include "win32/export.h"
#include "win32/types.h"

extern "C" {
KORDLLS_API DWORD GetTickCount(void);
// While fixed, GetTickCount returns tick; FALSE goes back to the clock.
KORDLLS_API void KorFixTickCount(BOOL fixed, DWORD tick);
}
