// Trims, words, fields and the UTF-8 step.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/Trim.h"
#include "common/Utf8.h"

namespace {

using kordlls::common::DecodeUtf8;
using kordlls::common::Split;
using kordlls::common::Trim;
using kordlls::common::TrimRight;
using kordlls::common::Utf8Fault;
using kordlls::common::Words;

using Views = std::vector<std::string_view>;

// Compares trimming, word and field splitting and one step of UTF-8 decoding with literal results.
// The text helpers are called directly, while the decoder runs through a table of byte sequences.
// Each row gives the fault and length to expect, and the code point where decoding succeeds.
TEST(CommonTrim, EndsWordsAndFields) {
    EXPECT_EQ(Trim(" \t a b \t "), "a b");
    EXPECT_EQ(Trim(" \t "), "");
    EXPECT_EQ(Trim(""), "");
    EXPECT_EQ(Trim("\r\na\r\n"), "\r\na\r\n") << "blanks are spaces and tabs unless told";
    EXPECT_EQ(Trim("\r\na\r\n", " \r\n"), "a");
    // Both views are given their lengths because they hold zero bytes, at which a view made from a
    // plain literal would end.
    EXPECT_EQ(TrimRight(std::string_view(" a \t\0\0", 6), std::string_view(" \t\0", 3)), " a");
    EXPECT_EQ(Words("  bidi\tnpa \r\n 0x10 "), (Views{"bidi", "npa", "0x10"}));
    EXPECT_EQ(Words(" \t "), Views{});
    // Three commas make four fields, the last one empty. By the same rule an empty text is one
    // empty field, while Words finds nothing in blanks.
    EXPECT_EQ(Split("a,,b,", ','), (Views{"a", "", "b", ""}));
    EXPECT_EQ(Split("", ','), Views{""});
}

struct Utf8Case {
    std::string bytes;
    Utf8Fault fault;
    uint32_t point;
    size_t length;
};

TEST(CommonUtf8, OneStepTellsEachFaultApart) {
    // The faulty rows sit at the edges: F0 8F BF BF would be 0xFFFF, which fits three bytes, ED A0
    // 80 would be 0xD800, and F4 90 80 80 would be 0x110000.
    const Utf8Case cases[] = {
        {"A", Utf8Fault::kNone, 'A', 1},
        {"\xC3\xA9", Utf8Fault::kNone, 0xE9, 2},
        {"\xE6\x97\xA5", Utf8Fault::kNone, 0x65E5, 3},
        {"\xF0\x9F\x98\x80", Utf8Fault::kNone, 0x1F600, 4},
        {"\xF4\x8F\xBF\xBF", Utf8Fault::kNone, 0x10FFFF, 4},
        {"\xC3\xA9tail", Utf8Fault::kNone, 0xE9, 2},  // only the first sequence
        {"\x80", Utf8Fault::kNotALead, 0, 0},
        {"\xF8\x88\x80\x80\x80", Utf8Fault::kNotALead, 0, 0},
        {"\xE6\x97", Utf8Fault::kTruncated, 0, 0},
        {"\xC3(", Utf8Fault::kBadContinuation, 0, 0},
        {"\xC0\x80", Utf8Fault::kOverlong, 0, 0},
        {"\xE0\x80\xAF", Utf8Fault::kOverlong, 0, 0},
        {"\xF0\x8F\xBF\xBF", Utf8Fault::kOverlong, 0, 0},
        {"\xED\xA0\x80", Utf8Fault::kSurrogate, 0, 0},
        {"\xED\xBF\xBF", Utf8Fault::kSurrogate, 0, 0},
        {"\xF4\x90\x80\x80", Utf8Fault::kBeyondUnicode, 0, 0},
        {"\xF7\xBF\xBF\xBF", Utf8Fault::kBeyondUnicode, 0, 0},
    };
    for (const Utf8Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        const auto* at = reinterpret_cast<const unsigned char*>(c.bytes.data());
        // The end pointer bounds the step, which is how E6 97 is seen as truncated.
        const auto step = DecodeUtf8(at, at + c.bytes.size());
        EXPECT_EQ(step.fault, c.fault);
        EXPECT_EQ(step.length, c.length);
        if (c.fault == Utf8Fault::kNone) {
            EXPECT_EQ(step.point, c.point);
        }
    }
}

}  // namespace
