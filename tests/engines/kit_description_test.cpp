// What engines hand out through ZepDescribe: fit to show on one line of a terminal,
// whatever bytes a file name or a file held.
#include <gtest/gtest.h>

#include <string>

#include "engines/kit/Description.h"
#include "module/engine/KorZep.h"
#include "tests/support/case_name.h"

namespace {

// Checks how an engine's words are made printable and then handed out through a caller's buffer. A
// table feeds Printable with controls, valid multibyte characters and broken UTF-8. The later
// tests call DeliverDescription, whose length argument carries the capacity in and the text's
// length out, and cover small buffers, empty words, null arguments and a text too long for a
// 16-bit length.
struct PrintableCase {
    const char* what;
    std::string words;
    std::string shown;
};

class KitPrintable : public ::testing::TestWithParam<PrintableCase> {};

TEST_P(KitPrintable, KeepsCharactersAndReplacesTheRest) {
    EXPECT_EQ(zepkit::Printable(GetParam().words), GetParam().shown);
}

// Malformed input gives one '?' for each byte, so the five overlong bytes become five. A valid but
// unprintable character gives a single '?': C2 9B is one control, while C2 A0 is kept. Of an
// escape sequence only the ESC byte is replaced. Literals are split where the next letter, such as
// 'c' or 'b', would otherwise be read as part of the hex escape.
INSTANTIATE_TEST_SUITE_P(
    Bytes, KitPrintable,
    ::testing::Values(PrintableCase{"plain", "/etc/printers:3: unknown key 'x'",
                                    "/etc/printers:3: unknown key 'x'"},
                      PrintableCase{"c0_and_del", "a\nb\tc\x1b[2J\x7f", "a?b?c?[2J?"},
                      PrintableCase{"multibyte_kept",
                                    "Dr\xc3\xbc"
                                    "cker \xe2\x82\xac \xf0\x9f\x96\xa8",
                                    "Dr\xc3\xbc"
                                    "cker \xe2\x82\xac \xf0\x9f\x96\xa8"},
                      PrintableCase{"c1_control",
                                    "a\xc2\x9b"
                                    "b\xc2\xa0",
                                    "a?b\xc2\xa0"},
                      PrintableCase{"lone_continuation", "a\x80z", "a?z"},
                      PrintableCase{"overlong", "\xc0\xaf\xe0\x80\xaf", "?????"},
                      PrintableCase{"surrogate", "\xed\xa0\x80", "???"},
                      PrintableCase{"beyond_unicode", "\xf4\x90\x80\x80", "????"},
                      PrintableCase{"cut_short", "ab\xe2\x82", "ab??"}),
    CaseName<PrintableCase>);

TEST(KitDescription, HonoursTheCapacityAndSaysWhenThereAreNoWords) {
    // The dashes would show any write made by the refused call.
    char text[8] = {'-', '-', '-', '-', '-', '-', '-', '-'};
    uint16_t length = 4;
    EXPECT_EQ(zepkit::DeliverDescription("refused", text, &length), KORZEP_RC_REPLY_TOO_SMALL);
    // The length now holds the 7 bytes "refused" needs, so a caller can retry with a large enough
    // buffer.
    EXPECT_EQ(length, 7);
    EXPECT_EQ(std::string(text, sizeof text), "--------");
    length = sizeof text;
    EXPECT_EQ(zepkit::DeliverDescription("a\nb", text, &length), 0);
    EXPECT_EQ(std::string(text, length), "a?b");

    EXPECT_EQ(zepkit::DeliverDescription("", text, &length), KORZEP_RC_NO_SUCH_INFO);
    EXPECT_EQ(zepkit::DeliverDescription("x", text, nullptr), KORZEP_RC_BAD_ARGUMENT);
    length = 1;
    EXPECT_EQ(zepkit::DeliverDescription("x", nullptr, &length), KORZEP_RC_BAD_ARGUMENT);
}

TEST(KitDescription, CutsATextBeyondSixteenBitsAtACharacter) {
    // 32,768 two-byte characters: 65,536 bytes, one more than a length carries, so that
    // the last byte that would fit is the first half of the last character.
    std::string words;
    for (int i = 0; i < 32768; ++i) {
        words += "\xc3\xbc";
    }
    // This is the largest capacity a 16-bit length can state. No retry could offer more, so the
    // text is cut here instead of being refused as too small.
    std::string text(UINT16_MAX, '\0');
    uint16_t length = UINT16_MAX;
    ASSERT_EQ(zepkit::DeliverDescription(words, text.data(), &length), 0);
    // 32,767 whole characters of two bytes.
    EXPECT_EQ(length, 65534);
    EXPECT_EQ(text.substr(0, length), words.substr(0, length));
}

}  // namespace
