// korctl reg end to end: the built program against the test's own registry prefix, which
// the test also reads and writes directly through the registry calls.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <kordlls/kordlls.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/json_schema.h"
#include "tests/support/korctl_runner.h"
#include "tests/support/temp_folder.h"

namespace {

using nlohmann::json;

Outcome Reg(std::vector<std::string> arguments, const std::string& input = "/dev/null") {
    arguments.insert(arguments.begin(), "reg");
    return RunKorctl(arguments, {}, input);
}

HKEY Create(const std::string& path) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS)
        << path;
    return key;
}

void Set(HKEY key, const std::string& name, DWORD type, const std::string& bytes) {
    ASSERT_EQ(
        RegSetValueExA(key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                       static_cast<DWORD>(bytes.size())),
        ERROR_SUCCESS);
}

// A tree with every value type, names that need escapes, empty values, a deep key and a
// value of 1 MiB.
void MakeTree() {
    HKEY top = Create("SOFTWARE\\Korvane");
    Set(top, "", REG_SZ, std::string("default\0", 8));
    Set(top, "back\\slash \"quoted\"", REG_SZ, std::string("C:\\Program Files\\\"x\"\0", 21));
    Set(top, "empty sz", REG_SZ, std::string("\0", 1));
    Set(top, "empty binary", REG_BINARY, "");
    Set(top, "none", REG_NONE, "");
    Set(top, "expand", REG_EXPAND_SZ, std::string("%WINDIR%\\x\0", 11));
    Set(top, "multi", REG_MULTI_SZ, std::string("one\0two\0\0", 9));
    Set(top, "dword", REG_DWORD, std::string("\x2a\0\0\x80", 4));
    Set(top, "big endian", REG_DWORD_BIG_ENDIAN, std::string("\0\0\0\x01", 4));
    Set(top, "qword", REG_QWORD, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
    Set(top, "caf\xC3\xA9", REG_SZ, std::string("\xE6\x97\xA5\0", 4));
    Set(top, "lines", REG_SZ, std::string("a\r\nb\0", 5));
    std::string mebibyte(1 << 20, '\0');
    for (size_t i = 0; i < mebibyte.size(); ++i) {
        mebibyte[i] = static_cast<char>(i * 7);
    }
    Set(top, "mebibyte", REG_BINARY, mebibyte);
    RegCloseKey(top);
    std::string deep = "SOFTWARE\\Korvane";
    for (int level = 0; level < 40; ++level) {
        deep += "\\Level" + std::to_string(level);
    }
    HKEY bottom = Create(deep);
    Set(bottom, "at the bottom", REG_DWORD, std::string("\1\0\0\0", 4));
    RegCloseKey(bottom);
    RegCloseKey(Create("SOFTWARE\\Korvane\\Empty key"));
}

TEST(KorctlReg, ExportImportIntoAnEmptyPrefixExportsTheSameBytes) {
    MakeTree();
    TempFolder folder;
    std::string first = folder.str() + "/first.reg";
    Outcome exported = Reg({"export", "HKLM\\SOFTWARE\\Korvane", first});
    ASSERT_EQ(exported.exit, 0) << exported.err;
    EXPECT_EQ(exported.out,
              "exported 42 keys and 14 values of HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvane to " +
                  first + "\n");
    std::string bytes = Slurp(first);
    ASSERT_GT(bytes.size(), 6u << 20);
    EXPECT_EQ(bytes.substr(0, 6), std::string("\xFF\xFEW\0i\0", 6));

    // Another machine: a fresh prefix.
    std::string other = folder.str() + "/other";
    Outcome imported = RunKorctl({"reg", "import", first}, {"KORDLLS_PREFIX=" + other});
    ASSERT_EQ(imported.exit, 0) << imported.err;
    EXPECT_EQ(imported.out, "imported 42 keys and 14 values from " + first + "\n");
    Outcome again = RunKorctl({"reg", "import", first, "--json"}, {"KORDLLS_PREFIX=" + other});
    ExpectDocumented(json::parse(again.out), "korctl reg import");
    Outcome described = RunKorctl(
        {"reg", "export", "HKLM\\SOFTWARE\\Korvane", folder.str() + "/described.reg", "--json"},
        {"KORDLLS_PREFIX=" + other});
    ExpectDocumented(json::parse(described.out), "korctl reg export");
    std::string second = folder.str() + "/second.reg";
    Outcome exportedAgain =
        RunKorctl({"reg", "export", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvane", second},
                  {"KORDLLS_PREFIX=" + other});
    ASSERT_EQ(exportedAgain.exit, 0) << exportedAgain.err;
    EXPECT_TRUE(Slurp(second) == bytes) << "the second export differs";

    // Value by value too: the import kept types and bytes.
    Outcome value =
        RunKorctl({"reg", "get", "HKLM\\SOFTWARE\\Korvane", "back\\slash \"quoted\"", "--json"},
                  {"KORDLLS_PREFIX=" + other});
    ASSERT_EQ(value.exit, 0) << value.err;
    json document = json::parse(value.out);
    ExpectDocumented(document, "korctl reg get");
    EXPECT_EQ(document["data"], "C:\\Program Files\\\"x\"");
    EXPECT_EQ(document["type"], "sz");
}

TEST(KorctlReg, SetGetListTreeAndDelete) {
    const std::string key = "HKCU\\Software\\Test";
    struct Case {
        std::vector<std::string> set;
        const char* printed;
        json data;
        const char* type;
    };
    const Case cases[] = {
        {{"text", "--data", "hello world"}, "hello world\n", "hello world", "sz"},
        {{"path", "--type", "expand_sz", "--data", "%A%\\b"}, "%A%\\b\n", "%A%\\b", "expand_sz"},
        {{"list", "--type", "multi_sz", "--data", "a", "--data", "b c"},
         "a\nb c\n",
         json::array({"a", "b c"}),
         "multi_sz"},
        {{"count", "--type", "dword", "--data", "0xffffffff"},
         "4294967295\n",
         4294967295u,
         "dword"},
        {{"big", "--type", "qword", "--data", "18446744073709551615"},
         "18446744073709551615\n",
         18446744073709551615ull,
         "qword"},
        {{"bytes", "--type", "binary", "--data", "de:ad be ef"},
         "de ad be ef\n",
         "de ad be ef",
         "binary"},
        {{"", "--data", "default"}, "default\n", "default", "sz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set[0]);
        std::vector<std::string> set = {"set", key};
        set.insert(set.end(), c.set.begin(), c.set.end());
        Outcome written = Reg(set);
        ASSERT_EQ(written.exit, 0) << written.err;
        EXPECT_EQ(written.out, "");
        Outcome read = Reg({"get", key, c.set[0]});
        EXPECT_EQ(read.out, c.printed);
        json document = json::parse(Reg({"get", key, c.set[0], "--json"}).out);
        ExpectDocumented(document, "korctl reg get");
        EXPECT_EQ(document["key"], "HKEY_CURRENT_USER\\Software\\Test");
        EXPECT_EQ(document["data"], c.data);
        EXPECT_EQ(document["type"], c.type);
    }
    // The key was made with the module's key security: the Administrators group owns it.
    HKEY opened = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Test", 0, KEY_READ, &opened), 0);
    BYTE descriptor[512];
    DWORD size = sizeof descriptor;
    ASSERT_EQ(RegGetKeySecurity(opened, OWNER_SECURITY_INFORMATION, descriptor, &size), 0);
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    ASSERT_TRUE(GetSecurityDescriptorOwner(descriptor, &owner, &defaulted));
    CVLKeySecurity module;
    PSID expected = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorOwner(module.GetSD(), &expected, &defaulted));
    EXPECT_TRUE(EqualSid(owner, expected));
    RegCloseKey(opened);

    RegCloseKey(Create("SOFTWARE\\Tree\\B"));
    RegCloseKey(Create("SOFTWARE\\Tree\\a\\deeper"));
    Outcome tree = Reg({"tree", "HKLM\\SOFTWARE\\Tree"});
    EXPECT_EQ(tree.out, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tree\n  a\n    deeper\n  B\n");
    json treeDocument = json::parse(Reg({"tree", "HKLM\\SOFTWARE\\Tree", "--json"}).out);
    ExpectDocumented(treeDocument, "korctl reg tree");
    json listDocument = json::parse(Reg({"list", key, "--json"}).out);
    ExpectDocumented(listDocument, "korctl reg list");
    EXPECT_EQ(listDocument["values"].size(), 7u);
    EXPECT_EQ(treeDocument["tree"]["subkeys"][0]["subkeys"][0]["name"], "deeper");

    Outcome list = Reg({"list", key, "-o", "name,type"});
    EXPECT_EQ(list.out,
              "NAME       TYPE\ntext       sz\npath       expand_sz\nlist       multi_sz\n"
              "count      dword\nbig        qword\nbytes      binary\n(default)  sz\n");

    EXPECT_EQ(Reg({"delete", key, "count"}).exit, 0);
    Outcome gone = Reg({"get", key, "count"});
    EXPECT_EQ(gone.exit, 1);
    EXPECT_EQ(gone.err,
              "korctl: reading value 'count' of HKEY_CURRENT_USER\\Software\\Test "
              "failed: not found (error 2)\n");

    Outcome hasSubkeys = Reg({"delete", "HKLM\\SOFTWARE\\Tree"});
    EXPECT_EQ(hasSubkeys.exit, 1);
    EXPECT_EQ(hasSubkeys.err,
              "korctl: HKEY_LOCAL_MACHINE\\SOFTWARE\\Tree has subkeys; --recurse "
              "deletes them too\n");
    Outcome unasked = Reg({"delete", "HKLM\\SOFTWARE\\Tree", "--recurse"});
    EXPECT_EQ(unasked.exit, 2);
    Outcome recursive = Reg({"delete", "HKLM\\SOFTWARE\\Tree", "--recurse", "--yes", "--json"});
    ASSERT_EQ(recursive.exit, 0) << recursive.err;
    json deleted = json::parse(recursive.out);
    ExpectDocumented(deleted, "korctl reg delete");
    EXPECT_EQ(deleted["deleted_keys"], 4);
    HKEY none = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree", 0, KEY_READ, &none),
              ERROR_FILE_NOT_FOUND);
}

TEST(KorctlReg, UsageErrors) {
    struct Case {
        std::vector<std::string> arguments;
        const char* error;
    };
    const Case cases[] = {
        {{"get", "HKXX\\a", "v"}, "korctl: 'HKXX' is no root key"},
        {{"get", "HKLM\\a\\\\b", "v"}, "has an empty key name in it"},
        {{"set", "HKLM\\a", "v", "--type", "dwrod", "--data", "1"}, "did you mean 'dword'?"},
        {{"set", "HKLM\\a", "v", "--type", "dword", "--data", "4294967296"},
         "korctl: dword '4294967296' is not a number from 0 to 4294967295\n"},
        {{"set", "HKLM\\a", "v", "--type", "binary", "--data", "0g"}, "not hexadecimal bytes"},
        {{"set", "HKLM\\a", "v"}, "takes one --data"},
        {{"delete", "HKLM"}, "a root key cannot be deleted"},
        {{"lst", "HKLM"}, "did you mean 'list'?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        Outcome outcome = Reg(c.arguments);
        EXPECT_EQ(outcome.exit, 2);
        EXPECT_NE(outcome.err.find(c.error), std::string::npos) << outcome.err;
        EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
    }
}

std::string ExportAll(const TempFolder& folder) {
    std::string file = folder.str() + "/all.reg";
    std::string text;
    for (const char* root : {"HKLM", "HKCU"}) {
        Outcome outcome = Reg({"export", root, file});
        EXPECT_EQ(outcome.exit, 0) << outcome.err;
        text += Slurp(file);
    }
    return text;
}

TEST(KorctlReg, AFileWithAFaultChangesNothing) {
    HKEY key = Create("SOFTWARE\\Kept");
    Set(key, "v", REG_SZ, std::string("old\0", 4));
    RegCloseKey(key);
    TempFolder folder;
    std::string before = ExportAll(folder);
    std::string file = folder.str() + "/bad.reg";
    std::ofstream(file) << "Windows Registry Editor Version 5.00\r\n\r\n"
                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kept]\r\n\"v\"=\"new\"\r\n\r\n"
                           "[HKEY_CURRENT_USER\\Fresh]\r\n\"a\"=dword:00000001\r\n"
                           "\"b\"=hex:01,02,\\\r\n  0x\r\n";
    Outcome outcome = Reg({"import", file});
    EXPECT_EQ(outcome.exit, 1);
    EXPECT_EQ(outcome.err, "korctl: " + file + ":8: '0x' is not a hexadecimal byte\n");
    EXPECT_TRUE(ExportAll(folder) == before);

    std::ofstream(file) << "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kept]\n\"v\"=\"new\"\n"
                           "[HKEY_NOWHERE\\x]\n";
    Outcome root = Reg({"import", file});
    EXPECT_EQ(root.exit, 1);
    EXPECT_EQ(root.err.rfind("korctl: " + file + ":4: 'HKEY_NOWHERE' is no root key", 0), 0u)
        << root.err;
    EXPECT_TRUE(ExportAll(folder) == before);
}

TEST(KorctlReg, AnImportThatFailsMidwayIsUndone) {
    // A value changed, a value deleted, a key deleted and a key made, before a key the
    // caller may not write below.
    HKEY kept = Create("SOFTWARE\\Kept");
    Set(kept, "v", REG_SZ, std::string("old\0", 4));
    Set(kept, "w", REG_DWORD, std::string("\7\0\0\0", 4));
    RegCloseKey(kept);
    RegCloseKey(Create("SOFTWARE\\T"));
    HKEY doomed = Create("SOFTWARE\\Doomed\\Child");
    Set(doomed, "x", REG_BINARY, "\x01\x02");
    RegCloseKey(doomed);
    // Everyone may read it (so the test can compare exports), no one write below it.
    HKEY locked = Create("SOFTWARE\\Locked");
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    ASSERT_TRUE(
        AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
    alignas(8) BYTE acl[64];
    ASSERT_TRUE(InitializeAcl(reinterpret_cast<PACL>(acl), sizeof acl, ACL_REVISION));
    ASSERT_TRUE(AddAccessAllowedAce(reinterpret_cast<PACL>(acl), ACL_REVISION, KEY_READ, everyone));
    SECURITY_DESCRIPTOR sd;
    ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, reinterpret_cast<PACL>(acl), FALSE));
    ASSERT_EQ(RegSetKeySecurity(locked, DACL_SECURITY_INFORMATION, &sd), ERROR_SUCCESS);
    RegCloseKey(locked);
    FreeSid(everyone);

    TempFolder folder;
    std::string before = ExportAll(folder);
    std::string file = folder.str() + "/midway.reg";
    std::ofstream(file) << "Windows Registry Editor Version 5.00\n\n"
                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kept]\n\"v\"=\"new\"\n\"w\"=-\n"
                           "\"added\"=\"x\"\n\n"
                           "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Doomed]\n\n"
                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Made\\Deep]\n@=\"y\"\n\n"
                           // Made, deleted with its parent, made again: all undone.
                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\T\\A\\B]\n"
                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\T\\A B]\n"
                           "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\T\\A]\n"
                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\T\\A\\B]\n\"v\"=\"1\"\n\n"
                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Locked\\Below]\n\"z\"=\"z\"\n";
    Outcome outcome = Reg({"import", file});
    EXPECT_EQ(outcome.exit, 1);
    EXPECT_EQ(outcome.err, "korctl: " + file +
                               ":19: creating HKEY_LOCAL_MACHINE\\SOFTWARE\\Locked\\Below failed: "
                               "access denied (error 5); nothing was changed\n");
    EXPECT_TRUE(ExportAll(folder) == before) << "the registry changed";
}

