// The calling thread's id, as GetCurrentThreadId gives it, for the fast paths of this layer
// (a plain thread-local read, no call). Internal to this layer.
#pragma once

#include "win32/types.h"

namespace kordlls::threads {

// 0 until the thread first needs its id.
extern __thread DWORD currentId __attribute__((tls_model("initial-exec")));

// Gives the calling thread its id; id 0 is never given.
DWORD AssignId();

inline DWORD CurrentId() {
    const DWORD id = currentId;
    return id != 0 ? id : AssignId();
}

}  // namespace kordlls::threads
