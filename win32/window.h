// Message-only windows: the windows through which an engine hands alerts to the
// application. There is no display here, so a window is a mailbox: it has no window
// procedure, its class name is not looked up, and only message-only windows (parent
// HWND_MESSAGE) can be made; any other parent gives ERROR_NOT_SUPPORTED.
//
// As on Windows, messages queue on the thread that created the window: PeekMessageA and
// GetMessageA read the calling thread's queue. PostMessageA may be called from any
// thread and wakes a GetMessageA that waits. A null window posts a message to the
// calling thread itself. Only the creating thread may destroy a window
// (ERROR_ACCESS_DENIED otherwise); destroying it drops its queued messages, and a thread
// that ends takes its windows with it. A handle is never reused, so a stale one gives
// ERROR_INVALID_WINDOW_HANDLE.
//
// Filters: a window of the calling thread, null (every message of the thread) or
// (HWND)-1 (only messages posted with a null window); a message range, both bounds 0
// for all. WM_QUIT is retrieved whatever the filters say, and GetMessageA returns 0 for
// it, -1 for a filter window that is not the calling thread's.
#pragma once

#include "win32/export.h"
#include "win32/types.h"

#define HWND_MESSAGE ((HWND)(INT_PTR)-3)

#define WM_NULL 0x0000
#define WM_QUIT 0x0012
#define WM_USER 0x0400
#define WM_APP 0x8000

#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001

struct POINT {
    LONG x;
    LONG y;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;  // GetTickCount when posted
    POINT pt;    // always 0, 0: there is no pointer
};
typedef MSG* LPMSG;

extern "C" {

KORDLLS_API HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style,
                                 int x, int y, int width, int height, HWND parent, HMENU menu,
                                 HINSTANCE instance, LPVOID param);
KORDLLS_API BOOL DestroyWindow(HWND window);
KORDLLS_API BOOL IsWindow(HWND window);

KORDLLS_API BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Posts WM_QUIT, with exitCode as its wParam, to the calling thread.
KORDLLS_API void PostQuitMessage(int exitCode);
// TRUE and the message in msg when one matches; FALSE at once when none does.
KORDLLS_API BOOL PeekMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax,
                              UINT removeMessage);
// Waits for a matching message and removes it: nonzero, 0 for WM_QUIT, -1 on error.
KORDLLS_API BOOL GetMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax);
}
