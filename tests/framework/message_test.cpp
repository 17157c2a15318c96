#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "framework/CString.h"
#include "framework/extmodule.h"
#include "framework/message.h"
#include "tests/support/case_name.h"
#include "win32/errors.h"
#include "win32/resource.h"

namespace {

using kordlls::printf::ArgValue;

ArgValue number(int64_t value) {
    ArgValue v{};
    v.integer = value;
    return v;
}

ArgValue text(const char* value) {
    ArgValue v{};
    v.text = value;
    return v;
}

struct InsertCase {
    const char* what;
    std::vector<ArgValue> values;
    std::string expected;
};

void PrintTo(const InsertCase& c, std::ostream* os) {
    *os << c.what;
}

class MessageInserts : public ::testing::TestWithParam<InsertCase> {};

TEST_P(MessageInserts, FillsTheText) {
    const InsertCase& c = GetParam();
    std::string out;
    kordlls::message::AppendMessageWithValues(out, c.what, c.values);
    EXPECT_EQ(out, c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, MessageInserts,
    ::testing::Values(
        InsertCase{"Data overflow in GetUshortSize in CBuffer %1!i!%0",
                   {number(65536)},
                   "Data overflow in GetUshortSize in CBuffer 65536"},
        InsertCase{"ZepGetNetInfo failed with %1!li!(0x%2!lx!)!%0",
                   {number(-18), number(-18)},
                   "ZepGetNetInfo failed with -18(0xffffffee)!"},
        InsertCase{"GetNetInfo failed with ZEP rc %1!li!; hPrinter: 0x%2!x! %0",
                   {number(-5), number(0x1234)},
                   "GetNetInfo failed with ZEP rc -5; hPrinter: 0x1234 "},
        InsertCase{"%1!li! reads 32 bits", {number(int64_t{1} << 32 | 7)}, "7 reads 32 bits"},
        InsertCase{"%1!I64d! reads 64", {number(int64_t{1} << 32)}, "4294967296 reads 64"},
        InsertCase{"%1!hd!", {number(65535)}, "-1"},
        InsertCase{"%1!08X!|%1!-4d!|", {number(255)}, "000000FF|255 |"},
        InsertCase{"plain %1 is a text", {text("word")}, "plain word is a text"},
        InsertCase{"%2 before %1", {text("one"), text("two")}, "two before one"},
        InsertCase{"%1%1", {text("x")}, "xx"},
        InsertCase{"%10 and %1",
                   {text("a"), text("b"), text("c"), text("d"), text("e"), text("f"), text("g"),
                    text("h"), text("i"), text("j")},
                   "j and a"},
        InsertCase{"null %1!s!", {text(nullptr)}, "null (null)"},
        InsertCase{"100%% %. %! % |", {}, "100% . !  |"},
        InsertCase{"line%nbreak", {}, "line\r\nbreak"}, InsertCase{"cr%rtab%t.", {}, "cr\rtab\t."},
        InsertCase{"stops%0 here", {}, "stops"}, InsertCase{"ends in %%", {}, "ends in %"},
        InsertCase{"a lone percent after the end is never read%0%",
                   {},
                   "a lone percent after the end is never read"},
        InsertCase{"missing %3 stays", {text("a")}, "missing %3 stays"},
        InsertCase{"bad %1!zz! stays", {number(1)}, "bad %1!zz! stays"},
        InsertCase{"open %1!d", {number(1)}, "open %1!d"},
        InsertCase{"star without its value %1!*d! stays",
                   {number(1)},
                   "star without its value %1!*d! stays"},
        InsertCase{"%1!*.*s!|", {number(4), number(2), text("Bill")}, "  Bi|"},
        InsertCase{"%1!*.*s! %4 %5!*s!",
                   {number(4), number(2), text("Bill"), text("Bob"), number(6), text("Bill")},
                   "  Bi Bob   Bill"},
        InsertCase{
            "[%1!-*d!][%3!.*s!]", {number(5), number(42), number(1), text("xyz")}, "[42   ][x]"},
        InsertCase{"%1!d! %1!s! %1!u!", {number(7)}, "7 %1!s! 7"}, InsertCase{"", {}, ""}),
    CaseName<InsertCase>);

TEST(MessageInserts, NamesEachInsertsConversion) {
    auto specs = kordlls::message::InsertConversions("%2!lx! %4 %2!s!");
    ASSERT_EQ(specs.size(), 4u);
    EXPECT_EQ(specs[0].kind, kordlls::printf::ArgKind::none);
    EXPECT_EQ(specs[1].conversion, 'x');
    EXPECT_EQ(specs[1].bits, 32);
    EXPECT_EQ(specs[2].kind, kordlls::printf::ArgKind::none);
    EXPECT_EQ(specs[3].conversion, 's');
}

TEST(MessageInserts, WideFieldsAreCappedNotTrusted) {
    std::string out;
    kordlls::message::AppendMessageWithValues(out, "%1!999999999d!", {number(1)});
    EXPECT_EQ(out.size(), static_cast<size_t>(kordlls::printf::kMaxFieldWidth));
}

TEST(FormatMessage, ReadsArgumentsInInsertOrder) {
    CString s;
    // Insert 2 is a 64-bit number and insert 3 a text: each is read with its own type.
    s.FormatMessage("%3!s! %1!li! %2!I64x!", static_cast<int32_t>(-18), int64_t{0x123456789},
                    "first");
    EXPECT_STREQ(s, "first -18 123456789");
    // Widths and precisions from arguments take their places in the list.
    s.FormatMessage("%1!*.*s! %4 %5!*s!", 4, 2, "Bill", "Bob", 6, "Bill");
    EXPECT_STREQ(s, "  Bi Bob   Bill");
}

TEST(FormatMessage, ATextEndingInALonePercentIsRefusedWith87) {
    for (const char* message : {"abc%", "%", "%1 and 100%%%"}) {
        std::string out = "kept";
        EXPECT_FALSE(kordlls::message::AppendMessageWithValues(out, message, {text("a")}))
            << message;
        EXPECT_EQ(out, "kept") << message;

        CString s("old");
        SetLastError(0);
        s.FormatMessage(message, "a");
        EXPECT_STREQ(s, "") << message;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << message;
    }
    std::string out;
    EXPECT_TRUE(kordlls::message::AppendMessageWithValues(out, "abc%%", {}));
    EXPECT_EQ(out, "abc%");
}

TEST(FormatMessage, ByIdentifierUsesTheChain) {
    CString s("old");
    s.FormatMessage(3002, -18, -18);
    EXPECT_STREQ(s, "") << "no module in the chain holds 3002";

    static const KOR_STRING_RESOURCE table[] = {
        {3002, "ZepGetNetInfo failed with %1!li!(0x%2!lx!)!%0"}};
    static int imageStandIn;
    HINSTANCE instance = reinterpret_cast<HINSTANCE>(&imageStandIn);
    KorRegisterStringTable(instance, table, 1);
    AFX_EXTENSION_MODULE record{};
    AfxInitExtensionModule(record, instance);
    auto* entry = new CDynLinkLibrary(record, FALSE);

    s.FormatMessage(3002, -18, -18);
    EXPECT_STREQ(s, "ZepGetNetInfo failed with -18(0xffffffee)!");
    EXPECT_FALSE(CString().LoadString(3003));

    delete entry;
    s.FormatMessage(3002, -18, -18);
    EXPECT_STREQ(s, "");
    KorUnregisterStringTable(instance);
}

TEST(FormatMessage, LoadsLongTexts) {
    static const std::string longText(1000, 'q');
    static const KOR_STRING_RESOURCE table[] = {{7, longText.c_str()}};
    static int imageStandIn;
    HINSTANCE instance = reinterpret_cast<HINSTANCE>(&imageStandIn);
    KorRegisterStringTable(instance, table, 1);
    AFX_EXTENSION_MODULE record{};
    AfxInitExtensionModule(record, instance);
    CDynLinkLibrary entry(record, FALSE);
    CString s;
    ASSERT_TRUE(s.LoadString(7));
    EXPECT_EQ(std::string(s), longText);
}

}  // namespace
