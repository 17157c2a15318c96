#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <kordlls/kordlls.h>

#include "tests/support/debug_capture.h"

namespace {

TEST(CStrSemiKeys, ValueOfAKey) {
    struct Case {
        const char* list;
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {"", "K", ""},
        {"", "", ""},
        {"A=1;", "K", ""},
        {"K=;", "K", ""},
        {"K=", "K", ""},
        {"SPEED=10;COLOR=1", "speed", "10"},
        {"Color=Red;", "COLOR", "Red"},
        {"A=1;B=2", "B", "2"},
        {"K=a=b;", "K", "a=b"},
        {"PID=5;ID=3;", "ID", "3"},
        {"PID=5;", "ID", ""},
        {"IDX=1;ID=2;", "ID", "2"},
        {"A=B=1;B=2;", "B", "2"},
        {"A=1;xB=2;", "B", ""},
        {"K=1;K=2;", "K", "1"},
        {"a=1;;b=x y ;", "B", "x y "},
        {"K", "K", ""},
        {"=5;", "", "5"},
        {"A=1;", nullptr, ""},
        {"key[1]=z;KEY[1]=y;", "Key[1]", "z"},
    };
    for (const Case& c : cases) {
        CStrSemiKeys list(c.list);
        list.next();
        const CString rest = list.getRest();
        const int more = list.more();
        EXPECT_STREQ(list.value(c.key), c.value)
            << "value of " << (c.key ? c.key : "null") << " in " << c.list;
        EXPECT_STREQ(list.ptr(), c.list);
        EXPECT_EQ(list.getRest(), rest) << "the position stays";
        EXPECT_EQ(list.more(), more);
    }
}

TEST(CStrSemiKeys, SetValueReplacesInPlaceOrAppends) {
    struct Case {
        const char* list;
        const char* key;
        const char* value;
        const char* result;
    };
    const Case cases[] = {
        {"", "B", "2", "B=2;"},
        {"A=1", "B", "2", "A=1;B=2;"},
        {"A=1;", "B", "2", "A=1;B=2;"},
        {"A=1;B=2;C=3;", "B", "9", "A=1;B=9;C=3;"},
        {"A=1;B=2;", "A", "9", "A=9;B=2;"},
        {"A=1;B=2", "B", "9", "A=1;B=9;"},
        {"COLOR=1;", "Color", "2", "Color=2;"},
        {"A=1;B=2;", "B", "", "A=1;B=;"},
        {"A=1;;B=2;", "B", "9", "A=1;B=9;"},
        {"A=1;;", "B", "2", "A=1;;B=2;"},
        {"K=1;K=2;", "k", "3", "k=3;K=2;"},
        {"PID=5;", "ID", "3", "PID=5;ID=3;"},
        {"K=old=x;Z=1", "K", "new", "K=new;Z=1"},
        {"A=1", "", "v", "A=1;=v;"},
        {"N=a b;", "N", "c d", "N=c d;"},
    };
    for (const Case& c : cases) {
        CStrSemiKeys list(c.list);
        list.next();
        list.next();
        list.setValue(c.key, c.value);
        EXPECT_STREQ(list.ptr(), c.result) << c.key << '=' << c.value << " on " << c.list;
        EXPECT_STREQ(list.value(c.key), c.value) << "reads back";
        EXPECT_EQ(list.Delim(), ';');
        EXPECT_EQ(list.more(), 1);
        EXPECT_STREQ(list.getRest(), c.result) << "reading starts at the first pair";
    }
}

TEST(CStrSemiKeys, SetValueWithANullArgumentChangesNothing) {
    for (auto [key, value] : {std::pair<const char*, const char*>{nullptr, "1"},
                              std::pair<const char*, const char*>{"A", nullptr}}) {
        CStrSemiKeys list("A=1;B=2;");
        list.next();
        list.setValue(key, value);
        EXPECT_STREQ(list.ptr(), "A=1;B=2;");
        EXPECT_STREQ(list.getRest(), "B=2;");
    }
}

TEST(CStrSemiKeys, SetValueRefusesWhatWouldReadBackAsOtherPairs) {
    struct Case {
        const char* key;
        const char* value;
        const char* report;
    };
    const Case cases[] = {
        {"A;B", "1",
         "CStrSemiKeys::setValue() refused the key \"A;B\": a key cannot hold ';' or '='"},
        {"A=B", "1",
         "CStrSemiKeys::setValue() refused the key \"A=B\": a key cannot hold ';' or '='"},
        {"A", "1;C=3",
         "CStrSemiKeys::setValue() refused the value of key \"A\": a value cannot hold ';'"},
    };
    for (const Case& c : cases) {
        CStrSemiKeys list("A=1;B=2;");
        list.next();
        DebugCapture capture;
        list.setValue(c.key, c.value);
        EXPECT_STREQ(list.ptr(), "A=1;B=2;") << c.key;
        EXPECT_STREQ(list.getRest(), "B=2;") << c.key << ": the position stays";
        EXPECT_EQ(capture.texts(),
                  std::vector<std::string>{std::string("\nCZEPVLport::LogIt: ") + c.report + "\n"});
    }
    // "=" in a value is ordinary: the key ends at its pair's first "=".
    CStrSemiKeys list;
    list.setValue("K", "a=b");
    EXPECT_STREQ(list.ptr(), "K=a=b;");
    EXPECT_STREQ(list.value("K"), "a=b");
}

TEST(CStrSemiKeys, ReadingGivesWholePairs) {
    CStrSemiKeys list("A=1;B=x=y;C=;");
    std::vector<std::string> pairs;
    while (list.more()) {
        pairs.push_back(static_cast<const char*>(list.next()));
    }
    EXPECT_EQ(pairs, (std::vector<std::string>{"A=1", "B=x=y", "C="}));
}

// Copies made by construction start at the first field; assignment keeps the position.
TEST(KeyLists, CopiesStartAtTheFirstFieldAssignmentsContinue) {
    CStrSemicol semicol("a;b;c");
    semicol.next();
    EXPECT_STREQ(CStrSemicol(semicol).next(), "a");
    CStrSemicol assignedSemicol;
    assignedSemicol = semicol;
    EXPECT_STREQ(assignedSemicol.next(), "b");
    EXPECT_STREQ(CStrSemiKeys(semicol).next(), "a") << "keys from a semicolon list";

    CStrSemiKeys keys("A=1;B=2");
    keys.next();
    EXPECT_STREQ(CStrSemiKeys(keys).next(), "A=1");
    CStrSemiKeys assignedKeys("X=9");
    assignedKeys = keys;
    EXPECT_STREQ(assignedKeys.next(), "B=2");
}

TEST(KeyLists, ConstructorsFixTheSemicolon) {
    const CStrDelim lists[] = {CStrSemicol(),
                               CStrSemicol("a;b"),
                               CStrSemicol(static_cast<const char*>(nullptr)),
                               CStrSemicol(CString("a;b")),
                               CStrSemiKeys(),
                               CStrSemiKeys("A=1"),
                               CStrSemiKeys(static_cast<const char*>(nullptr)),
                               CStrSemiKeys(CString("A=1"))};
    for (const CStrDelim& list : lists) {
        EXPECT_EQ(list.Delim(), ';');
        EXPECT_EQ(list.more(), 1);
    }
    EXPECT_STREQ(lists[2].ptr(), "");
    EXPECT_STREQ(lists[6].ptr(), "");
}

TEST(KeyLists, NewTextKeepsThePosition) {
    CStrSemicol semicol("a;b");
    semicol.next();
    semicol = "x;y;z";
    EXPECT_STREQ(semicol.next(), "y");
    CStrSemiKeys keys("A=1;B=2");
    keys.next();
    keys = "X=1;Y=2";
    EXPECT_STREQ(keys.next(), "Y=2");
}

}  // namespace
