#include "win32/wsprintf.h"

#include <cstring>
#include <string>

#include "win32/printf.h"

extern "C" int wvsprintfA(LPSTR buffer, LPCSTR format, va_list arguments) {
    if (buffer == nullptr) {
        return 0;
    }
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

extern "C" int wsprintfA(LPSTR buffer, LPCSTR format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int stored = wvsprintfA(buffer, format, arguments);
    va_end(arguments);
    return stored;
}
