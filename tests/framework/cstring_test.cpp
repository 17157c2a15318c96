#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include "tests/support/case_name.h"
#include "framework/CString.h"

namespace {

struct TextCase {
    const char* what;
    std::function<CString()> make;
    const char* expected;
};

void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.what;
}

class CStringText : public ::testing::TestWithParam<TextCase> {};

TEST_P(CStringText, GivesExpectedBytes) {
    const TextCase& c = GetParam();
    CString result = c.make();
    EXPECT_STREQ(static_cast<const char*>(result), c.expected) << c.what;
    EXPECT_EQ(result.GetLength(), static_cast<int>(std::strlen(c.expected))) << c.what;
}

const CString abc("abcabc");

INSTANTIATE_TEST_SUITE_P(
    Operations, CStringText,
    ::testing::Values(
        TextCase{"null pointer", [] { return CString(static_cast<const char*>(nullptr)); }, ""},
        TextCase{"counted", [] { return CString("abcdef", 3); }, "abc"},
        TextCase{"counted stops at zero", [] { return CString("ab\0cd", 5); }, "ab"},
        TextCase{"repeated character", [] { return CString('x', 3); }, "xxx"},
        TextCase{"plus", [] { return CString("ab") + CString("cd"); }, "abcd"},
        TextCase{"plus pointer", [] { return CString("ab") + "cd"; }, "abcd"},
        TextCase{"pointer plus", [] { return "ab" + CString("cd"); }, "abcd"},
        TextCase{"plus character", [] { return CString("ab") + 'c'; }, "abc"},
        TextCase{"plus null pointer",
                 [] { return CString("ab") + static_cast<const char*>(nullptr); }, "ab"},
        TextCase{"plus equals",
                 [] {
                     CString s("a");
                     s += "b";
                     s += CString("c");
                     s += 'd';
                     return s;
                 },
                 "abcd"},
        TextCase{"Mid from 0", [] { return abc.Mid(0); }, "abcabc"},
        TextCase{"Mid to end", [] { return abc.Mid(4); }, "bc"},
        TextCase{"Mid at end", [] { return abc.Mid(6); }, ""},
        TextCase{"Mid past end", [] { return abc.Mid(60); }, ""},
        TextCase{"Mid negative", [] { return abc.Mid(-2); }, "abcabc"},
        TextCase{"Mid counted", [] { return abc.Mid(1, 2); }, "bc"},
        TextCase{"Mid count past end", [] { return abc.Mid(4, 10); }, "bc"},
        TextCase{"Mid count zero", [] { return abc.Mid(1, 0); }, ""},
        TextCase{"Mid count negative", [] { return abc.Mid(1, -3); }, ""},
        TextCase{"Left", [] { return abc.Left(2); }, "ab"},
        TextCase{"Left more than length", [] { return abc.Left(20); }, "abcabc"},
        TextCase{"Left negative", [] { return abc.Left(-1); }, ""},
        TextCase{"Right", [] { return abc.Right(2); }, "bc"},
        TextCase{"Right more than length", [] { return abc.Right(20); }, "abcabc"},
        TextCase{"Right zero", [] { return abc.Right(0); }, ""},
        TextCase{"MakeUpper letters only",
                 [] {
                     CString s("az AZ 09_\xe9");
                     s.MakeUpper();
                     return s;
                 },
                 "AZ AZ 09_\xe9"},
        TextCase{"MakeLower letters only",
                 [] {
                     CString s("AZ az_\xc9");
                     s.MakeLower();
                     return s;
                 },
                 "az az_\xc9"},
        TextCase{"SetAt",
                 [] {
                     CString s("abc");
                     s.SetAt(1, 'X');
                     return s;
                 },
                 "aXc"},
        TextCase{"SetAt outside writes nothing",
                 [] {
                     CString s("abc");
                     s.SetAt(3, 'X');
                     s.SetAt(-1, 'X');
                     return s;
                 },
                 "abc"},
        TextCase{"TrimLeft blanks",
                 [] {
                     CString s(" \t ab ");
                     s.TrimLeft();
                     return s;
                 },
                 "ab "},
        TextCase{"TrimRight blanks",
                 [] {
                     CString s(" ab \t\n");
                     s.TrimRight();
                     return s;
                 },
                 " ab"},
        TextCase{"TrimRight character",
                 [] {
                     CString s("abxx");
                     s.TrimRight('x');
                     return s;
                 },
                 "ab"},
        TextCase{"TrimLeft character, all",
                 [] {
                     CString s("xxx");
                     s.TrimLeft('x');
                     return s;
                 },
                 ""},
        TextCase{"Replace text",
                 [] {
                     CString s("a;b;c");
                     s.Replace(";", "--");
                     return s;
                 },
                 "a--b--c"},
        TextCase{"Replace character",
                 [] {
                     CString s("a;b;c");
                     s.Replace(';', ',');
                     return s;
                 },
                 "a,b,c"},
        TextCase{"Remove",
                 [] {
                     CString s("a;b;c");
                     s.Remove(';');
                     return s;
                 },
                 "abc"},
        TextCase{"Insert",
                 [] {
                     CString s("ac");
                     s.Insert(1, 'b');
                     s.Insert(99, "d");
                     return s;
                 },
                 "abcd"},
        TextCase{"Delete",
                 [] {
                     CString s("abcd");
                     s.Delete(1, 2);
                     return s;
                 },
                 "ad"},
        TextCase{"Delete past end",
                 [] {
                     CString s("abcd");
                     s.Delete(2, 99);
                     return s;
                 },
                 "ab"},
        TextCase{"MakeReverse",
                 [] {
                     CString s("abc");
                     s.MakeReverse();
                     return s;
                 },
                 "cba"},
        TextCase{"Format with Windows widths",
                 [] {
                     CString s;
                     s.Format("%ld|%lx|%5s|%-3d|", static_cast<int32_t>(-1),
                              static_cast<int32_t>(-1), "ab", 7);
                     return s;
                 },
                 "-1|ffffffff|   ab|7  |"},
        TextCase{"Format 64-bit",
                 [] {
                     CString s;
                     s.Format("%I64d %lld", static_cast<int64_t>(1) << 40,
                              -(static_cast<long long>(1) << 40));
                     return s;
                 },
                 "1099511627776 -1099511627776"},
        TextCase{"Format percent and unknown",
                 [] {
                     CString s;
                     s.Format("100%% %y");
                     return s;
                 },
                 "100% %y"},
        TextCase{"GetBuffer and ReleaseBuffer(-1)",
                 [] {
                     CString s("abc");
                     char* b = s.GetBuffer(10);
                     std::strcpy(b, "hello");
                     s.ReleaseBuffer(-1);
                     return s;
                 },
                 "hello"},
        TextCase{"ReleaseBuffer recounts to first zero",
                 [] {
                     CString s("abcdef");
                     s.GetBuffer(0)[2] = '\0';
                     s.ReleaseBuffer();
                     return s;
                 },
                 "ab"},
        TextCase{"ReleaseBuffer with length",
                 [] {
                     CString s("abcdef");
                     s.GetBuffer(0);
                     s.ReleaseBuffer(3);
                     return s;
                 },
                 "abc"},
        TextCase{"GetBuffer room for n bytes and zero",
                 [] {
                     CString s;
                     char* b = s.GetBuffer(4);
                     std::memcpy(b, "wxyz", 5);
                     s.ReleaseBuffer();
                     return s;
                 },
                 "wxyz"}),
    CaseName<TextCase>);