TEST(KorctlReg, ExportToAFileThatCannotBeWrittenFails) {
    RegCloseKey(Create("SOFTWARE\\K"));
    Outcome outcome = Reg({"export", "HKLM\\SOFTWARE\\K", "/nonexistent-folder/out.reg"});
    EXPECT_EQ(outcome.exit, 1);
    EXPECT_EQ(outcome.err,
              "korctl: writing /nonexistent-folder/out.reg failed: creating a temporary file "
              "beside it: No such file or directory\n");
    Outcome missing = Reg({"export", "HKLM\\SOFTWARE\\Nothing", "-"});
    EXPECT_EQ(missing.exit, 1);
    EXPECT_EQ(missing.err,
              "korctl: opening HKEY_LOCAL_MACHINE\\SOFTWARE\\Nothing failed: not "
              "found (error 2)\n");
}

// Each export writes a temporary of its own beside the file and renames it over the file:
// two at once both succeed and leave one whole export, never a mix or a truncated one.
TEST(KorctlReg, TwoExportsToOneFileAtOnceBothSucceedWithOneWholeFile) {
    MakeTree();  // with a value of 1 MiB, so that the two writes overlap
    TempFolder folder;
    const std::string reference = folder.str() + "/reference.reg";
    ASSERT_EQ(Reg({"export", "HKLM\\SOFTWARE\\Korvane", reference}).exit, 0);
    const std::string expected = Slurp(reference);
    const std::string file = folder.str() + "/shared.reg";
    for (int round = 0; round < 4; ++round) {
        Outcome outcomes[2];
        std::thread second([&] { outcomes[1] = Reg({"export", "HKLM\\SOFTWARE\\Korvane", file}); });
        outcomes[0] = Reg({"export", "HKLM\\SOFTWARE\\Korvane", file});
        second.join();
        for (const Outcome& outcome : outcomes) {
            EXPECT_EQ(outcome.exit, 0) << outcome.err;
        }
        EXPECT_TRUE(Slurp(file) == expected) << "round " << round << ": not one whole export";
    }
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"reference.reg", "shared.reg"}))
        << "a temporary file was left behind";
}

