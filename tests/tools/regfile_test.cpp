// The .reg reader and writer on their own: what Windows writes, what it reads, and the
// faults a file can have, each with its line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "tools/korctl/RegFile.h"

namespace {

using korctl::regfile::Document;
using korctl::regfile::Key;
using korctl::regfile::Parse;
using korctl::regfile::ParseError;
using korctl::regfile::Value;
using namespace std::string_literals;

std::vector<unsigned char> Bytes(const std::string& text) {
    return std::vector<unsigned char>(text.begin(), text.end());
}

// UTF-16LE bytes of an ASCII text, as the tests' expectations are written in ASCII.
std::string Utf16(const std::string& ascii) {
    std::string bytes;
    for (char c : ascii) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

std::string Written(const std::vector<Key>& keys) {
    std::string text;
    korctl::regfile::WriteBegin(text);
    for (const Key& key : keys) {
        korctl::regfile::WriteKey(text, key);
    }
    return korctl::regfile::Utf16File(text);
}

Value Make(const std::string& name, DWORD type, const std::vector<unsigned char>& data) {
    Value value;
    value.name = name;
    value.type = type;
    value.data = data;
    return value;
}

TEST(RegFile, WritesEachTypeInTheFormWindowsUses) {
    Key key;
    key.path = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvane";
    key.values = {
        Make("", REG_SZ, Bytes(std::string("default\0", 8))),
        Make("q\"uote\\d", REG_SZ, Bytes(std::string("C:\\dir \"x\"\0", 11))),
        Make("empty", REG_SZ, Bytes(std::string("\0", 1))),
        Make("count", REG_DWORD, {0x2a, 0, 0, 0x80}),
        Make("path", REG_EXPAND_SZ, Bytes(std::string("%A%\0", 4))),
        Make("list", REG_MULTI_SZ, Bytes(std::string("a\0b\0\0", 5))),
        Make("big", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}),
        Make("bytes", REG_BINARY, {0xde, 0xad}),
        Make("nothing", REG_BINARY, {}),
        Make("none", REG_NONE, {0x01}),
        Make("odd", 0x1234, {0xff}),
        // No plain form: a text with a line break, a dword of 3 bytes.
        Make("lines", REG_SZ, Bytes(std::string("a\nb\0", 4))),
        Make("short", REG_DWORD, {1, 2, 3}),
    };
    std::string expected = "\xFF\xFE" + Utf16(
                                            "Windows Registry Editor Version 5.00\r\n\r\n"
                                            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvane]\r\n"
                                            "@=\"default\"\r\n"
                                            "\"q\\\"uote\\\\d\"=\"C:\\\\dir \\\"x\\\"\"\r\n"
                                            "\"empty\"=\"\"\r\n"
                                            "\"count\"=dword:8000002a\r\n"
                                            "\"path\"=hex(2):25,00,41,00,25,00,00,00\r\n"
                                            "\"list\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"
                                            "\"big\"=hex(b):01,02,03,04,05,06,07,08\r\n"
                                            "\"bytes\"=hex:de,ad\r\n"
                                            "\"nothing\"=hex:\r\n"
                                            "\"none\"=hex(0):01\r\n"
                                            "\"odd\"=hex(1234):ff\r\n"
                                            "\"lines\"=hex(1):61,00,0a,00,62,00,00,00\r\n"
                                            "\"short\"=hex(4):01,02,03\r\n"
                                            "\r\n");
    EXPECT_EQ(Written({key}), expected);
    // And back: every value as it was.
    Document read = Parse(expected);
    ASSERT_EQ(read.keys.size(), 1u);
    EXPECT_EQ(read.keys[0].path, key.path);
    ASSERT_EQ(read.keys[0].values.size(), key.values.size());
    for (size_t i = 0; i < key.values.size(); ++i) {
        SCOPED_TRACE(key.values[i].name);
        EXPECT_EQ(read.keys[0].values[i].name, key.values[i].name);
        EXPECT_EQ(read.keys[0].values[i].type, key.values[i].type);
        EXPECT_EQ(read.keys[0].values[i].data, key.values[i].data);
    }
}