struct FindCase {
    const char* what;
    int found;
    int expected;
};

void PrintTo(const FindCase& c, std::ostream* os) {
    *os << c.what;
}

class CStringFind : public ::testing::TestWithParam<FindCase> {};

TEST_P(CStringFind, GivesPosition) {
    EXPECT_EQ(GetParam().found, GetParam().expected) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Positions, CStringFind,
    ::testing::Values(
        FindCase{"Find text", abc.Find("ca"), 2}, FindCase{"Find text absent", abc.Find("x"), -1},
        FindCase{"Find empty text", abc.Find(""), 0}, FindCase{"Find character", abc.Find('b'), 1},
        FindCase{"Find from start", abc.Find('b', 2), 4},
        FindCase{"Find from past end", abc.Find('b', 9), -1},
        FindCase{"Find text from start", abc.Find("abc", 1), 3},
        FindCase{"Find null text", abc.Find(static_cast<const char*>(nullptr)), 0},
        FindCase{"ReverseFind", abc.ReverseFind('a'), 3},
        FindCase{"ReverseFind absent", abc.ReverseFind('z'), -1},
        FindCase{"FindOneOf", abc.FindOneOf("xc"), 2},
        FindCase{"Compare equal", CString("ab").Compare("ab"), 0},
        FindCase{"Compare less", CString("ab").Compare("b") < 0, 1},
        FindCase{"CompareNoCase", CString("aBc").CompareNoCase("AbC"), 0},
        FindCase{"CompareNoCase folds to lower case, as _stricmp",
                 CString("_a").CompareNoCase("A") < 0, 1},
        FindCase{"GetAt", abc.GetAt(2), 'c'}, FindCase{"GetAt outside", abc.GetAt(6), 0}),
    CaseName<FindCase>);

TEST(CString, ConversionToPointerIsNeverNull) {
    CString empty;
    CString fromNull(static_cast<const char*>(nullptr));
    ASSERT_NE(static_cast<const char*>(empty), nullptr);
    ASSERT_NE(static_cast<const char*>(fromNull), nullptr);
    EXPECT_EQ(*static_cast<const char*>(fromNull), '\0');
    EXPECT_TRUE(empty.IsEmpty());
}

TEST(CString, CopiesAreIndependent) {
    CString original("shared");
    CString copy = original;
    copy.SetAt(0, 'S');
    copy.GetBuffer(10)[1] = 'H';
    copy.ReleaseBuffer();
    EXPECT_STREQ(original, "shared");
    EXPECT_STREQ(copy, "SHared");
    CString assigned;
    assigned = original;
    original.MakeUpper();
    EXPECT_STREQ(assigned, "shared");
}

TEST(CString, ComparesWithOperators) {
    EXPECT_TRUE(CString("a") == "a");
    EXPECT_TRUE("b" != CString("a"));
    EXPECT_TRUE(CString("a") < CString("b"));
    EXPECT_TRUE(CString("b") >= "b");
}

TEST(CString, EmptyClearsTheText) {
    CString s("text");
    s.Empty();
    EXPECT_EQ(s.GetLength(), 0);
    EXPECT_STREQ(s, "");
}

}  // namespace
