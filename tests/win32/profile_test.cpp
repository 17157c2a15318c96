// Profile functions over tables of files and calls: results, the exact buffer bytes and the
// last error; writes that keep every byte they do not change; the parsed copy and how it
// notices changes; failures of the system calls below.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "tests/support/case_name.h"
#include "win32/core/system_calls.h"
#include "win32/debug.h"
#include "win32/errors.h"
#include "win32/faults.h"
#include "win32/paths.h"
#include "win32/profile.h"
#include "win32/profile/write_lock.h"

using namespace std::string_literals;

namespace {

constexpr char kUntouched = '@';
constexpr DWORD kBuffer = 128;

std::string windowsFile(const std::string& name) {
    char folder[MAX_PATH];
    EXPECT_GT(GetWindowsDirectoryA(folder, sizeof folder), 0u);  // makes the folder
    return std::string(std::getenv("KORDLLS_PREFIX")) + "/drive_c/WINDOWS/" + name;
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::optional<std::string> readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Gives the file a modification time long past, so that its parsed copy is trusted
// without reading it again (a copy of a file that changed within the last moments is not).
void age(const std::string& path, long nanoseconds = 0) {
    const timespec times[2] = {{1'000'000'000, nanoseconds}, {1'000'000'000, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Every case of the tables below, printed as its description.
struct Described {
    const char* what;
};
std::ostream& operator<<(std::ostream& out, const Described& c) {
    return out << c.what;
}

// Writes leave no temporary file behind.
void expectOnlyFileInWindowsDirectory(const std::string& name) {
    for (const auto& entry : std::filesystem::directory_iterator(windowsFile(""))) {
        EXPECT_EQ(entry.path().filename(), name);
    }
}

std::string bufferOf(const char* bytes, DWORD count) {
    return std::string(bytes, count);
}

const char* const kRich =
    "; leading comment\n"
    "Top=level\n"
    "[General]\n"
    "Name = Alpha \n"
    "  Spaced Key\t=\t value with blanks \t\n"
    "Quoted=\"a\"b\"\n"
    "Single='x'\n"
    "Lone=\"abc\n"
    "Mixed=\"abc'\n"
    "Semi=a;b=c\n"
    ";Hidden=1\n"
    "#Hash=2\n"
    "NoEquals\n"
    "Empty=\n"
    "Name=second\n"
    "[ Other ] trailing text\n"
    "k=v\n"
    "[general]\n"
    "Late=1\n";

struct ReadCase : Described {
    const char* text;  // null: no file
    const char* section;
    const char* key;
    const char* defaultValue;
    DWORD size;
    DWORD result;
    std::string bytes;  // what the buffer starts with; the rest stays untouched
    DWORD error;
};

class ProfileRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ProfileRead, GivesTheResultTheBytesAndTheLastError) {
    const ReadCase& c = GetParam();
    const std::string path = windowsFile("read.ini");
    if (c.text != nullptr) {
        writeText(path, c.text);
    }
    char buffer[kBuffer];
    std::fill(buffer, buffer + kBuffer, kUntouched);
    SetLastError(12345);
    const DWORD result =
        GetPrivateProfileStringA(c.section, c.key, c.defaultValue, buffer, c.size, "read.ini");
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(GetLastError(), c.error);
    const std::string expected = c.bytes + std::string(kBuffer - c.bytes.size(), kUntouched);
    EXPECT_EQ(bufferOf(buffer, kBuffer), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProfileRead,
    ::testing::Values(
        ReadCase{{"a value"}, kRich, "General", "Name", "d", kBuffer, 5, "Alpha\0"s, 0},
        ReadCase{{"names without regard to case"},
                 kRich,
                 "GENERAL",
                 "nAmE",
                 "d",
                 kBuffer,
                 5,
                 "Alpha\0"s,
                 0},
        ReadCase{{"blanks and tabs trimmed in the file"},
                 kRich,
                 "General",
                 "Spaced Key",
                 "d",
                 kBuffer,
                 17,
                 "value with blanks\0"s,
                 0},
        ReadCase{{"blanks and tabs trimmed in the arguments"},
                 kRich,
                 " \tGeneral ",
                 "  Name\t",
                 "d",
                 kBuffer,
                 5,
                 "Alpha\0"s,
                 0},
        ReadCase{{"matching outer quotes go"},
                 kRich,
                 "General",
                 "Quoted",
                 "d",
                 kBuffer,
                 3,
                 "a\"b\0"s,
                 0},
        ReadCase{{"single quotes too"}, kRich, "General", "Single", "d", kBuffer, 1, "x\0"s, 0},
        ReadCase{{"a lone quote stays"}, kRich, "General", "Lone", "d", kBuffer, 4, "\"abc\0"s, 0},
        ReadCase{
            {"mismatched quotes stay"}, kRich, "General", "Mixed", "d", kBuffer, 5, "\"abc'\0"s, 0},
        ReadCase{{"split at the first equals sign, semicolons kept"},
                 kRich,
                 "General",
                 "Semi",
                 "d",
                 kBuffer,
                 5,
                 "a;b=c\0"s,
                 0},
        ReadCase{
            {"a comment is never found"}, kRich, "General", ";Hidden", "d", kBuffer, 1, "d\0"s, 0},
        ReadCase{
            {"nor is the key it hides"}, kRich, "General", "Hidden", "d", kBuffer, 1, "d\0"s, 0},
        ReadCase{{"a hash is an ordinary character"},
                 kRich,
                 "General",
                 "#Hash",
                 "d",
                 kBuffer,
                 1,
                 "2\0"s,
                 0},
        ReadCase{{"a line without equals is no key"},
                 kRich,
                 "General",
                 "NoEquals",
                 "d",
                 kBuffer,
                 1,
                 "d\0"s,
                 0},
        ReadCase{{"an empty value"}, kRich, "General", "Empty", "d", kBuffer, 0, "\0"s, 0},
        ReadCase{{"of duplicate sections only the first is searched"},
                 kRich,
                 "general",
                 "Late",
                 "d",
                 kBuffer,
                 1,
                 "d\0"s,
                 0},
        ReadCase{
            {"text after the bracket is ignored"}, kRich, "Other", "k", "d", kBuffer, 1, "v\0"s, 0},
        ReadCase{{"keys before the first section belong to the empty name"},
                 kRich,
                 "",
                 "Top",
                 "d",
                 kBuffer,
                 5,
                 "level\0"s,
                 0},
        ReadCase{{"a default loses its trailing blanks only"},
                 kRich,
                 "General",
                 "Missing",
                 "  dflt \t ",
                 kBuffer,
                 6,
                 "  dflt\0"s,
                 0},
        ReadCase{{"a null default reads as empty"},
                 kRich,
                 "General",
                 "Missing",
                 nullptr,
                 kBuffer,
                 0,
                 "\0"s,
                 0},
        ReadCase{{"a missing section gives the default"},
                 kRich,
                 "Nowhere",
                 "Name",
                 "dflt",
                 kBuffer,
                 4,
                 "dflt\0"s,
                 0},
        ReadCase{{"a missing file gives the default and 2"},
                 nullptr,
                 "General",
                 "Name",
                 "dflt",
                 kBuffer,
                 4,
                 "dflt\0"s,
                 ERROR_FILE_NOT_FOUND},
        ReadCase{{"a value cut at size - 1"},
                 kRich,
                 "General",
                 "Name",
                 "d",
                 4,
                 3,
                 "Alp\0"s,
                 ERROR_MORE_DATA},
        ReadCase{{"an exact fit of a value"}, kRich, "General", "Name", "d", 6, 5, "Alpha\0"s, 0},
        ReadCase{{"a default cut the same way, the missing file told"},
                 nullptr,
                 "General",
                 "Name",
                 "default",
                 3,
                 2,
                 "de\0"s,
                 ERROR_FILE_NOT_FOUND},
        ReadCase{{"size 1 holds only the zero"},
                 kRich,
                 "General",
                 "Name",
                 "d",
                 1,
                 0,
                 "\0"s,
                 ERROR_MORE_DATA},
        ReadCase{{"size 0 writes nothing and says more data"},
                 kRich,
                 "General",
                 "Name",
                 "d",
                 0,
                 0,
                 ""s,
                 ERROR_MORE_DATA},
        ReadCase{
            {"so do the section names"}, kRich, nullptr, nullptr, "d", 0, 0, ""s, ERROR_MORE_DATA},
        ReadCase{{"the keys of a section, duplicates too"},
                 kRich,
                 "General",
                 nullptr,
                 "d",
                 kBuffer,
                 63,
                 "Name\0Spaced Key\0Quoted\0Single\0Lone\0Mixed\0Semi\0#Hash\0Empty\0Name\0\0"s,
                 0},
        ReadCase{{"a key list cut ends with two zeros at size - 2"},
                 kRich,
                 "General",
                 nullptr,
                 "d",
                 10,
                 8,
                 "Name\0Spa\0\0"s,
                 ERROR_MORE_DATA},
        ReadCase{{"an exact fit of a key list"}, kRich, "Other", nullptr, "d", 3, 2, "k\0\0"s, 0},
        ReadCase{
            {"one byte short of it"}, kRich, "Other", nullptr, "d", 2, 0, "\0\0"s, ERROR_MORE_DATA},
        ReadCase{{"the keys of a missing section are the default"},
                 kRich,
                 "Nowhere",
                 nullptr,
                 "dflt  ",
                 kBuffer,
                 4,
                 "dflt\0"s,
                 0},
        ReadCase{{"so are those of a section without keys"},
                 "[S]\n; none\n[T]\nk=v\n",
                 "S",
                 nullptr,
                 "dflt",
                 kBuffer,
                 4,
                 "dflt\0"s,
                 0},
        ReadCase{{"a missing file gives the default for a key list"},
                 nullptr,
                 "General",
                 nullptr,
                 "dflt",
                 kBuffer,
                 4,
                 "dflt\0"s,
                 ERROR_FILE_NOT_FOUND},
        ReadCase{{"but the section names of a missing file are an empty list"},
                 nullptr,
                 nullptr,
                 nullptr,
                 "dflt",
                 kBuffer,
                 0,
                 "\0\0"s,
                 ERROR_FILE_NOT_FOUND},
        ReadCase{{"an empty key name finds the line with nothing before equals"},
                 "[S]\nk=w\n=v\n",
                 "S",
                 "",
                 "dflt",
                 kBuffer,
                 1,
                 "v\0"s,
                 0},
        ReadCase{{"the section names, duplicates too"},
                 kRich,
                 nullptr,
                 "ignored",
                 "d",
                 kBuffer,
                 22,
                 "General\0Other\0general\0\0"s,
                 0},
        ReadCase{{"section names cut"},
                 kRich,
                 nullptr,
                 nullptr,
                 "d",
                 9,
                 7,
                 "General\0\0"s,
                 ERROR_MORE_DATA},
        ReadCase{{"section names cut inside a name"},
                 kRich,
                 nullptr,
                 nullptr,
                 "d",
                 12,
                 10,
                 "General\0Ot\0\0"s,
                 ERROR_MORE_DATA},
        ReadCase{{"an exact fit of the section names"},
                 kRich,
                 nullptr,
                 nullptr,
                 "d",
                 23,
                 22,
                 "General\0Other\0general\0\0"s,
                 0},
        ReadCase{{"a byte order mark is not part of the first line"},
                 "\xEF\xBB\xBF[S]\r\nk=v\r\n",
                 "S",
                 "k",
                 "d",
                 kBuffer,
                 1,
                 "v\0"s,
                 0},
        ReadCase{{"CR LF ends are not part of values"},
                 "[S]\r\nk = v \r\n\r\n[T]\r\n",
                 "S",
                 "k",
                 "d",
                 kBuffer,
                 1,
                 "v\0"s,
                 0},
        ReadCase{{"a section line without its bracket"},
                 "[S\nk=v\n",
                 "S",
                 "k",
                 "d",
                 kBuffer,
                 1,
                 "v\0"s,
                 0},
        ReadCase{{"an empty section name is no list entry"},
                 "[]\nk=v\n[S]\n",
                 nullptr,
                 nullptr,
                 "d",
                 kBuffer,
                 2,
                 "S\0\0"s,
                 0},
        ReadCase{{"and its keys answer to the empty name"},
                 "; top\n[]\nk=v\n",
                 "",
                 "k",
                 "d",
                 kBuffer,
                 1,
                 "v\0"s,
                 0},
        ReadCase{
            {"an empty file has no sections"}, "", nullptr, nullptr, "d", kBuffer, 0, "\0\0"s, 0}),
    CaseName<ReadCase>);

TEST(ProfileRead, SectionLinesComeAsTheFileHasThemTrimmed) {
    const std::string path = windowsFile("lines.ini");
    writeText(path,
              "[S]\n a = \"1\" \n; c=3\n\t\nnot a key\n=novalue\nQ7=\"\"\nb=x=y\t\r\n[T]\nz=0\n");
    char buffer[kBuffer];
    std::fill(buffer, buffer + kBuffer, kUntouched);
    const std::string lines = "a = \"1\"\0not a key\0=novalue\0Q7=\"\"\0b=x=y\0\0"s;
    EXPECT_EQ(GetPrivateProfileSectionA("s", buffer, kBuffer, "lines.ini"), lines.size() - 1);
    EXPECT_EQ(bufferOf(buffer, static_cast<DWORD>(lines.size() + 1)), lines + "@");

    std::fill(buffer, buffer + kBuffer, kUntouched);
    EXPECT_EQ(GetPrivateProfileSectionA("S", buffer, 11, "lines.ini"), 9u);
    EXPECT_EQ(bufferOf(buffer, 12), "a = \"1\"\0n\0\0@"s);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));

    EXPECT_EQ(GetPrivateProfileSectionA("missing", buffer, kBuffer, "lines.ini"), 0u);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(GetPrivateProfileSectionA(nullptr, buffer, kBuffer, "lines.ini"), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    std::fill(buffer, buffer + kBuffer, kUntouched);
    EXPECT_EQ(GetPrivateProfileSectionNamesA(buffer, kBuffer, "lines.ini"), 4u);
    EXPECT_EQ(bufferOf(buffer, 6), "S\0T\0\0@"s);
}

TEST(ProfileRead, NamesResolveInTheWindowsDirectoryOrThroughThePathMapping) {
    writeText(windowsFile("where.ini"), "[S]\nk=windows\n");
    const std::string elsewhere = std::string(std::getenv("KORDLLS_PREFIX")) + "/drive_c/Data";
    std::filesystem::create_directories(elsewhere);
    writeText(elsewhere + "/Where.ini", "[S]\nk=data\n");

    char value[16];
    const struct {
        std::string name;
        const char* value;
    } cases[] = {
        {"where.ini", "windows"},
        {"C:\\WINDOWS\\where.ini", "windows"},
        {"c:\\windows\\WHERE.INI", "windows"},
        {"C:\\Data\\where.ini", "data"},
        {elsewhere + "/Where.ini", "data"},
    };
    for (const auto& c : cases) {
        GetPrivateProfileStringA("S", "k", "none", value, sizeof value, c.name.c_str());
        EXPECT_STREQ(value, c.value) << c.name;
    }

    EXPECT_EQ(
        GetPrivateProfileStringA("S", "k", "none", value, sizeof value, "C:\\NoSuchFolder\\x.ini"),
        4u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(GetPrivateProfileStringA("S", "k", "none", value, sizeof value, "C:\\Data\\x.ini"),
              4u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

struct WriteCase : Described {
    const char* before;  // null: no file
    const char* section;
    const char* key;
    const char* value;
    BOOL result;
    DWORD error;
    const char* after;  // null: no file
};

class ProfileWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(ProfileWrite, LeavesTheFileAsExpected) {
    const WriteCase& c = GetParam();
    const std::string path = windowsFile("write.ini");
    if (c.before != nullptr) {
        writeText(path, c.before);
    }
    EXPECT_EQ(WritePrivateProfileStringA(c.section, c.key, c.value, "write.ini"), c.result);
    EXPECT_EQ(GetLastError(), c.error);
    const std::optional<std::string> after = readText(path);
    if (c.after == nullptr) {
        EXPECT_FALSE(after.has_value()) << *after;
    } else {
        EXPECT_EQ(after.value_or("(no file)"), c.after);
    }
    expectOnlyFileInWindowsDirectory("write.ini");
}

const BOOL kRefused = FALSE;
const DWORD kBad = ERROR_INVALID_PARAMETER;
const char* const kPlain = "[S]\na=1\n";

INSTANTIATE_TEST_SUITE_P(
    Table, ProfileWrite,
    ::testing::Values(
        WriteCase{{"a new value keeps the key's spelling and spacing"},
                  "[S]\r\n  MyKey = old \r\n",
                  "s",
                  "mykey",
                  "new",
                  TRUE,
                  0,
                  "[S]\r\n  MyKey = new\r\n"},
        WriteCase{{"a new key goes after the last key of its section"},
                  "[S]\na=1\n\n; about T\n[T]\nb=2\n",
                  "S",
                  "c",
                  "3",
                  TRUE,
                  0,
                  "[S]\na=1\nc=3\n\n; about T\n[T]\nb=2\n"},
        WriteCase{{"or after the section line when it has none"},
                  "[S]\n; note\n[T]\n",
                  "S",
                  "a",
                  "1",
                  TRUE,
                  0,
                  "[S]\na=1\n; note\n[T]\n"},
        WriteCase{{"a new section goes at the end with the file's line ends"},
                  kPlain,
                  "T",
                  "b",
                  "2",
                  TRUE,
                  0,
                  "[S]\na=1\n[T]\nb=2\n"},
        WriteCase{{"a last line without its end gets one"},
                  "[S]\na=1",
                  "S",
                  "b",
                  "2",
                  TRUE,
                  0,
                  "[S]\na=1\nb=2\n"},
        WriteCase{{"so does one before a new section"},
                  "[S]\na=1",
                  "T",
                  "b",
                  "2",
                  TRUE,
                  0,
                  "[S]\na=1\n[T]\nb=2\n"},
        WriteCase{{"a new file has CR LF ends"}, nullptr, "S", "a", "1", TRUE, 0, "[S]\r\na=1\r\n"},
        WriteCase{{"names are trimmed, values written as given"},
                  nullptr,
                  " S\t",
                  " a ",
                  " x ",
                  TRUE,
                  0,
                  "[S]\r\na= x \r\n"},
        WriteCase{{"the first of duplicate keys changes"},
                  "[S]\na=1\nA=2\n",
                  "S",
                  "a",
                  "3",
                  TRUE,
                  0,
                  "[S]\na=3\nA=2\n"},
        WriteCase{{"the first of duplicate sections changes"},
                  "[S]\na=1\n[s]\nb=2\n",
                  "S",
                  "b",
                  "3",
                  TRUE,
                  0,
                  "[S]\na=1\nb=3\n[s]\nb=2\n"},
        WriteCase{{"keys before the first section, by the empty name"},
                  "top=1\n[S]\n",
                  "",
                  "n",
                  "2",
                  TRUE,
                  0,
                  "top=1\nn=2\n[S]\n"},
        WriteCase{{"a byte order mark stays"},
                  "\xEF\xBB\xBF[S]\r\na=1\r\n",
                  "",
                  "k",
                  "v",
                  TRUE,
                  0,
                  "\xEF\xBB\xBFk=v\r\n[S]\r\na=1\r\n"},
        WriteCase{{"a first key that starts as a byte order mark keeps its bytes"},
                  nullptr,
                  "",
                  "\xEF\xBB\xBFk",
                  "v",
                  TRUE,
                  0,
                  "\xEF\xBB\xBF\xEF\xBB\xBFk=v\r\n"},
        WriteCase{{"so does one that becomes the first line"},
                  "a=1\n\xEF\xBB\xBFk=2\n",
                  "",
                  "a",
                  nullptr,
                  TRUE,
                  0,
                  "\xEF\xBB\xBF\xEF\xBB\xBFk=2\n"},
        WriteCase{{"an unchanged value leaves the file alone"},
                  "[S]\na=1",
                  "S",
                  "a",
                  "1",
                  TRUE,
                  0,
                  "[S]\na=1"},
        WriteCase{{"a null value deletes every line of the key"},
                  "[S]\na=1\nb=2\nA=3\n[T]\na=4\n",
                  "S",
                  "A",
                  nullptr,
                  TRUE,
                  0,
                  "[S]\nb=2\n[T]\na=4\n"},
        WriteCase{{"a null key deletes the section up to the next one"},
                  "; top\n[S]\na=1\n; about T\n\n[T]\nb=2\n",
                  "s",
                  nullptr,
                  nullptr,
                  TRUE,
                  0,
                  "; top\n[T]\nb=2\n"},
        WriteCase{{"with every duplicate of it"},
                  "[S]\na=1\n[T]\nb=2\n[s]\nc=3",
                  "S",
                  nullptr,
                  "ignored",
                  TRUE,
                  0,
                  "[T]\nb=2\n"},
        WriteCase{{"deleting what is not there changes nothing"},
                  kPlain,
                  "S",
                  "zz",
                  nullptr,
                  TRUE,
                  0,
                  kPlain},
        WriteCase{{"a delete in a missing file makes none"},
                  nullptr,
                  "S",
                  nullptr,
                  nullptr,
                  TRUE,
                  0,
                  nullptr},
        WriteCase{{"nor does a key's"}, nullptr, "S", "a", nullptr, TRUE, 0, nullptr},
        WriteCase{{"a value holding CR LF is refused"},
                  kPlain,
                  "S",
                  "a",
                  "x\r\n[Evil]",
                  kRefused,
                  kBad,
                  kPlain},
        WriteCase{{"and one holding LF"}, kPlain, "S", "a", "x\ny=2", kRefused, kBad, kPlain},
        WriteCase{{"a key holding CR"}, kPlain, "S", "a\rb", "1", kRefused, kBad, kPlain},
        WriteCase{{"a section holding LF"}, kPlain, "S\n[T", "a", "1", kRefused, kBad, kPlain},
        WriteCase{{"a section holding a closing bracket"},
                  kPlain,
                  "S]x",
                  "a",
                  "1",
                  kRefused,
                  kBad,
                  kPlain},
        WriteCase{{"a key holding equals"}, kPlain, "S", "a=b", "1", kRefused, kBad, kPlain},
        WriteCase{
            {"a key that would open a section"}, kPlain, "S", "[T]", "1", kRefused, kBad, kPlain},
        WriteCase{
            {"a key that would be a comment"}, kPlain, "S", " ;a", "1", kRefused, kBad, kPlain},
        WriteCase{{"an empty key with a value"}, kPlain, "S", "  ", "1", kRefused, kBad, kPlain},
        WriteCase{{"a null section with a key is a missing file"},
                  kPlain,
                  nullptr,
                  "a",
                  "1",
                  kRefused,
                  ERROR_FILE_NOT_FOUND,
                  kPlain},
        WriteCase{{"all null forgets the parsed copies"},
                  kPlain,
                  nullptr,
                  nullptr,
                  nullptr,
                  TRUE,
                  0,
                  kPlain}),
    CaseName<WriteCase>);

TEST(ProfileWrite, KeepsEveryByteItDoesNotChange) {
    const std::string path = windowsFile("keep.ini");
    writeText(path,
              ";; Settings of the office printers\n"
              "\n"
              "[Printer A]   ; the front desk\n"
              "   Model   =   KX-200   \n"
              "\tTray\t=\t2\n"
              "; Duplex=1 is not supported\n"
              "\n"
              "\n"
              "[Printer B]\n"
              "Model=KX-100\n"
              "   \n"
              "#not a comment=but a key\n"
              "[Last]");
    ASSERT_TRUE(WritePrivateProfileStringA("printer a", "tray", "3", "keep.ini"));
    ASSERT_TRUE(WritePrivateProfileStringA("Printer A", "Color", "yes", "keep.ini"));
    ASSERT_TRUE(WritePrivateProfileStringA("Printer B", "Model", nullptr, "keep.ini"));
    ASSERT_TRUE(WritePrivateProfileStringA("Printer B", "Speed", "fast", "keep.ini"));
    ASSERT_TRUE(WritePrivateProfileStringA("Last", "x", "1", "keep.ini"));
    EXPECT_EQ(readText(path).value_or(""),
              ";; Settings of the office printers\n"
              "\n"
              "[Printer A]   ; the front desk\n"
              "   Model   =   KX-200   \n"
              "\tTray\t=\t3\n"
              "Color=yes\n"
              "; Duplex=1 is not supported\n"
              "\n"
              "\n"
              "[Printer B]\n"
              "   \n"
              "#not a comment=but a key\n"
              "Speed=fast\n"
              "[Last]\n"
              "x=1\n");
}

TEST(ProfileWrite, KeepsTheModeOfTheFile) {
    const std::string path = windowsFile("mode.ini");
    writeText(path, kPlain);
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(WritePrivateProfileStringA("S", "a", "2", "mode.ini"));
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);

    const mode_t mask = umask(027);
    ASSERT_TRUE(WritePrivateProfileStringA("S", "a", "1", "new.ini"));
    umask(mask);
    ASSERT_EQ(stat(windowsFile("new.ini").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);  // a new file: 0666 less the umask
}

TEST(ProfileWrite, KeepsTheOwnerOfTheFile) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root may give a file to another user";
    }
    const std::string path = windowsFile("owned.ini");
    writeText(path, kPlain);
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    ASSERT_TRUE(WritePrivateProfileStringA("S", "a", "2", "owned.ini"));
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
}

TEST(ProfileWrite, ThroughALinkChangesTheFileItLeadsTo) {
    const std::string folder = std::string(std::getenv("KORDLLS_PREFIX")) + "/drive_c/Shared";
    std::filesystem::create_directories(folder);
    writeText(folder + "/real.ini", kPlain);
    std::filesystem::create_symlink("../Shared/real.ini", windowsFile("relative.ini"));
    std::filesystem::create_symlink(windowsFile("relative.ini"), windowsFile("absolute.ini"));
    ASSERT_TRUE(WritePrivateProfileStringA("S", "a", "2", "absolute.ini"));
    ASSERT_TRUE(WritePrivateProfileStringA("S", "b", "3", "relative.ini"));
    EXPECT_TRUE(std::filesystem::is_symlink(windowsFile("absolute.ini")));
    EXPECT_TRUE(std::filesystem::is_symlink(windowsFile("relative.ini")));
    EXPECT_EQ(readText(folder + "/real.ini").value_or(""), "[S]\na=2\nb=3\n");
    char value[16];
    GetPrivateProfileStringA("S", "b", "", value, sizeof value, "absolute.ini");
    EXPECT_STREQ(value, "3");

    std::filesystem::create_symlink("loop.ini", windowsFile("loop.ini"));
    EXPECT_FALSE(WritePrivateProfileStringA("S", "a", "1", "loop.ini"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANT_RESOLVE_FILENAME));
    EXPECT_TRUE(std::filesystem::is_symlink(windowsFile("loop.ini")));
}

TEST(ProfileWrite, AMissingFolderIsNotMade) {
    EXPECT_FALSE(WritePrivateProfileStringA("S", "a", "1", "C:\\NoSuchFolder\\x.ini"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(std::filesystem::exists(std::string(std::getenv("KORDLLS_PREFIX")) +
                                         "/drive_c/NoSuchFolder"));
}

TEST(ProfileWrite, NoRightToWriteGives5) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "file modes do not hold back root";
    }
    const std::string folder = std::string(std::getenv("KORDLLS_PREFIX")) + "/drive_c/Locked";
    std::filesystem::create_directories(folder);
    writeText(folder + "/file.ini", kPlain);
    writeText(folder + "/readonly.ini", kPlain);
    ASSERT_EQ(chmod((folder + "/readonly.ini").c_str(), 0444), 0);
    EXPECT_FALSE(WritePrivateProfileStringA("S", "a", "2", "C:\\Locked\\readonly.ini"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    EXPECT_FALSE(WritePrivateProfileStringA("S", "a", "2", "C:\\Locked\\file.ini"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(WritePrivateProfileStringA("S", "a", "1", "C:\\Locked\\new.ini"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    chmod(folder.c_str(), 0755);
    EXPECT_EQ(readText(folder + "/file.ini").value_or(""), kPlain);
}

// Counts the reads the layer makes of files.
// stat that takes whatever it finds for a regular file.
int statAsAFile(const char* path, struct stat* info) {
    const int result = ::stat(path, info);
    info->st_mode = S_IFREG | 0644;
    return result;
}

std::atomic<int> reads{0};
ssize_t countingRead(int fd, void* buffer, size_t size) {
    ++reads;
    return ::read(fd, buffer, size);
}

TEST(ProfileCache, ReadingEveryKeyOfASectionReadsTheFileOnce) {
    const std::string path = windowsFile("many.ini");
    std::string text = "[Many]\n";
    for (int i = 0; i < 1000; ++i) {
        text += "Key" + std::to_string(i) + "=" + std::to_string(i * 7) + "\n";
    }
    writeText(path, text);
    age(path);
    ASSERT_TRUE(kordlls::os::SetSystemCall("read", reinterpret_cast<void*>(countingRead)));
    char value[16];
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(GetPrivateProfileStringA("Many", ("key" + std::to_string(i)).c_str(), "", value,
                                           sizeof value, "many.ini"),
                  std::to_string(i * 7).size());
        ASSERT_EQ(value, std::to_string(i * 7));
    }
    kordlls::os::SetSystemCall("read", nullptr);
    EXPECT_EQ(reads.load(), 2);  // its bytes, then the end of the file
}

TEST(ProfileCache, SeesEveryChangeOfTheFile) {
    const std::string path = windowsFile("change.ini");
    char value[16];
    const auto read = [&] {
        GetPrivateProfileStringA("S", "k", "", value, sizeof value, "change.ini");
        return std::string(value);
    };
    writeText(path, "[S]\nk=1\n");
    age(path, 100);
    EXPECT_EQ(read(), "1");

    // The same size, one nanosecond later.
    writeText(path, "[S]\nk=2\n");
    age(path, 101);
    EXPECT_EQ(read(), "2");

    // The same size and time, but another file put in its place.
    writeText(path + ".new", "[S]\nk=3\n");
    age(path + ".new", 101);
    ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
    EXPECT_EQ(read(), "3");

    // A file that changed a moment ago is read again even when size and time stay, since
    // a coarse clock could give two changes the same time.
    writeText(path, "[S]\nk=4\n");
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(read(), "4");
    writeText(path, "[S]\nk=5\n");
    const timespec same[2] = {info.st_atim, info.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), same, 0), 0);
    EXPECT_EQ(read(), "5");

    // Written through the layer, by this process.
    ASSERT_TRUE(WritePrivateProfileStringA("S", "k", "6", "change.ini"));
    EXPECT_EQ(read(), "6");

    ASSERT_EQ(unlink(path.c_str()), 0);
    EXPECT_EQ(read(), "");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

struct FaultCase : Described {
    const char* call;
    unsigned after;  // calls of it that succeed first
    int error;
    DWORD code;
    bool replaced;  // whether the new file is in place all the same
    // The lock file stays: its lock was never taken, so it was not this writer's to remove.
    bool lockLeft = false;
};

class ProfileFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ProfileFault, AFailingSystemCallIsReportedAndLeavesNoTornFile) {
    const FaultCase& c = GetParam();
    const std::string path = windowsFile("fault.ini");
    writeText(path, kPlain);
    KorFailCalls(c.call, c.after, 1, c.error);
    EXPECT_FALSE(WritePrivateProfileStringA("S", "a", "2", "fault.ini"));
    EXPECT_EQ(GetLastError(), c.code);
    KorFailCalls(c.call, 0, 0, 0);
    EXPECT_EQ(readText(path).value_or(""), c.replaced ? "[S]\na=2\n" : kPlain);
    if (c.lockLeft) {
        ASSERT_EQ(unlink(windowsFile(".fault.ini.kordlls-lock").c_str()), 0);
    }
    expectOnlyFileInWindowsDirectory("fault.ini");
    // The next write goes through.
    EXPECT_TRUE(WritePrivateProfileStringA("S", "a", "3", "fault.ini"));
    EXPECT_EQ(readText(path).value_or(""), "[S]\na=3\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProfileFault,
    ::testing::Values(
        FaultCase{{"the folder cannot be opened"}, "open", 0, EACCES, ERROR_ACCESS_DENIED, false},
        FaultCase{{"the lock file cannot be made"}, "openat", 0, EIO, ERROR_IO_DEVICE, false},
        FaultCase{{"the lock fails"}, "flock", 0, ENOLCK, ERROR_IO_DEVICE, false, true},
        FaultCase{{"the file cannot be read again"}, "read", 0, EIO, ERROR_IO_DEVICE, false},
        FaultCase{
            {"the temporary file cannot be made"}, "openat", 1, EACCES, ERROR_ACCESS_DENIED, false},
        FaultCase{{"the disk is full"}, "write", 0, ENOSPC, ERROR_DISK_FULL, false},
        FaultCase{{"the owner cannot be set"}, "fchown", 0, EIO, ERROR_IO_DEVICE, false},
        FaultCase{{"the mode cannot be set"}, "fchmod", 0, EPERM, ERROR_ACCESS_DENIED, false},
        FaultCase{{"flushing the file fails"}, "fsync", 0, EIO, ERROR_IO_DEVICE, false},
        FaultCase{{"closing the file fails"}, "close", 0, EIO, ERROR_IO_DEVICE, false},
        FaultCase{{"the rename fails"}, "rename", 0, EXDEV, ERROR_NOT_SAME_DEVICE, false},
        FaultCase{{"flushing the folder fails after the rename"},
                  "fsync",
                  1,
                  EIO,
                  ERROR_IO_DEVICE,
                  true}),
    CaseName<FaultCase>);

TEST(ProfileFault, AReadThatFailsIsNoMissingFile) {
    const std::string path = windowsFile("broken.ini");
    writeText(path, kPlain);
    char value[16];
    KorFailNextCalls("read", 1);
    EXPECT_EQ(GetPrivateProfileStringA("S", "a", "dflt", value, sizeof value, "broken.ini"), 4u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_DEVICE));
    KorFailCalls("open", 0, 1, EACCES);
    EXPECT_EQ(GetPrivateProfileStringA("S", nullptr, "", value, sizeof value, "broken.ini"), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(GetPrivateProfileStringA("S", "a", "dflt", value, sizeof value, "broken.ini"), 1u);
    EXPECT_EQ(GetLastError(), 0u);
}

TEST(ProfileFault, AFileTooLargeToHoldIsRefusedAndLeftAlone) {
    const std::string path = windowsFile("huge.ini");
    writeText(path, kPlain);
    ASSERT_EQ(truncate(path.c_str(), off_t{65} << 20), 0);  // sparse: no disk taken
    char value[16];
    EXPECT_EQ(GetPrivateProfileStringA("S", "a", "dflt", value, sizeof value, "huge.ini"), 4u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_TOO_LARGE));
    EXPECT_FALSE(WritePrivateProfileStringA("S", "a", "2", "huge.ini"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_TOO_LARGE));
    EXPECT_EQ(std::filesystem::file_size(path), std::uintmax_t{65} << 20);
}

TEST(ProfileRead, APipeIsNoProfileFileAndNeverBlocks) {
    const std::string path = windowsFile("pipe.ini");
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    char value[16];
    EXPECT_EQ(GetPrivateProfileStringA("S", "a", "dflt", value, sizeof value, "pipe.ini"), 4u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(WritePrivateProfileStringA("S", "a", "1", "pipe.ini"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    // A pipe put in the file's place between the look and the open.
    ASSERT_TRUE(kordlls::os::SetSystemCall("stat", reinterpret_cast<void*>(statAsAFile)));
    EXPECT_EQ(GetPrivateProfileStringA("S", "a", "dflt", value, sizeof value, "pipe.ini"), 4u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    kordlls::os::SetSystemCall("stat", nullptr);
    struct stat info {};
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// Debug texts written while it lives.
class DebugTexts {
public:
    DebugTexts() : cookie_(KorAddDebugListener(hear, this)) {}
    ~DebugTexts() { KorRemoveDebugListener(cookie_); }
    std::string all() const { return texts_; }

private:
    static void hear(const char* text, void* context) {
        static_cast<DebugTexts*>(context)->texts_ += text;
    }
    std::string texts_;
    int cookie_;
};

TEST(ProfileLock, AProcessHoldingALockOnTheFolderDoesNotHoldWritersBack) {
    const std::string path = windowsFile("folder.ini");
    writeText(path, kPlain);
    int held[2];
    int release[2];
    ASSERT_EQ(pipe(held), 0);
    ASSERT_EQ(pipe(release), 0);
    const std::string folderPath = windowsFile("");
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        close(release[1]);  // so that the parent's close ends the read
        const int folder = open(folderPath.c_str(), O_RDONLY | O_DIRECTORY);
        const bool locked = folder >= 0 && flock(folder, LOCK_EX) == 0;
        char byte = locked ? 'y' : 'n';
        if (write(held[1], &byte, 1) != 1 || read(release[0], &byte, 1) < 0) {
            _exit(2);
        }
        _exit(locked ? 0 : 1);
    }
    char byte = 0;
    ASSERT_EQ(read(held[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    EXPECT_TRUE(WritePrivateProfileStringA("S", "a", "2", "folder.ini"));
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(readText(path).value_or(""), "[S]\na=2\n");
    expectOnlyFileInWindowsDirectory("folder.ini");  // the lock file goes with its holder
    close(release[1]);
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {held[0], held[1], release[0]}) {
        close(fd);
    }
}

struct LockCase : Described {
    // Puts something at the lock file's place; returns a descriptor to close afterwards,
    // or -1.
    int (*occupy)(const std::string& lockPath);
};

class ProfileLockInTheWay : public ::testing::TestWithParam<LockCase> {
protected:
    void SetUp() override { kordlls::profile::SetWriteLockWait(std::chrono::milliseconds(50)); }
    void TearDown() override {
        kordlls::profile::SetWriteLockWait(kordlls::profile::kDefaultLockWait);
    }
};

TEST_P(ProfileLockInTheWay, GivesUpWith33AndLeavesTheFile) {
    const std::string path = windowsFile("held.ini");
    const std::string lockPath = windowsFile(".held.ini.kordlls-lock");
    writeText(path, kPlain);
    const int occupant = GetParam().occupy(lockPath);
    {
        DebugTexts debug;
        EXPECT_FALSE(WritePrivateProfileStringA("S", "a", "2", "held.ini"));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_LOCK_VIOLATION));
        EXPECT_NE(debug.all().find(lockPath), std::string::npos) << debug.all();
    }
    EXPECT_EQ(readText(path).value_or(""), kPlain);
    if (occupant >= 0) {
        // Once its holder lets go, the lock is taken and removed again.
        close(occupant);
        EXPECT_TRUE(WritePrivateProfileStringA("S", "a", "3", "held.ini"));
        EXPECT_EQ(readText(path).value_or(""), "[S]\na=3\n");
        expectOnlyFileInWindowsDirectory("held.ini");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProfileLockInTheWay,
    ::testing::Values(LockCase{{"the lock file is held"},
                               [](const std::string& lockPath) {
                                   const int fd = open(lockPath.c_str(), O_RDONLY | O_CREAT, 0600);
                                   EXPECT_EQ(flock(fd, LOCK_EX), 0);
                                   return fd;
                               }},
                      LockCase{{"a folder is in its place"},
                               [](const std::string& lockPath) {
                                   EXPECT_EQ(mkdir(lockPath.c_str(), 0700), 0);
                                   return -1;
                               }},
                      LockCase{{"a link is in its place"},
                               [](const std::string& lockPath) {
                                   EXPECT_EQ(symlink("elsewhere", lockPath.c_str()), 0);
                                   return -1;
                               }}),
    CaseName<LockCase>);

TEST(ProfileLock, AFolderThatTakesNoFileStillAnswersACallThatChangesNothing) {
    const std::string path = windowsFile("readonly.ini");
    writeText(path, kPlain);
    KorFailCalls("openat", 0, 2, EROFS);
    EXPECT_TRUE(WritePrivateProfileStringA("S", "missing", nullptr, "readonly.ini"));
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_FALSE(WritePrivateProfileStringA("S", "a", "2", "readonly.ini"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WRITE_PROTECT));
    KorFailCalls("openat", 0, 0, 0);
    EXPECT_EQ(readText(path).value_or(""), kPlain);
}

}  // namespace
