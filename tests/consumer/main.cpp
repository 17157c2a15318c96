// Uses the installed library as an application would: links the module, formats one of
// its messages, and calls the interfaces with the spellings of code written against the
// original (unsigned long where its ULONG was, constructors used as conversions).
#include <kordlls/kordlls.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

bool failed(const char* what) {
    std::printf("failed: %s\n", what);
    return false;
}

// unsigned long is 64 bits here: its forms store and read the same 4-byte REG_DWORD as
// the ULONG forms, and refuse what does not fit.
bool unsignedLongFormsAreTheULongForms() {
    CRegistry count("Software\\KorConsumer", "Count", HKEY_CURRENT_USER);
    if (count.setCreate(5UL) != ERROR_SUCCESS) {
        return failed("setCreate(5UL)");
    }
    unsigned long wide = 0;
    ULONG narrow = 0;
    if (count.get(wide) != ERROR_SUCCESS || wide != 5 || count.get(narrow) != ERROR_SUCCESS ||
        narrow != 5) {
        return failed("get(unsigned long&) reads what setCreate(5UL) stored");
    }
    if (count.setCreate(0x100000000UL) != ERROR_INVALID_PARAMETER ||
        count.getCreate(wide, 0x1FFFFFFFFUL) != ERROR_INVALID_PARAMETER ||
        count.get(narrow) != ERROR_SUCCESS || narrow != 5) {
        return failed("a value above 32 bits is refused with 87 and stores nothing");
    }
    CRegistry fresh("Software\\KorConsumer", "Fresh", HKEY_CURRENT_USER);
    if (fresh.getCreate(wide, 7UL) != ERROR_SUCCESS || wide != 7 ||
        fresh.get(narrow) != ERROR_SUCCESS || narrow != 7) {
        return failed("getCreate(unsigned long&, unsigned long) writes the default");
    }
    CKorZepDll engine("NoSuchEngine.DLL");
    unsigned long replyLength = 0x100000000UL;
    if (engine.ZepSendBidi(0, 0, 0, nullptr, &replyLength, nullptr, 0) != ERROR_INVALID_PARAMETER ||
        replyLength != 0x100000000UL) {
        return failed("ZepSendBidi refuses a reply length above 32 bits");
    }
    return true;
}

void netInfoArrived(void*, unsigned long) {}

// A net-info callback declared with an unsigned long value, and the null callbacks code
// for the original passes, all compile; an engine that is not there gives its code.
bool netInfoCallbacksOfEitherWidthCompile() {
    CKorZepDll engine("NoSuchEngine.DLL");
    unsigned char block[16];
    USHORT length = sizeof block;
    const LONG wide = engine.ZepGetNetInfo(1, 2, 5, block, &length, netInfoArrived);
    const LONG none = engine.ZepGetNetInfo(1, 2, 5, block, &length, NULL);
    return wide == KORZEP_RC_NO_ENTRY_POINT && none == KORZEP_RC_NO_ENTRY_POINT
               ? true
               : failed("ZepGetNetInfo with an unsigned long callback");
}

void takesPort(const CZEPVLport&) {}

// Constructors the original declares plainly convert as they do there.
bool plainConstructorsConvert() {
    PRTINFO info{};
    CZEPVLport port = &info;
    takesPort(&info);
    std::vector<CZEPVLport> ports;
    ports.push_back(&info);
    CStrDelim comma = ',';
    CDll library = "NoSuchLibrary.DLL";
    static_cast<void>(port);
    static_cast<void>(comma);
    return ports.size() == 1 && library.Loaded() == 0 ? true : failed("conversions");
}

}  // namespace

int main() {
    if (InitKorDLLs() != TRUE) {
        std::puts("InitKorDLLs failed");
        return 1;
    }
    CString text;
    text.FormatMessage(3000, 65536);
    std::puts(text);
    if (std::strcmp(text, "Data overflow in GetUshortSize in CBuffer 65536") != 0) {
        return 1;
    }
    return unsignedLongFormsAreTheULongForms() && plainConstructorsConvert() &&
                   netInfoCallbacksOfEitherWidthCompile()
               ? 0
               : 1;
}
