#include <gtest/gtest.h>

#include <kordlls/kordlls.h>

namespace {

TEST(CLFStr, StripRemovesWholeRunsAtTheChosenEnds) {
    struct Case {
        const char* text;
        char c;
        char where;
        const char* expected;
    };
    const Case cases[] = {
        {"000120", '0', 'L', "120"},
        {"1200", '0', 'T', "12"},
        {"xxaxbxx", 'x', 'B', "axb"},
        {"xxaxbxx", 'x', 'l', "axbxx"},
        {"xxaxbxx", 'x', 't', "xxaxb"},
        {"xxaxbxx", 'x', 'b', "axb"},
        {"xxx", 'x', 'L', ""},
        {"xxx", 'x', 'T', ""},
        {"xxx", 'x', 'B', ""},
        {"", 'x', 'B', ""},
        {"xxaxx", 'x', '1', "xxaxx"},
        {"xxaxx", 'x', 'x', "xxaxx"},
        {"xxaxx", 'x', '\0', "xxaxx"},
        {"Aa", 'a', 'B', "A"},
        {" \tvalue\t ", ' ', 'B', "\tvalue\t"},
        {"abc", '\0', 'B', "abc"},
    };
    for (const Case& c : cases) {
        CLFStr text(c.text);
        text.strip(c.c, c.where);
        EXPECT_STREQ(text.ptr(), c.expected)
            << '"' << c.text << "\" strip '" << c.c << "' at '" << c.where << "'";
        EXPECT_EQ(text.GetLength(), static_cast<int>(strlen(c.expected))) << c.text;
    }
}

TEST(CLFStr, StripLeavesCopiesAlone) {
    CLFStr original("--a--");
    CLFStr copy(original);
    copy.strip('-', 'B');
    EXPECT_STREQ(copy.ptr(), "a");
    EXPECT_STREQ(original.ptr(), "--a--");
}

TEST(CLFStr, ParseSplitsAtTheFirstSeparator) {
    struct Case {
        const char* text;
        const char* separator;
        const char* before;
        const char* after;
    };
    const Case cases[] = {
        {"key=value", "=", "key", "value"},
        {"a==b==c", "==", "a", "b==c"},
        {"=rest", "=", "", "rest"},
        {"text=", "=", "text", ""},
        {"no separator", "=", "", ""},
        {"a=b", "", "", ""},
        {"", "=", "", ""},
        {"KEY=1", "key", "", ""},
        {"one two three", " ", "one", "two three"},
    };
    for (const Case& c : cases) {
        CLFStr text(c.text);
        CString before("old before"), after("old after");
        CString& result = text.parse(before, c.separator, after);
        EXPECT_EQ(&result, &before);
        EXPECT_STREQ(before, c.before) << c.text << " at " << c.separator;
        EXPECT_STREQ(after, c.after) << c.text << " at " << c.separator;
        EXPECT_STREQ(text.ptr(), c.text) << "the object is unchanged";
    }
}

TEST(CLFStr, ParseMayWriteIntoItself) {
    CLFStr pair("key=value");
    CString value;
    pair.parse(pair, "=", value);
    EXPECT_STREQ(pair.ptr(), "key");
    EXPECT_STREQ(value, "value");

    CLFStr other("key=value");
    CString key;
    other.parse(key, CString("="), other);
    EXPECT_STREQ(key, "key");
    EXPECT_STREQ(other.ptr(), "value");
}

TEST(CLFStr, ConstructionAndPtr) {
    EXPECT_STREQ(CLFStr().ptr(), "");
    EXPECT_STREQ(CLFStr(static_cast<const char*>(nullptr)).ptr(), "");
    EXPECT_STREQ(CLFStr(CString("from CString")).ptr(), "from CString");
    CLFStr target("old");
    target = CLFStr("new");
    EXPECT_STREQ(target.ptr(), "new");
    EXPECT_NE(CLFStr().ptr(), nullptr);
}

}  // namespace
