// Format strings from outside: wsprintfA and CString::Format must fill any of them within
// their limits, never honour %n, and never write past the buffer, whatever conversions,
// widths and precisions the text holds.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "framework/CString.h"
#include "fuzz/fuzz_check.h"
#include "win32/wsprintf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string format(reinterpret_cast<const char*>(data), size);
    // Every argument is a valid text pointer, so that each conversion reads something
    // real whichever type it takes it for.
    static const char kArgument[] = "argument";
    const char* a = kArgument;
    constexpr size_t kGuard = 64;
    char buffer[KORDLLS_WSPRINTF_LIMIT + kGuard];
    std::memset(buffer, 0x5A, sizeof buffer);
    const int stored =
        wsprintfA(buffer, format.c_str(), a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a);
    check(stored >= 0 && stored < KORDLLS_WSPRINTF_LIMIT);
    check(buffer[stored] == '\0');
    for (size_t i = KORDLLS_WSPRINTF_LIMIT; i < sizeof buffer; ++i) {
        check(buffer[i] == 0x5A);
    }
    // Without a limit of its own the class must still keep within what it allocated
    // (the sanitizer watches); a %c of a zero byte may end the text early, so its length
    // is not compared with strlen.
    CString text;
    text.Format(format.c_str(), a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a);
    return 0;
}