// Whoever may write the folder can plant a link at a name the export might use: the
// export's temporary is made anew (O_EXCL), so nothing planted is written through, and the
// file itself is replaced, not written through a link at its own name either.
TEST(KorctlReg, ExportWritesThroughNoPlantedLink) {
    RegCloseKey(Create("SOFTWARE\\K"));
    TempFolder folder;
    const std::string victim = folder.str() + "/victim";
    std::ofstream(victim) << "untouched";
    const std::string file = folder.str() + "/out.reg";
    // The temporary name of earlier releases, and a link at the file's own name.
    ASSERT_EQ(symlink(victim.c_str(), (file + ".korctl-tmp").c_str()), 0);
    ASSERT_EQ(symlink(victim.c_str(), file.c_str()), 0);
    Outcome outcome = Reg({"export", "HKLM\\SOFTWARE\\K", file});
    ASSERT_EQ(outcome.exit, 0) << outcome.err;
    EXPECT_EQ(Slurp(victim), "untouched");
    struct stat info {};
    ASSERT_EQ(lstat(file.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode)) << "the link at the file's name is replaced by the file";
    EXPECT_EQ(Slurp(file).rfind("\xFF\xFE", 0), 0u) << "the file holds the export";
    ASSERT_EQ(lstat((file + ".korctl-tmp").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the planted link is left alone";
}

// An import reads a regular file only, from the descriptor it opened without waiting: a
// FIFO with no writer or a folder is refused at once (standard input still reads a pipe).
TEST(KorctlReg, ImportRefusesWhatIsNotARegularFile) {
    TempFolder folder;
    const std::string fifo = folder.str() + "/fifo.reg";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& file : {fifo, folder.str()}) {
        Outcome outcome = Reg({"import", file});
        EXPECT_EQ(outcome.exit, 1);
        EXPECT_EQ(outcome.err, "korctl: cannot read " + file + ": it is not a regular file\n");
    }
}

}  // namespace
