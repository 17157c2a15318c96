#include "win32/handleapi.h"

#include "win32/core/entry_guard.h"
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

// The exported entry points: each runs its workings above under the guard that keeps
// exceptions from its C caller.
extern "C" BOOL CloseHandle(HANDLE object) {
    return kordlls::Guarded(FALSE, [&] { return unguarded::CloseHandle(object); });
}
