#include "win32/wsprintf.h"

#include <cstring>
#include <string>

#include "win32/core/entry_guard.h"
#include "win32/core/entry_points.inc"
#include "win32/core/printf_engine.h"

namespace unguarded {

int wvsprintfA(LPSTR buffer, LPCSTR format, va_list arguments) {
    if (buffer == nullptr) {
        return 0;
    }
    buffer[0] = '\0';  // what the caller finds should the formatting run out of memory
    kordlls::printf::ArgumentList list;
    va_copy(list.list, arguments);
    std::string text;
    kordlls::printf::AppendFormatted(text, format, list);
    va_end(list.list);
    size_t stored = text.size() < KORDLLS_WSPRINTF_LIMIT ? text.size() : KORDLLS_WSPRINTF_LIMIT - 1;
    std::memcpy(buffer, text.data(), stored);
    buffer[stored] = '\0';
    return static_cast<int>(stored);
}

}  // namespace unguarded

// The exported entry points: this file's part of entry_points.inc.
KORDLLS_WSPRINTF_ENTRIES(KORDLLS_GUARDED_ENTRY)

// Only hands its arguments on: the guard is wvsprintfA's.
extern "C" int wsprintfA(LPSTR buffer, LPCSTR format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int stored = wvsprintfA(buffer, format, arguments);
    va_end(arguments);
    return stored;
}
