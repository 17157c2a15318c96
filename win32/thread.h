// Threads. A thread cannot be killed or suspended safely on Linux (it would leave the
// locks it holds taken and its memory in use): TerminateThread and SuspendThread fail
// with ERROR_NOT_SUPPORTED (50). Callers stop a thread by asking it to stop, at a wait.
// These functions set the last error.
#pragma once

#include "win32/export.h"
#include "win32/types.h"

#define STILL_ACTIVE 259
#define CREATE_SUSPENDED 0x00000004

typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID parameter);

extern "C" {
// flags must be 0 (CREATE_SUSPENDED is not supported); stackSize 0 is the default.
KORDLLS_API HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, size_t stackSize,
                                LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                                LPDWORD threadId);
// STILL_ACTIVE while the thread runs, then what its start routine returned.
KORDLLS_API BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
// Ids number this process's threads from 1 (threads made elsewhere get theirs when they
// first ask) and are never reused, so CreateThread can hand the id out at once.
KORDLLS_API DWORD GetCurrentThreadId(void);
KORDLLS_API BOOL TerminateThread(HANDLE thread, DWORD exitCode);
// (DWORD)-1 with ERROR_NOT_SUPPORTED.
KORDLLS_API DWORD SuspendThread(HANDLE thread);
KORDLLS_API void Sleep(DWORD milliseconds);
}
