#include "common/Numbers.h"

#include <charconv>
#include <system_error>

namespace kordlls::common {
namespace {

bool HasHexPrefix(std::string_view text) {
    return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// The digits of text as radix reads them, and their base; empty digits when a prefix
// stands alone.
std::string_view Digits(std::string_view text, Radix radix, int& base) {
    base = 10;
    switch (radix) {
        case Radix::kDecimal:
            return text;
        case Radix::kHex:
            base = 16;
            return text;
        case Radix::kHexOptional0x:
            base = 16;
            return HasHexPrefix(text) ? text.substr(2) : text;
        case Radix::kDecimalOr0xHex:
            if (HasHexPrefix(text)) {
                base = 16;
                return text.substr(2);
            }
            return text;
    }
    return text;
}

// from_chars takes neither a sign nor blanks for an unsigned type: the digits are read
// unsigned, so that the one sign allowed is ours to read.
NumberFault ReadMagnitude(std::string_view digits, int base, uint64_t& magnitude) {
    if (digits.empty()) {
        return NumberFault::kNotANumber;
    }
    const char* end = digits.data() + digits.size();
    const std::from_chars_result read = std::from_chars(digits.data(), end, magnitude, base);
    if (read.ptr != end) {
        return NumberFault::kNotANumber;  // a character of no digit
    }
    return read.ec == std::errc() ? NumberFault::kNone : NumberFault::kOutOfRange;
}

// The result for a value read with fault: refused when the reading failed or the value is
// outside [low, high].
template <typename Integer>
ParsedNumber<Integer> InRange(std::string_view text, NumberFault fault, Integer value, Integer low,
                              Integer high) {
    ParsedNumber<Integer> parsed;
    if (fault == NumberFault::kNone && (value < low || value > high)) {
        fault = NumberFault::kOutOfRange;
    }
    if (fault != NumberFault::kNone) {
        parsed.fault = fault;
        parsed.error = "'" + std::string(text) + "' is not a number from " + std::to_string(low) +
                       " to " + std::to_string(high);
        return parsed;
    }
    parsed.value = value;
    return parsed;
}

}  // namespace

ParsedNumber<uint64_t> ParseUnsigned(std::string_view text, uint64_t low, uint64_t high,
                                     Radix radix) {
    int base = 10;
    uint64_t magnitude = 0;
    const std::string_view digits = Digits(text, radix, base);
    const NumberFault fault = ReadMagnitude(digits, base, magnitude);
    return InRange(text, fault, magnitude, low, high);
}

ParsedNumber<int64_t> ParseSigned(std::string_view text, int64_t low, int64_t high, Radix radix) {
    const bool negative = !text.empty() && text[0] == '-';
    int base = 10;
    uint64_t magnitude = 0;
    const std::string_view digits = Digits(text.substr(negative ? 1 : 0), radix, base);
    NumberFault fault = ReadMagnitude(digits, base, magnitude);
    // The magnitude of INT64_MIN is one beyond INT64_MAX.
    const uint64_t most = negative ? uint64_t{1} << 63 : uint64_t{INT64_MAX};
    if (fault == NumberFault::kNone && magnitude > most) {
        fault = NumberFault::kOutOfRange;
    }
    const int64_t value = fault != NumberFault::kNone ? 0
                          : negative                  ? static_cast<int64_t>(0 - magnitude)
                                                      : static_cast<int64_t>(magnitude);
    return InRange(text, fault, value, low, high);
}

}  // namespace kordlls::common
