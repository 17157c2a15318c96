#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <kordlls/kordlls.h>

namespace {

// Every field from the current position on, reading until more() gives 0; also checks
// that getRest() before each field is what is left to read, and that reading ends.
std::vector<std::string> readAll(CStrDelim& fields) {
    std::vector<std::string> read;
    while (fields.more() == 1 && read.size() < 100) {
        const std::string rest = static_cast<const char*>(fields.getRest());
        const std::string field = static_cast<const char*>(fields.next());
        EXPECT_EQ(rest.compare(0, field.size(), field), 0) << "rest " << rest;
        read.push_back(field);
    }
    EXPECT_LT(read.size(), 100u) << "reading did not end";
    return read;
}

using Fields = std::vector<std::string>;

TEST(CStrDelim, FieldsOfASemicolonText) {
    struct Case {
        const char* text;
        Fields fields;
    };
    const Case cases[] = {
        {"", {""}},
        {"a", {"a"}},
        {"a;b", {"a", "b"}},
        {"a;b;", {"a", "b"}},
        {"a;;b", {"a", "", "b"}},
        {";a", {"", "a"}},
        {";", {""}},
        {";;", {"", ""}},
        {"a;;", {"a", ""}},
        {"a b;c d", {"a b", "c d"}},
    };
    for (const Case& c : cases) {
        CStrDelim fields(';', c.text);
        EXPECT_EQ(readAll(fields), c.fields) << '"' << c.text << '"';
        EXPECT_STREQ(fields.ptr(), c.text) << "reading leaves the text";
    }
}

TEST(CStrDelim, DefaultsToTheBlank) {
    CStrDelim empty;
    EXPECT_EQ(empty.Delim(), ' ');
    EXPECT_STREQ(empty.ptr(), "");
    EXPECT_EQ(readAll(empty), Fields{""});

    CStrDelim words(CString("a b  c"));
    EXPECT_EQ(words.Delim(), ' ');
    EXPECT_EQ(readAll(words), (Fields{"a", "b", "", "c"}));
}

TEST(CStrDelim, Constructors) {
    struct Case {
        const char* what;
        CStrDelim made;
        char delim;
        const char* text;
    };
    const Case cases[] = {
        {"delimiter", CStrDelim(','), ',', ""},
        {"delimiter and text", CStrDelim(',', "a,b"), ',', "a,b"},
        {"delimiter and null", CStrDelim(',', static_cast<const char*>(nullptr)), ',', ""},
        {"delimiter and CString", CStrDelim('=', CString("k=v")), '=', "k=v"},
        {"CString", CStrDelim(CString("x y")), ' ', "x y"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.made.Delim(), c.delim) << c.what;
        EXPECT_STREQ(c.made.ptr(), c.text) << c.what;
        EXPECT_EQ(c.made.more(), 1) << c.what;
    }
}

TEST(CStrDelim, AfterTheLastFieldNothingIsLeftUntilReset) {
    CStrDelim fields(';', "a;b;c");
    EXPECT_STREQ(fields.next(), "a");
    EXPECT_STREQ(fields.getRest(), "b;c");
    EXPECT_STREQ(fields.next(), "b") << "getRest does not move";
    EXPECT_STREQ(fields.next(), "c");
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(fields.more(), 0);
        EXPECT_STREQ(fields.next(), "");
        EXPECT_STREQ(fields.getRest(), "");
    }
    fields.reset();
    EXPECT_EQ(readAll(fields), (Fields{"a", "b", "c"}));
}

TEST(CStrDelim, NewTextKeepsThePosition) {
    CStrDelim fields(';', "a;b");
    readAll(fields);
    fields = "x;y";
    EXPECT_EQ(fields.more(), 0);
    fields.reset();
    EXPECT_EQ(readAll(fields), (Fields{"x", "y"}));

    // A position beyond the end of a shorter text reads as one empty field.
    CStrDelim longer(';', "abcdef;g");
    longer.next();
    longer = "ab";
    EXPECT_EQ(longer.Delim(), ';');
    EXPECT_EQ(readAll(longer), Fields{""});
}

TEST(CStrDelim, CopiesContinueFromTheSamePosition) {
    CStrDelim source(';', "a;b;c");
    source.next();
    CStrDelim copy(source);
    EXPECT_EQ(readAll(copy), (Fields{"b", "c"}));
    CStrDelim assigned(',', "other");
    assigned = source;
    EXPECT_EQ(assigned.Delim(), ';');
    EXPECT_EQ(readAll(assigned), (Fields{"b", "c"}));
    EXPECT_EQ(readAll(source), (Fields{"b", "c"})) << "copies read on their own";
}

TEST(CStrDelim, TheZeroByteDelimiterGivesOnlyEmptyFields) {
    CStrDelim fields('\0', "a;b");
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(fields.next(), "");
        EXPECT_STREQ(fields.getRest(), "");
        EXPECT_EQ(fields.more(), 1);
    }
}

TEST(CStrDelim, LengthCountsTheZeroByte) {
    EXPECT_EQ(CStrDelim().Length(), 1u);
    EXPECT_EQ(CStrDelim(';', "abc").Length(), 4u);
}

}  // namespace