TEST(RegFile, LongHexLinesAreContinuedWithinEightyColumns) {
    Key key;
    key.path = "HKEY_CURRENT_USER\\K";
    std::vector<unsigned char> data(100);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<unsigned char>(i);
    }
    key.values = {Make("blob", REG_BINARY, data)};
    Document read = Parse(Written({key}));
    EXPECT_EQ(read.keys.at(0).values.at(0).data, data);

    std::string text;
    korctl::regfile::WriteKey(text, key);
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find("\r\n", at);
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    // "[key]", 5 lines of bytes (22 + 3 * 25 + 3), the blank line.
    ASSERT_EQ(lines.size(), 7u) << text;
    EXPECT_EQ(lines[1].substr(0, 12), "\"blob\"=hex:0");
    for (size_t i = 1; i <= 5; ++i) {
        SCOPED_TRACE(lines[i]);
        EXPECT_LE(lines[i].size(), 80u);
        EXPECT_EQ(lines[i].back() == '\\', i < 5);
        if (i > 1) {
            EXPECT_EQ(lines[i].substr(0, 2), "  ");
        }
    }
    // As many bytes as fit: 11 + 22 * 3 and the backslash make 78; a 23rd byte, 81.
    EXPECT_EQ(lines[1].size(), 78u);
    EXPECT_EQ(lines[2].size(), 78u);  // two blanks, 25 bytes, the backslash
}

TEST(RegFile, ReadsEveryEncodingAndTheOlderHeader) {
    const std::string body =
        "\r\n[HKEY_CURRENT_USER\\K]\r\n\"t\"=\"caf\xC3\xA9\"\r\n"
        "\"x\"=hex(2):41,00,00,00\r\n";
    std::string utf16;
    for (char each : std::string("Windows Registry Editor Version 5.00") + body) {
        const auto c = static_cast<unsigned char>(each);
        // é in UTF-16 is one unit, E9 00.
        if (c == 0xC3) {
            continue;
        }
        utf16 += static_cast<char>(c == 0xA9 ? 0xE9 : c);
        utf16 += '\0';
    }
    struct Form {
        const char* what;
        std::string bytes;
        std::vector<unsigned char> expanded;
    };
    const Form forms[] = {
        {"utf16 with bom", "\xFF\xFE" + utf16, {'A', 0}},
        {"utf16 without bom", utf16, {'A', 0}},
        {"utf8 with bom", "\xEF\xBB\xBFWindows Registry Editor Version 5.00" + body, {'A', 0}},
        {"utf8 without bom", "Windows Registry Editor Version 5.00" + body, {'A', 0}},
        // REGEDIT4 carries text data as bytes: hex(2) is not UTF-16 there.
        {"regedit4", "REGEDIT4" + body, {'A', 0, 0, 0}},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.what);
        Document document = Parse(form.bytes);
        ASSERT_EQ(document.keys.size(), 1u);
        EXPECT_EQ(document.keys[0].path, "HKEY_CURRENT_USER\\K");
        ASSERT_EQ(document.keys[0].values.size(), 2u);
        EXPECT_EQ(document.keys[0].values[0].data, Bytes(std::string("caf\xC3\xA9\0", 6)));
        EXPECT_EQ(document.keys[0].values[1].data, form.expanded);
    }
}

