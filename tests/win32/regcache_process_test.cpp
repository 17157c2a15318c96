// The read cache against other processes: what one writes or deletes, the other reads at
// once through the handles it keeps and through fresh opens; a writer killed at any point
// of its writes leaves the readers reading what the file holds; a descriptor another
// process changes holds for the next open here.
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "tests/support/child_process.h"
#include "win32/registry.h"

namespace {

const char kPath[] = "SOFTWARE\\Shared";

std::string prefix() {
    return std::getenv("KORDLLS_PREFIX");
}

HKEY createKey(const char* path) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    return key;
}

void setNumber(HKEY key, const char* name, DWORD value) {
    ASSERT_EQ(RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4),
              ERROR_SUCCESS);
}

// "<rc> <value>" as the helper prints a query.
std::string queried(HKEY key, const char* name) {
    DWORD value = 0;
    DWORD size = sizeof value;
    const LONG rc =
        RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    return std::to_string(rc) + " " + std::to_string(value);
}

// name through key, then through a fresh open of kPath, as the helper's "q" prints it.
std::string queriedTwice(HKEY key, const char* name) {
    HKEY fresh = nullptr;
    const LONG opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPath, 0, KEY_READ, &fresh);
    const std::string second =
        opened == ERROR_SUCCESS ? queried(fresh, name) : std::to_string(opened) + " 0";
    RegCloseKey(fresh);
    return queried(key, name) + " " + second;
}

// The helper in its "follow" mode, answering one command at a time.
class Follower {
public:
    Follower() : fifo_(prefix() + "/commands") {
        EXPECT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
        child_ = std::make_unique<ChildProcess>(REGISTRY_HELPER,
                                                std::vector<std::string>{"follow", kPath, fifo_});
        commands_ = std::fopen(fifo_.c_str(), "w");
        EXPECT_NE(commands_, nullptr);
    }
    ~Follower() {
        if (commands_ != nullptr) {
            std::fclose(commands_);
        }
    }
    std::string Ask(const std::string& command) {
        std::fprintf(commands_, "%s\n", command.c_str());
        std::fflush(commands_);
        std::string reply;
        EXPECT_TRUE(child_->line(&reply)) << "no answer to " << command;
        return reply;
    }

private:
    std::string fifo_;
    std::unique_ptr<ChildProcess> child_;
    FILE* commands_ = nullptr;
};

TEST(RegistryCacheProcesses, NoProcessEverReadsAnOldValue) {
    HKEY key = createKey(kPath);
    setNumber(key, "Forward", 0);
    Follower other;
    constexpr DWORD kRounds = 10000;
    for (DWORD n = 1; n <= kRounds; ++n) {
        const std::string number = std::to_string(n);
        if (n % 1000 == 0) {
            // The key goes: the other's handle to it is dead at once, a fresh open fails.
            RegCloseKey(key);
            ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, kPath), ERROR_SUCCESS);
            ASSERT_EQ(other.Ask("q Forward"), "1018 0 2 0") << n;
            ASSERT_EQ(other.Ask("w Back " + number), "1018") << n;
            key = createKey(kPath);
            ASSERT_EQ(other.Ask("reopen"), "0") << n;
        }
        if (n % 100 == 50) {
            ASSERT_EQ(RegDeleteValueA(key, "Forward"), ERROR_SUCCESS);
            ASSERT_EQ(other.Ask("q Forward"), "2 0 2 0") << n;
        }
        // This process writes, the other reads what it read before through its handle.
        setNumber(key, "Forward", n);
        ASSERT_EQ(other.Ask("q Forward"), "0 " + number + " 0 " + number) << n;
        // The other writes, this process reads: twice, the second from what it kept.
        ASSERT_EQ(other.Ask("w Back " + number), "0") << n;
        ASSERT_EQ(queriedTwice(key, "Back"), "0 " + number + " 0 " + number) << n;
        ASSERT_EQ(queriedTwice(key, "Back"), "0 " + number + " 0 " + number) << n;
        if (n % 100 == 75) {
            ASSERT_EQ(other.Ask("d Back"), "0") << n;
            ASSERT_EQ(queriedTwice(key, "Back"), "2 0 2 0") << n;
        }
    }
    RegCloseKey(key);
}

