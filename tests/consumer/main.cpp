// Uses the installed library as an application would: links the module, then formats
// one of its messages.
#include <kordlls/kordlls.h>

#include <cstdio>
#include <cstring>

int main() {
    if (InitKorDLLs() != TRUE) {
        std::puts("InitKorDLLs failed");
        return 1;
    }
    CString text;
    text.FormatMessage(3000, 65536);
    std::puts(text);
    return std::strcmp(text, "Data overflow in GetUshortSize in CBuffer 65536") == 0 ? 0 : 1;
}
