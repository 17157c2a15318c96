// Numbers and hexadecimal bytes from text: what each form accepts, the range, and the one
// error text callers put in their messages.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/Hex.h"
#include "common/Numbers.h"

namespace {

using kordlls::common::NumberFault;
using kordlls::common::ParseHexBytes;
using kordlls::common::ParseSigned;
using kordlls::common::ParseUnsigned;
using kordlls::common::Radix;

struct UnsignedCase {
    const char* text;
    Radix radix;
    uint64_t high;
    NumberFault fault;
    uint64_t value;
};

TEST(CommonNumbers, UnsignedFormsAndRange) {
    const UnsignedCase cases[] = {
        {"0", Radix::kDecimalOr0xHex, 10, NumberFault::kNone, 0},
        {"010", Radix::kDecimalOr0xHex, 100, NumberFault::kNone, 10},  // never octal
        {"0x1F", Radix::kDecimalOr0xHex, 100, NumberFault::kNone, 31},
        {"0X1f", Radix::kDecimalOr0xHex, 100, NumberFault::kNone, 31},
        {"1f", Radix::kDecimalOr0xHex, 100, NumberFault::kNotANumber, 0},
        {"0x", Radix::kDecimalOr0xHex, 100, NumberFault::kNotANumber, 0},
        {"", Radix::kDecimalOr0xHex, 100, NumberFault::kNotANumber, 0},
        {"+5", Radix::kDecimalOr0xHex, 100, NumberFault::kNotANumber, 0},
        {"-1", Radix::kDecimalOr0xHex, 100, NumberFault::kNotANumber, 0},
        {" 5", Radix::kDecimalOr0xHex, 100, NumberFault::kNotANumber, 0},
        {"5 ", Radix::kDecimalOr0xHex, 100, NumberFault::kNotANumber, 0},
        {"0x 5", Radix::kDecimalOr0xHex, 100, NumberFault::kNotANumber, 0},
        {"12x", Radix::kDecimal, 100, NumberFault::kNotANumber, 0},
        {"0x10", Radix::kDecimal, 100, NumberFault::kNotANumber, 0},
        {"ff", Radix::kHex, 0xFF, NumberFault::kNone, 0xFF},
        {"0xff", Radix::kHex, 0xFF, NumberFault::kNotANumber, 0},
        {"0xff", Radix::kHexOptional0x, 0xFF, NumberFault::kNone, 0xFF},
        {"ff", Radix::kHexOptional0x, 0xFF, NumberFault::kNone, 0xFF},
        {"100", Radix::kHex, 0xFF, NumberFault::kOutOfRange, 0},
        {"18446744073709551615", Radix::kDecimal, UINT64_MAX, NumberFault::kNone, UINT64_MAX},
        {"18446744073709551616", Radix::kDecimal, UINT64_MAX, NumberFault::kOutOfRange, 0},
        {"0x10000000000000000", Radix::kDecimalOr0xHex, UINT64_MAX, NumberFault::kOutOfRange, 0},
    };
    for (const UnsignedCase& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = ParseUnsigned(c.text, 0, c.high, c.radix);
        EXPECT_EQ(parsed.fault, c.fault);
        EXPECT_EQ(parsed.ok(), c.fault == NumberFault::kNone);
        if (parsed.ok()) {
            EXPECT_EQ(parsed.value, c.value);
            EXPECT_EQ(parsed.error, "");
        } else {
            EXPECT_EQ(parsed.error, "'" + std::string(c.text) + "' is not a number from 0 to " +
                                        std::to_string(c.high));
        }
    }
    EXPECT_EQ(ParseUnsigned("0", 1, 9).fault, NumberFault::kOutOfRange) << "the low bound";
    EXPECT_EQ(ParseUnsigned("0", 1, 9).error, "'0' is not a number from 1 to 9");
}

struct SignedCase {
    const char* text;
    int64_t low;
    int64_t high;
    NumberFault fault;
    int64_t value;
};

TEST(CommonNumbers, SignedFormsAndRange) {
    const SignedCase cases[] = {
        {"-20", INT32_MIN, INT32_MAX, NumberFault::kNone, -20},
        {"-0x14", INT32_MIN, INT32_MAX, NumberFault::kNone, -20},
        {"0x7fffffff", INT32_MIN, INT32_MAX, NumberFault::kNone, INT32_MAX},
        {"-2147483648", INT32_MIN, INT32_MAX, NumberFault::kNone, INT32_MIN},
        {"-2147483649", INT32_MIN, INT32_MAX, NumberFault::kOutOfRange, 0},
        {"-9223372036854775808", INT64_MIN, INT64_MAX, NumberFault::kNone, INT64_MIN},
        {"9223372036854775808", INT64_MIN, INT64_MAX, NumberFault::kOutOfRange, 0},
        {"-9223372036854775809", INT64_MIN, INT64_MAX, NumberFault::kOutOfRange, 0},
        {"-5", 0, 65535, NumberFault::kOutOfRange, 0},
        {"+5", 0, 65535, NumberFault::kNotANumber, 0},
        {"--5", -10, 10, NumberFault::kNotANumber, 0},
        {"-", -10, 10, NumberFault::kNotANumber, 0},
        {"0x-5", -10, 10, NumberFault::kNotANumber, 0},
    };
    for (const SignedCase& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = ParseSigned(c.text, c.low, c.high);
        EXPECT_EQ(parsed.fault, c.fault);
        if (parsed.ok()) {
            EXPECT_EQ(parsed.value, c.value);
        } else {
            EXPECT_EQ(parsed.error, "'" + std::string(c.text) + "' is not a number from " +
                                        std::to_string(c.low) + " to " + std::to_string(c.high));
        }
    }
}

struct HexCase {
    const char* text;
    std::string bytes;  // as chars
    const char* error;  // empty when accepted
};

TEST(CommonHex, BytesWithTheSeparatorsPeopleType) {
    const HexCase cases[] = {
        {"", "", ""},
        {"001aff", std::string("\x00\x1a\xff", 3), ""},
        {"00 1A ff", std::string("\x00\x1a\xff", 3), ""},
        {"00:1a:ff", std::string("\x00\x1a\xff", 3), ""},
        {"00-1a-ff", std::string("\x00\x1a\xff", 3), ""},
        {"0 0:0-1", std::string("\x00\x01", 2), ""},  // separators anywhere between digits
        {"0g", "", "'0g' is not hexadecimal bytes"},
        {"0x01", "", "'0x01' is not hexadecimal bytes"},
        {"001", "", "'001' has an odd number of hexadecimal digits"},
    };
    for (const HexCase& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = ParseHexBytes(c.text);
        EXPECT_EQ(parsed.error, c.error);
        EXPECT_EQ(std::string(parsed.bytes.begin(), parsed.bytes.end()), c.bytes);
    }
}

}  // namespace
