// wsprintfA and wvsprintfA: printf-style formatting with Windows widths ('l' is 32 bits)
// into a caller's buffer. As on Windows the output is at most 1024 bytes with its ending
// zero byte, so the buffer must hold 1024 bytes or the text the format can make.
// Returns the number of bytes stored, without the ending zero byte.
#pragma once

#include <cstdarg>

#include "win32/export.h"
#include "win32/types.h"

#define KORDLLS_WSPRINTF_LIMIT 1024

extern "C" {
KORDLLS_API int wsprintfA(LPSTR buffer, LPCSTR format, ...);
KORDLLS_API int wvsprintfA(LPSTR buffer, LPCSTR format, va_list arguments);
}
