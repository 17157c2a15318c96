// Whole numbers from text, as files and command lines write them: digits only (a signed
// number may start with '-'), no blanks, no '+', no locale, and every value checked
// against the range the caller allows. A refusal is a result, never an exception.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kordlls::common {

// The forms a number may take. A "0x" or "0X" prefix is the only way to hexadecimal in
// kDecimalOr0xHex: a leading zero is still decimal (never octal).
enum class Radix {
    kDecimal,
    kHex,             // hexadecimal digits only, no prefix
    kHexOptional0x,   // hexadecimal digits, "0x" before them allowed
    kDecimalOr0xHex,  // decimal, or hexadecimal after "0x"
};

enum class NumberFault {
    kNone,
    kNotANumber,  // empty, a sign where none is allowed, or a character of no digit
    kOutOfRange,  // well formed, but outside [low, high] (or beyond 64 bits)
};

template <typename Integer>
struct ParsedNumber {
    Integer value = 0;  // meaningful only when ok()
    NumberFault fault = NumberFault::kNone;
    // Empty when ok(); else one line in one style for every caller to put in its own
    // messages: "'12x' is not a number from 0 to 65535".
    std::string error;

    bool ok() const { return fault == NumberFault::kNone; }
};

// A number in [low, high]; no sign is accepted.
ParsedNumber<uint64_t> ParseUnsigned(std::string_view text, uint64_t low, uint64_t high,
                                     Radix radix = Radix::kDecimalOr0xHex);
// A number in [low, high]; a '-' may come first (before a "0x" prefix too).
ParsedNumber<int64_t> ParseSigned(std::string_view text, int64_t low, int64_t high,
                                  Radix radix = Radix::kDecimalOr0xHex);

}  // namespace kordlls::common
