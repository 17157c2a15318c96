// Unnamed mutexes and events, and waiting on them (and on threads, which are signalled
// when they end). A mutex is recursive for its owner; a thread that ends while owning a
// mutex abandons it, and the next wait gets WAIT_ABANDONED and the ownership. Named
// objects are not supported (ERROR_NOT_SUPPORTED). These functions set the last error.
//
// Closing a handle while another thread waits on it is safe: the wait goes on with the
// object. A mutex whose handle its owner closed stays owned (ReleaseMutex through the dead
// handle gives ERROR_INVALID_HANDLE) until the owner ends, which abandons it to the waiters.
#pragma once

#include "win32/export.h"
#include "win32/types.h"

#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu

extern "C" {
KORDLLS_API HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name);
// A thread that does not own the mutex gets FALSE and ERROR_NOT_OWNER (288).
KORDLLS_API BOOL ReleaseMutex(HANDLE mutex);
KORDLLS_API HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset,
                                BOOL initialState, LPCSTR name);
KORDLLS_API BOOL SetEvent(HANDLE event);
KORDLLS_API BOOL ResetEvent(HANDLE event);
// WAIT_OBJECT_0, WAIT_ABANDONED, WAIT_TIMEOUT, or WAIT_FAILED with the last error (6 for
// a handle that is not a mutex, event or thread).
KORDLLS_API DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
}
