// The registry shared by processes: what one writes another reads, writers at once lose
// nothing, a writer killed at any moment loses nothing it reported, and the access check
// holds against a process of another user.
#include <gtest/gtest.h>

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "win32/registry.h"
#include "win32/security.h"

namespace {

// The registry's helper process.
class Child : public ChildProcess {
public:
    explicit Child(const std::vector<std::string>& args, uid_t uid = 0,
                   const std::string& program = REGISTRY_HELPER)
        : ChildProcess(program, args, uid) {}
};

std::string prefix() {
    return std::getenv("KORDLLS_PREFIX");
}

DWORD readNumber(HKEY key, const std::string& name, LONG* rc) {
    BYTE data[512] = {};
    DWORD size = sizeof data;
    *rc = RegQueryValueExA(key, name.c_str(), nullptr, nullptr, data, &size);
    DWORD value = 0;
    std::memcpy(&value, data, sizeof value);
    return value;
}

HKEY openKey(const char* path) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    return key;
}

TEST(RegistryProcesses, WhatOneProcessWritesAnotherReads) {
    {
        Child writer({"write", "SOFTWARE\\Shared", "n", "5", "3"});
        std::string text;
        std::vector<std::string> lines;
        while (writer.line(&text)) {
            lines.push_back(text);
        }
        EXPECT_EQ(lines, (std::vector<std::string>{"5", "6", "7"}));
        EXPECT_EQ(writer.wait(), 0);
    }
    HKEY key = openKey("SOFTWARE\\Shared");
    LONG rc;
    EXPECT_EQ(readNumber(key, "N6", &rc), 6u);
    EXPECT_EQ(rc, ERROR_SUCCESS);
    const DWORD mine = 42;
    ASSERT_EQ(RegSetValueExA(key, "Mine", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&mine), 4),
              ERROR_SUCCESS);
    RegCloseKey(key);
    Child reader({"read", "SOFTWARE\\Shared", "mine"});
    std::string text;
    ASSERT_TRUE(reader.line(&text));
    EXPECT_EQ(text, "42");
}

TEST(RegistryProcesses, WritersAtOnceLoseNothing) {
    constexpr int kEach = 300;
    HKEY key = openKey("SOFTWARE\\Busy");
    {
        Child a({"write", "SOFTWARE\\Busy", "a", "0", std::to_string(kEach)});
        Child b({"write", "SOFTWARE\\Busy", "b", "0", std::to_string(kEach)});
        Child c({"same", "SOFTWARE\\Busy", "same", "1", std::to_string(kEach)});
        Child d({"same", "SOFTWARE\\Busy", "same", "2", std::to_string(kEach)});
        // This process writes too, from two threads.
        auto writeMine = [&](const char* prefixName) {
            for (DWORD i = 0; i < kEach; ++i) {
                const std::string name = prefixName + std::to_string(i);
                EXPECT_EQ(RegSetValueExA(key, name.c_str(), 0, REG_DWORD,
                                         reinterpret_cast<const BYTE*>(&i), 4),
                          ERROR_SUCCESS);
            }
        };
        std::thread t1(writeMine, "t");
        std::thread t2(writeMine, "u");
        t1.join();
        t2.join();
        for (Child* child : {&a, &b, &c, &d}) {
            std::string text, last;
            while (child->line(&text)) {
                last = text;
            }
            EXPECT_EQ(last.rfind("error", 0), std::string::npos) << last;
            EXPECT_EQ(child->wait(), 0);
        }
    }
    for (const char* name : {"a", "b", "t", "u"}) {
        for (DWORD i = 0; i < kEach; ++i) {
            LONG rc;
            EXPECT_EQ(readNumber(key, name + std::to_string(i), &rc), i);
            ASSERT_EQ(rc, ERROR_SUCCESS) << name << i;
        }
    }
    LONG rc;
    const DWORD last = readNumber(key, "same", &rc);
    EXPECT_TRUE(last == 1000000 + kEach - 1 || last == 2000000 + kEach - 1) << last;
    RegCloseKey(key);
}

