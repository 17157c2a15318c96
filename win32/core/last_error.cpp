#include "win32/errors.h"

namespace {
thread_local DWORD lastError = ERROR_SUCCESS;
}

// Neither function can fail or allocate: they need no guard.
extern "C" DWORD GetLastError(void) {
    return lastError;
}

extern "C" void SetLastError(DWORD code) {
    lastError = code;
}
