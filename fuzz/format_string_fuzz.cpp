// Format strings from outside: wsprintfA and CString::Format must fill any of them within
// their limits, never honour %n, and never write past the buffer, whatever conversions,
// widths and precisions the text holds.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "framework/CString.h"
#include "fuzz/fuzz_check.h"
#include "win32/core/printf_engine.h"
#include "win32/wsprintf.h"

namespace {

// What the harness passes: every format it hands on asks for no more than this, so that
// no conversion reads past the arguments of the call.
constexpr size_t kWordArguments = 24;
constexpr size_t kRealArguments = 8;

struct ArgumentDemand {
    size_t words = 0;  // integers, characters, texts, pointers, '*' widths and precisions
    size_t reals = 0;
};

// Counts the arguments format reads, walking it as the formatting engine does: "%%" and
// a '%' that starts no conversion take none.
ArgumentDemand DemandOf(const char* format) {
    using kordlls::printf::ArgKind;
    ArgumentDemand demand;
    const size_t length = std::strlen(format);
    size_t at = 0;
    while (at < length) {
        if (format[at] != '%') {
            ++at;
            continue;
        }
        ++at;
        if (at < length && format[at] == '%') {
            ++at;
            continue;
        }
        kordlls::printf::ConversionSpec conversionSpec;
        const size_t taken =
            kordlls::printf::ParseConversion(format + at, length - at, conversionSpec);
        at += taken;
        if (taken == 0) {
            continue;
        }
        demand.words += (conversionSpec.widthFromArgument ? 1u : 0u) +
                        (conversionSpec.precisionFromArgument ? 1u : 0u);
        if (conversionSpec.kind == ArgKind::real) {
            ++demand.reals;
        } else if (conversionSpec.kind != ArgKind::none) {
            ++demand.words;
        }
    }
    return demand;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string format(reinterpret_cast<const char*>(data), size);
    const ArgumentDemand demand = DemandOf(format.c_str());
    if (demand.words > kWordArguments || demand.reals > kRealArguments) {
        return 0;
    }
    // Every word argument is a valid text pointer, so that each conversion reads
    // something real whichever type it takes it for; the reals are passed as doubles,
    // which the calling convention keeps apart from the words.
    static const char kArgument[] = "argument";
    const char* a = kArgument;
    const double r = 2.5;
    constexpr size_t kGuard = 64;
    char buffer[KORDLLS_WSPRINTF_LIMIT + kGuard];
    std::memset(buffer, 0x5A, sizeof buffer);
    const int stored = wsprintfA(buffer, format.c_str(), a, a, a, a, a, a, a, a, a, a, a, a, a, a,
                                 a, a, a, a, a, a, a, a, a, a, r, r, r, r, r, r, r, r);
    check(stored >= 0 && stored < KORDLLS_WSPRINTF_LIMIT);
    check(buffer[stored] == '\0');
    for (size_t i = KORDLLS_WSPRINTF_LIMIT; i < sizeof buffer; ++i) {
        check(buffer[i] == 0x5A);
    }
    // Without a limit of its own the class must still keep within what it allocated
    // (the sanitizer watches); a %c of a zero byte may end the text early, so its length
    // is not compared with strlen.
    CString text;
    text.Format(format.c_str(), a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a,
                a, r, r, r, r, r, r, r, r);
    return 0;
}