// The writer only rewrites a value in place, so every listing must be whole (no row skipped
// or repeated) while the rows read ahead go stale under it, and a row read again is never
// older than what a query read before it.
TEST(RegistryProcesses, ListingsWhileAnotherProcessRewritesAValueAreWholeAndNeverOld) {
    const char kPath[] = "SOFTWARE\\Listed";
    HKEY key = openKey(kPath);
    std::vector<std::string> names{"same"};
    const DWORD zero = 0;
    ASSERT_EQ(RegSetValueExA(key, "same", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), 4),
              ERROR_SUCCESS);
    for (DWORD i = 0; i < 300; ++i) {
        names.push_back("v" + std::to_string(i));
        ASSERT_EQ(RegSetValueExA(key, names.back().c_str(), 0, REG_DWORD,
                                 reinterpret_cast<const BYTE*>(&i), 4),
                  ERROR_SUCCESS);
    }
    std::vector<std::string> subkeys;
    for (int i = 0; i < 300; ++i) {
        subkeys.push_back("k" + std::to_string(1000 + i));  // their order is the order made
        RegCloseKey(openKey((std::string(kPath) + "\\" + subkeys.back()).c_str()));
    }
    char name[64];
    DWORD value = 0;
    const auto valueAt = [&](DWORD index) {
        DWORD length = sizeof name;
        DWORD size = sizeof value;
        return RegEnumValueA(key, index, name, &length, nullptr, nullptr,
                             reinterpret_cast<BYTE*>(&value), &size);
    };
    Child writer({"same", kPath, "same", "1", "3000"});
    std::set<DWORD> seen;
    pollfd finished{writer.fd(), POLLIN, 0};
    // Until the writer is done, and at most 20,000 rounds.
    for (int round = 0; round < 20000 && poll(&finished, 1, 0) == 0; ++round) {
        std::vector<std::string> listed;
        LONG rc = ERROR_SUCCESS;
        for (DWORD i = 0; (rc = valueAt(i)) == ERROR_SUCCESS; ++i) {
            listed.push_back(name);
        }
        ASSERT_EQ(rc, ERROR_NO_MORE_ITEMS);
        ASSERT_EQ(listed, names) << "round " << round;
        listed.clear();
        for (DWORD i = 0; RegEnumKeyA(key, i, name, sizeof name) == ERROR_SUCCESS; ++i) {
            listed.push_back(name);
        }
        ASSERT_EQ(listed, subkeys) << "round " << round;
        for (int again = 0; again < 10; ++again) {
            const DWORD before = readNumber(key, "same", &rc);
            ASSERT_EQ(valueAt(0), ERROR_SUCCESS);
            const DWORD listedValue = value;
            const DWORD after = readNumber(key, "same", &rc);
            EXPECT_LE(before, listedValue) << "the listing gave an older value than a query";
            EXPECT_LE(listedValue, after);
            seen.insert(listedValue);
        }
    }
    EXPECT_GE(seen.size(), 2u) << "nothing was read while the writer wrote";
    std::string text;
    ASSERT_TRUE(writer.line(&text));
    EXPECT_EQ(text, "done");
    EXPECT_EQ(writer.wait(), 0);
    RegCloseKey(key);
}

