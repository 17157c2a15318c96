// Failure injection for the bottom of this layer: tests make a named function fail its
// calls, so that the code that handles the failure runs for real (the layer's own
// counterpart of AfxFailNextAllocations).
//
//     KorFailNextCalls("SetSecurityDescriptorDacl", 1);
//     KorFailCalls("write", 3, 1, ENOSPC);   // the fourth write fails with ENOSPC
//
// Names are those of the functions that name themselves in their header (the security
// functions) and the rows of the system-call table ("open", "write", "fsync", ...: see
// win32/os.h). A failing function sets the last error it documents for its own failures
// and returns failure; a failing system call fails with the errno given (EIO for
// KorFailNextCalls), and the function above it answers as it would to the real failure.
// The registry's database (SQLite) does its file I/O through the same rows ("open",
// "read", "pread", "write", "pwrite", "ftruncate", "fstat", "unlink", ...), so these faults
// reach it too, inside a commit as anywhere; its syncs answer to "fsync" (all of them:
// SQLite does not tell fsync from fdatasync).
#pragma once

#include "win32/export.h"

extern "C" {
// The next count calls of function fail, on any thread; 0 ends them.
KORDLLS_API void KorFailNextCalls(const char* function, unsigned count);
// After `after` calls that succeed, the next count calls of function fail with error (an
// errno, for system calls); count 0 ends them.
KORDLLS_API void KorFailCalls(const char* function, unsigned after, unsigned count, int error);
}
