#include "win32/handleapi.h"

#include "win32/core/entry_guard.h"
#include "win32/core/entry_points.inc"
#include "win32/core/handle_table.h"
#include "win32/errors.h"

namespace unguarded {

BOOL CloseHandle(HANDLE object) {
    // The object goes with its last holder: a call running on another thread keeps it.
    if (kordlls::handles::Remove(object, kordlls::handles::kKernelObjects) == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

}  // namespace unguarded

// The exported entry points: this file's part of entry_points.inc.
KORDLLS_HANDLE_ENTRIES(KORDLLS_GUARDED_ENTRY)