TEST(RegistryProcesses, KilledWriterLosesNothingItReported) {
    std::mt19937 random(12345);
    std::set<DWORD> reported;
    DWORD next = 0;
    for (int round = 0; round < 20; ++round) {
        Child writer({"write", "SOFTWARE\\Durable", "v", std::to_string(next), "0"});
        const auto deadline =
            std::chrono::steady_clock::now() +
            std::chrono::milliseconds(std::uniform_int_distribution<>(5, 60)(random));
        std::string text;
        while (std::chrono::steady_clock::now() < deadline && writer.line(&text)) {
            ASSERT_EQ(text.rfind("error", 0), std::string::npos) << text;
            reported.insert(static_cast<DWORD>(std::stoul(text)));
            next = static_cast<DWORD>(std::stoul(text)) + 1;
        }
        writer.killNow();
        // Lines already in the pipe were acknowledged writes too.
        while (writer.line(&text)) {
            if (text.rfind("error", 0) != 0 && !text.empty()) {
                reported.insert(static_cast<DWORD>(std::stoul(text)));
                next = static_cast<DWORD>(std::stoul(text)) + 1;
            }
        }
        writer.wait();
        next += 1000;  // never rewrite a value a killed writer may have been writing
    }
    ASSERT_GT(reported.size(), 20u);

    sqlite3* db = nullptr;
    ASSERT_EQ(
        sqlite3_open_v2((prefix() + "/registry.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
        SQLITE_OK);
    sqlite3_stmt* check = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
    sqlite3_finalize(check);
    sqlite3_close(db);

    HKEY key = openKey("SOFTWARE\\Durable");
    for (DWORD i : reported) {
        LONG rc;
        EXPECT_EQ(readNumber(key, "v" + std::to_string(i), &rc), i);
        ASSERT_EQ(rc, ERROR_SUCCESS) << i;
    }
    RegCloseKey(key);
}

// A key readable and writable only by Administrators, owned by them, as the module makes.
void createAdministratorsOnlyKey(const char* path) {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID admins = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, 32, 544, 0, 0, 0, 0, 0, 0, &admins));
    alignas(8) BYTE block[1024];
    auto* acl = reinterpret_cast<PACL>(block);
    ASSERT_TRUE(InitializeAcl(acl, sizeof block, ACL_REVISION));
    ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, KEY_ALL_ACCESS, admins));
    SECURITY_DESCRIPTOR sd;
    ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE));
    ASSERT_TRUE(SetSecurityDescriptorOwner(&sd, admins, FALSE));
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), &sd, TRUE};
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, &attributes,
                              &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    FreeSid(admins);
}

TEST(RegistryProcesses, AnotherUserIsHeldToTheKeysDescriptor) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a process under another uid";
    }
    // Made first, so that SOFTWARE takes the roots' list (everyone, all access) and the
    // key inherits it; every key a create makes carries the descriptor it was given.
    RegCloseKey(openKey("SOFTWARE\\OpenKey"));
    createAdministratorsOnlyKey("SOFTWARE\\ModuleKey");
    // A shared prefix is root's and only root writes it: the other user may read the
    // store, and is still held to each key's descriptor.
    const std::string folder = prefix();
    ASSERT_EQ(chmod(folder.substr(0, folder.rfind('/')).c_str(), 0711), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    for (const char* file : {"/registry.db", "/registry.db-wal", "/registry.db-shm"}) {
        ASSERT_EQ(chmod((folder + file).c_str(), 0644), 0) << file;
    }
    // The build tree may lie where the other user cannot reach (under /root, say): the
    // helper, which carries the layer with it, runs from beside the prefix.
    const std::string helper = folder.substr(0, folder.rfind('/')) + "/registry_helper";
    std::filesystem::copy_file(REGISTRY_HELPER, helper);
    ASSERT_EQ(chmod(helper.c_str(), 0755), 0);
    constexpr uid_t kNobody = 65534;
    for (const auto& [path, expected] : std::vector<std::pair<const char*, const char*>>{
             {"SOFTWARE\\ModuleKey", "5 5"}, {"SOFTWARE\\OpenKey", "0 5"}}) {
        Child child({"readonly", path}, kNobody, helper);
        std::string text;
        ASSERT_TRUE(child.line(&text)) << "the helper did not run as uid " << kNobody;
        EXPECT_EQ(text, expected) << path;
    }
}

}  // namespace
