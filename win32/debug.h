// Debug output: the platform's channel for diagnostics that are not returned to a caller.
//
// OutputDebugStringA hands each text, unchanged and in one piece, to every in-process
// listener and to the sink named by $KORDLLS_DEBUG_OUTPUT:
//   "stderr"   the process's standard error,
//   "syslog"   the system log, priority debug,
//   any other  a file path; each text is appended as it stands, with one write, unbuffered.
//              The file is made with mode 0600; a symbolic link, or a file that another user
//              owns, is not written (one line on stderr says so; listeners hear every text).
// Unset or empty, only the listeners see the texts (Windows without a debugger attached).
// It never fails and never blocks on a full sink: a text the sink cannot take now is dropped.
// Any thread may call any of these functions.
#pragma once

#include "win32/export.h"
#include "win32/types.h"

extern "C" {

KORDLLS_API void OutputDebugStringA(LPCSTR text);

// Called for every text, on the thread that wrote it, with no lock of this layer held: a
// listener may add or remove listeners (itself too) and write debug output. One added
// while a text is handed out hears the next text.
typedef void (*KorDebugListener)(const char* text, void* context);

// Returns a cookie for KorRemoveDebugListener; 0 (and nothing added) for a null listener.
KORDLLS_API int KorAddDebugListener(KorDebugListener listener, void* context);
// Once it returns, the listener is not running and will not be called again, except for
// calls further out on the calling thread itself (a listener removing itself), which it
// cannot wait for.
KORDLLS_API void KorRemoveDebugListener(int cookie);
// The sink is chosen from $KORDLLS_DEBUG_OUTPUT at the first text; this chooses it again.
KORDLLS_API void KorReloadDebugOutput(void);
}
