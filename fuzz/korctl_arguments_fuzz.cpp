// korctl's command-line words: numbers, seconds, byte lists and printer names from a
// user or a script. Each parser accepts or refuses any text; what it accepts is in range.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "tools/korctl/Common.h"
#include "tools/korctl/PrinterName.h"
#include "tools/korctl/Text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (uint64_t high : {uint64_t{0xFFFF}, uint64_t{0xFFFFF}, uint64_t{0xFFFFFFFF}}) {
        for (kordlls::common::Radix radix :
             {kordlls::common::Radix::kDecimalOr0xHex, kordlls::common::Radix::kHexOptional0x}) {
            try {
                check(korctl::ParseNumber(text, high, "number", radix) <= high);
            } catch (const korctl::UsageError&) {
            }
        }
    }
    try {
        const double seconds = korctl::ParseSeconds(text, 1e6, "time-out");
        check(std::isfinite(seconds) && seconds >= 0 && seconds <= 1e6);
    } catch (const korctl::UsageError&) {
    }
    try {
        korctl::ParseHex(text);
    } catch (const korctl::UsageError&) {
    }
    const korctl::PrinterName name = korctl::ParsePrinterName(text);
    check(!name.byAddress || name.lan.size() == 6);
    // What korctl echoes of any text is one line without control characters.
    const std::string shown = korctl::Printable(text);
    for (char c : shown) {
        check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    }
    return 0;
}
