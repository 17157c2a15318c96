// A caller's own message text through CString::FormatMessage: the inserts are read from
// the argument list in the order the text names them, so any text must format without
// reading past the arguments' memory or writing past the result.
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/CString.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    static const char kArgument[] = "insert";
    const char* a = kArgument;
    CString out;
    // Enough arguments for every insert a text can name (99) and the widths and
    // precisions the last one may take from the list.
    // 101 arguments: 10 times ten, and one.
#define KORDLLS_TEN a, a, a, a, a, a, a, a, a, a
    out.FormatMessage(text.c_str(), KORDLLS_TEN, KORDLLS_TEN, KORDLLS_TEN, KORDLLS_TEN, KORDLLS_TEN,
                      KORDLLS_TEN, KORDLLS_TEN, KORDLLS_TEN, KORDLLS_TEN, KORDLLS_TEN, a);
#undef KORDLLS_TEN
    return 0;
}
