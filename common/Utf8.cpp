#include "common/Utf8.h"

namespace kordlls::common {
namespace {

Utf8Step Fault(Utf8Fault fault) {
    Utf8Step step;
    step.fault = fault;
    return step;
}

}  // namespace

Utf8Step DecodeUtf8(const unsigned char* at, const unsigned char* end) {
    const unsigned char lead = *at;
    if (lead < 0x80) {
        return Utf8Step{lead, 1, Utf8Fault::kNone};
    }
    const size_t length = lead >= 0xC0 && lead <= 0xDF   ? 2
                          : lead >= 0xE0 && lead <= 0xEF ? 3
                          : lead >= 0xF0 && lead <= 0xF7 ? 4
                                                         : 0;
    if (length == 0) {
        return Fault(Utf8Fault::kNotALead);
    }
    if (static_cast<size_t>(end - at) < length) {
        return Fault(Utf8Fault::kTruncated);
    }
    uint32_t point = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((at[i] & 0xC0) != 0x80) {
            return Fault(Utf8Fault::kBadContinuation);
        }
        point = point << 6 | (at[i] & 0x3F);
    }
    static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < kLeast[length]) {
        return Fault(Utf8Fault::kOverlong);
    }
    if (point >= 0xD800 && point <= 0xDFFF) {
        return Fault(Utf8Fault::kSurrogate);
    }
    if (point > 0x10FFFF) {
        return Fault(Utf8Fault::kBeyondUnicode);
    }
    return Utf8Step{point, length, Utf8Fault::kNone};
}

}  // namespace kordlls::common
