// One step through UTF-8: the code point a byte range starts with, or why it starts
// none. Text from engines, registries and files is not trusted to be valid UTF-8, and
// each reader decides what an invalid byte becomes; this tells them apart.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kordlls::common {

enum class Utf8Fault {
    kNone,
    kNotALead,         // a continuation byte, or 0xF8 to 0xFF, where a sequence must start
    kTruncated,        // the range ends before the sequence its lead byte announces
    kBadContinuation,  // a byte that is not 10xxxxxx inside the sequence
    kOverlong,         // a longer form than the code point needs (0xC0 0x80 for U+0000)
    kSurrogate,        // U+D800 to U+DFFF, which UTF-8 must not carry
    kBeyondUnicode,    // past U+10FFFF
};

struct Utf8Step {
    uint32_t point = 0;  // meaningful only without a fault
    size_t length = 0;   // bytes of the sequence; 0 with a fault
    Utf8Fault fault = Utf8Fault::kNone;
};

// The sequence at [at, end); at < end. A fault names the first rule the bytes break, in
// the order of the fault list above, from the lead byte on; a reader that goes on after
// one usually steps a single byte.
Utf8Step DecodeUtf8(const unsigned char* at, const unsigned char* end);

}  // namespace kordlls::common
