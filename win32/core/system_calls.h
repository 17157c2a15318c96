// The one seam between this layer and the operating system. Every system call the layer
// makes goes through a row of one table (its name, the function in use and the default),
// so that a test can put another function in a row and make a call fail, or write short,
// exactly where it wants; nothing above this file calls the system directly. The calls,
// their rows and their wrappers are listed once, in system_calls.inc.
//
// Faults: KorFailNextCalls / KorFailCalls (faults.h) name a row ("write", "fsync",
// "open", ...) to make its calls fail with an errno without replacing the row.
// SetSystemCall is for tests only.
//
// ErrorFromErrno is the one place where an errno becomes a Windows code.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include "win32/types.h"

namespace kordlls::os {

// The wrappers, one for each entry of system_calls.inc: Return Wrapper(parameters), which
// returns failure with errno set when a test injects a fault into its row.
#define KORDLLS_OR(value) = value
#define KORDLLS_SYSTEM_CALL(Wrapper, row, Return, parameters, arguments, original, failure) \
    Return Wrapper parameters;
#include "win32/core/system_calls.inc"
#undef KORDLLS_SYSTEM_CALL
#undef KORDLLS_OR

// The Windows code for an errno (ENOENT 2, ENOTDIR 3, EACCES and EPERM 5, EEXIST 80,
// ENOSPC 112, ...). Callers whose Windows function documents another code for the same
// cause (183 for an existing folder, 32 for a held lock) say so where they call.
DWORD ErrorFromErrno(int error);

// Tests only: the row named name now calls function (of the row's type; null puts the
// default back). False for a name that is no row.
bool SetSystemCall(const char* name, void* function);
// The function a row calls by default; null for no such row.
void* DefaultSystemCall(const char* name);

}  // namespace kordlls::os