TEST(RegistryCacheProcesses, WhatIsReadWhileAnotherProcessWritesIsNotKept) {
    HKEY key = createKey(kPath);
    setNumber(key, "Value", 1);
    ASSERT_EQ(queriedTwice(key, "Value"), "0 1 0 1");
    const std::string go = prefix() + "/go";
    ASSERT_EQ(mkfifo(go.c_str(), 0600), 0);
    ChildProcess writer(REGISTRY_HELPER, {"held", kPath, "Value", "2", go});
    std::string text;
    ASSERT_TRUE(writer.line(&text));
    ASSERT_EQ(text, "writing");
    // Read while the write is under way: the old value, which must not outlive the commit.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(queriedTwice(key, "Value"), "0 1 0 1");
    }
    std::ofstream(go) << "go\n";
    ASSERT_TRUE(writer.line(&text));
    ASSERT_EQ(text, "0");
    EXPECT_EQ(queriedTwice(key, "Value"), "0 2 0 2");
    RegCloseKey(key);
}

// What registry.db holds for the value name of kPath, read by SQLite itself, as queried()
// prints it.
std::string inTheFile(const char* name) {
    sqlite3* db = nullptr;
    EXPECT_EQ(
        sqlite3_open_v2((prefix() + "/registry.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
        SQLITE_OK);
    sqlite3_stmt* select = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT data FROM vals WHERE uname = ?1 AND key = (SELECT id "
                                 "FROM keys WHERE uname = 'SHARED')",
                                 -1, &select, nullptr),
              SQLITE_OK);
    std::string upper(name);
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    sqlite3_bind_text(select, 1, upper.c_str(), -1, SQLITE_TRANSIENT);
    std::string result = std::to_string(ERROR_FILE_NOT_FOUND) + " 0";
    if (sqlite3_step(select) == SQLITE_ROW && sqlite3_column_bytes(select, 0) == 4) {
        DWORD value = 0;
        std::memcpy(&value, sqlite3_column_blob(select, 0), 4);
        result = "0 " + std::to_string(value);
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    return result;
}

TEST(RegistryCacheProcesses, AWriterKilledAnywhereLeavesReadersReadingTheFile) {
    HKEY key = createKey(kPath);
    std::mt19937 random(20261224);
    int atSettle = 0;
    for (int round = 0; round < 20; ++round) {
        // Kept here before the writer runs.
        for (const char* name : {"Crash", "Other"}) {
            ASSERT_EQ(queried(key, name), inTheFile(name)) << "round " << round;
        }
        ChildProcess writer(REGISTRY_HELPER, {"crash", kPath, std::to_string(random())});
        std::string text;
        while (writer.line(&text)) {
            ASSERT_EQ(text.rfind("error", 0), std::string::npos) << text;
            atSettle += text == "at settle" ? 1 : 0;
        }
        const int status = writer.wait();
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        for (const char* name : {"Crash", "Other"}) {
            const std::string file = inTheFile(name);
            EXPECT_EQ(queried(key, name), file) << name << ", round " << round;
            EXPECT_EQ(queriedTwice(key, name), file + " " + file) << name << ", round " << round;
        }
        // The next writer needs no repair: this process writes and reads back at once.
        setNumber(key, "Crash", static_cast<DWORD>(1000000 + round));
        EXPECT_EQ(queried(key, "Crash"), "0 " + std::to_string(1000000 + round));
        EXPECT_EQ(inTheFile("Crash"), "0 " + std::to_string(1000000 + round));
    }
    EXPECT_GT(atSettle, 0) << "no round was killed between its commit and its settle";
    EXPECT_LT(atSettle, 20) << "no round was killed in its writes";
    RegCloseKey(key);
}

TEST(RegistryCacheProcesses, ADescriptorAnotherProcessChangesHoldsForTheNextOpen) {
    RegCloseKey(createKey(kPath));
    const auto openFor = [](REGSAM rights) {
        HKEY key = nullptr;
        const LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPath, 0, rights, &key);
        RegCloseKey(key);
        return rc;
    };
    ASSERT_EQ(openFor(KEY_SET_VALUE), ERROR_SUCCESS);  // its descriptor now kept here
    const auto change = [](const char* who) {
        ChildProcess child(REGISTRY_HELPER, {"readable", kPath, who});
        std::string text;
        EXPECT_TRUE(child.line(&text));
        EXPECT_EQ(text, "0");
    };
    change("readers");
    EXPECT_EQ(openFor(KEY_SET_VALUE), ERROR_ACCESS_DENIED);
    EXPECT_EQ(openFor(KEY_READ), ERROR_SUCCESS);
    change("everyone");
    EXPECT_EQ(openFor(KEY_SET_VALUE), ERROR_SUCCESS);
}

}  // namespace