TEST(RegFile, DeletionsCommentsAndContinuations) {
    Document document = Parse(
        "Windows Registry Editor Version 5.00\n"
        "; a comment\n"
        "[-HKEY_CURRENT_USER\\Old]\n"
        "\n"
        "[HKEY_CURRENT_USER\\New]\n"
        "\"gone\"=-\n"
        "@=dword:1\n"
        "\"b\"=hex:01,\\\n"
        "    02,\\\n"
        "  03\n");
    ASSERT_EQ(document.keys.size(), 2u);
    EXPECT_TRUE(document.keys[0].remove);
    EXPECT_EQ(document.keys[0].path, "HKEY_CURRENT_USER\\Old");
    const Key& added = document.keys[1];
    EXPECT_FALSE(added.remove);
    ASSERT_EQ(added.values.size(), 3u);
    EXPECT_TRUE(added.values[0].remove);
    EXPECT_EQ(added.values[1].name, "");
    EXPECT_EQ(added.values[1].data, (std::vector<unsigned char>{1, 0, 0, 0}));
    EXPECT_EQ(added.values[2].data, (std::vector<unsigned char>{1, 2, 3}));
    EXPECT_EQ(added.values[2].line, 8);
}

struct FaultCase {
    const char* what;
    std::string file;
    int line;
    const char* message;
};

class RegFileFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(RegFileFaults, NameTheLineAndWhatIsWrong) {
    const FaultCase& c = GetParam();
    try {
        Parse(c.file);
        FAIL() << "accepted";
    } catch (const ParseError& error) {
        EXPECT_EQ(error.line, c.line);
        EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
}

const std::string kHead = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\K]\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, RegFileFaults,
    ::testing::Values(
        FaultCase{"empty", "", 1, "empty"},
        FaultCase{"no header", "[HKEY_CURRENT_USER\\K]\n", 1, "not a .reg file"},
        FaultCase{"value before key", "REGEDIT4\n\"a\"=\"b\"\n", 2, "before the first [key]"},
        FaultCase{"bad dword", kHead + "\"a\"=dword:12345678 9\n", 4, "dword"},
        FaultCase{"long dword", kHead + "\"a\"=dword:123456789\n", 4, "1 to 8"},
        FaultCase{"bad byte", kHead + "\"a\"=hex:01,xyz\n", 4, "'xyz' is not a hexadecimal byte"},
        FaultCase{"empty byte", kHead + "\"a\"=hex:01,,02\n", 4, "empty byte"},
        FaultCase{"bad type", kHead + "\"a\"=hex(q):01\n", 4, "hexadecimal type"},
        FaultCase{"no closing quote", kHead + "\"a\"=\"b\n", 4, "closing quote"},
        FaultCase{"unknown escape", kHead + "\"a\"=\"\\n\"\n", 4, "backslash"},
        FaultCase{"junk after text", kHead + "\"a\"=\"b\" c\n", 4, "after the closing quote"},
        FaultCase{"no equals", kHead + "\"a\" \"b\"\n", 4, "'='"},
        FaultCase{"unknown data", kHead + "\"a\"=str:x\n", 4, "data is"},
        FaultCase{"odd utf16 text", kHead + "\"a\"=hex(2):41\n", 4, "odd number"},
        FaultCase{"lone surrogate", kHead + "\"a\"=hex(1):00,d8\n", 4, "surrogate"},
        FaultCase{"key without bracket", kHead + "[HKEY_CURRENT_USER\\L\n", 4, "[path]"},
        FaultCase{"empty key", kHead + "[]\n", 4, "names no key"},
        FaultCase{"zero byte in a key name", kHead + "[HKEY_CURRENT_USER\\Key"s + '\0' + "Nul]\n",
                  4, "a key name holds a zero byte"},
        FaultCase{"zero byte in a value name", kHead + "\"nul"s + '\0' + "name\"=\"x\"\n", 4,
                  "a value name holds a zero byte"},
        FaultCase{"value under deletion", "REGEDIT4\n[-HKEY_CURRENT_USER\\K]\n\"a\"=\"b\"\n", 3,
                  "being deleted"},
        FaultCase{"continued fault line", kHead + "\"a\"=hex:01,\\\n  zz\n\"b\"=\"c\"\n", 4,
                  "'zz'"},
        FaultCase{"stray line", kHead + "hello\n", 4, "a line is"}),
    CaseName<FaultCase>);

}  // namespace
