// Any text and delimiter: reading must end, give back the text field by field, and never
// read out of bounds, also when the text is replaced in the middle of a reading.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "text/CStrDelim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const char delim = input.ConsumeIntegral<char>();
    const std::string replacement = input.ConsumeRandomLengthString(64);
    const size_t replaceAfter = input.ConsumeIntegralInRange<size_t>(0, 8);
    const std::string raw = input.ConsumeRemainingBytesAsString();
    CStrDelim fields(delim, raw.c_str());
    const std::string text = fields.ptr();  // up to the first zero byte

    if (delim == '\0') {
        check(fields.next().IsEmpty() && fields.getRest().IsEmpty() && fields.more() == 1);
        return 0;
    }
    std::string joined;
    size_t count = 0;
    while (fields.more()) {
        const std::string rest = static_cast<const char*>(fields.getRest());
        const std::string field = static_cast<const char*>(fields.next());
        check(rest.compare(0, field.size(), field) == 0);
        joined += (count++ == 0 ? "" : std::string(1, delim)) + field;
        check(count <= text.size() + 1);
    }
    std::string expected = text;
    if (!expected.empty() && expected.back() == delim) {
        expected.pop_back();
    }
    check(joined == expected);
    check(fields.next().IsEmpty() && fields.getRest().IsEmpty());

    fields.reset();
    for (size_t i = 0; i < replaceAfter && fields.more(); ++i) {
        fields.next();
    }
    fields = replacement.c_str();
    for (size_t steps = 0; fields.more(); ++steps) {
        check(steps <= replacement.size() + 1);
        fields.getRest();
        fields.next();
    }
    return 0;
}
