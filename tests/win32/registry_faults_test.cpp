// The registry when its database fails below it: a write, a sync or an open that fails
// in the middle of a call, and SQLite out of memory. Each failing call reports its code,
// the process goes on, what was acknowledged before stays as it was, and the next call
// works again.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>

#include "tests/support/case_name.h"
#include "win32/faults.h"
#include "win32/registry.h"

namespace {

const char kBase[] = "SOFTWARE\\FaultTest";

// The value "v" of kBase as another connection reads it from the file.
std::string storedValue() {
    const std::string file = std::string(std::getenv("KORDLLS_PREFIX")) + "/registry.db";
    sqlite3* db = nullptr;
    std::string value = "<unreadable>";
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT v.data FROM vals v JOIN keys k ON k.id = v.key "
                           "WHERE k.uname = 'FAULTTEST' AND v.uname = 'V'",
                           -1, &select, nullptr);
        const int rc = sqlite3_step(select);
        value = rc == SQLITE_ROW
                    ? std::string(static_cast<const char*>(sqlite3_column_blob(select, 0)),
                                  static_cast<size_t>(sqlite3_column_bytes(select, 0)))
                : rc == SQLITE_DONE ? "<none>"
                                    : "<unreadable>";
        sqlite3_finalize(select);
    }
    sqlite3_close(db);
    return value;
}

LONG setValue(HKEY key, const std::string& text) {
    return RegSetValueExA(key, "v", 0, REG_BINARY, reinterpret_cast<const BYTE*>(text.data()),
                          static_cast<DWORD>(text.size()));
}

std::string readValue(HKEY key) {
    char data[16] = {};
    DWORD size = sizeof data;
    const LONG rc =
        RegQueryValueExA(key, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
    return rc == ERROR_SUCCESS ? std::string(data, size) : "<error " + std::to_string(rc) + ">";
}

bool keyExists(const char* path) {
    HKEY key = nullptr;
    const LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key);
    EXPECT_TRUE(rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) << rc;
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

struct Fault {
    const char* what;
    std::function<void(HKEY)> before;  // what runs before the fault is set
    const char* row;                   // the system call that fails
    unsigned after;                    // calls of it that succeed first
    int error;
    std::function<LONG(HKEY)> call;
    LONG expected;
    const char* valueAfter;  // what "v" holds afterwards, on the file and through the key
};

// Each case in a process of its own, from the same starting point: "v" holds "old" and is
// on the disk.
class RegistryFaults : public ::testing::TestWithParam<Fault> {};

TEST_P(RegistryFaults, FailTheCallAndKeepWhatWasThere) {
    const Fault& fault = GetParam();
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kBase, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(setValue(key, "old"), ERROR_SUCCESS);
    ASSERT_EQ(RegFlushKey(key), ERROR_SUCCESS);
    fault.before(key);

    KorFailCalls(fault.row, fault.after, 1, fault.error);
    EXPECT_EQ(fault.call(key), fault.expected);
    KorFailCalls(fault.row, 0, 0, 0);

    EXPECT_EQ(storedValue(), fault.valueAfter);
    EXPECT_EQ(readValue(key), fault.valueAfter);
    // Nothing is left half done or locked: the same work goes through now.
    EXPECT_EQ(fault.call(key), ERROR_SUCCESS);
    EXPECT_EQ(RegFlushKey(key), ERROR_SUCCESS);
    RegCloseKey(key);
}

LONG createLevels(HKEY) {
    HKEY made = nullptr;
    const LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\FaultTest\\A\\B\\C", 0, nullptr,
                                    0, KEY_ALL_ACCESS, nullptr, &made, nullptr);
    RegCloseKey(made);
    // A create is one transaction: all of its levels or none.
    EXPECT_EQ(keyExists("SOFTWARE\\FaultTest\\A"), rc == ERROR_SUCCESS);
    return rc;
}

void nothing(HKEY) {}

void setNew(HKEY key) {
    EXPECT_EQ(setValue(key, "new"), ERROR_SUCCESS);
}

LONG setNewValue(HKEY key) {
    return setValue(key, "new");
}

const Fault kFaults[] = {
    {"the first write of a value's commit", nothing, "pwrite", 0, EIO, setNewValue,
     ERROR_REGISTRY_IO_FAILED, "old"},
    {"a later write of a value's commit", nothing, "pwrite", 1, EIO, setNewValue,
     ERROR_REGISTRY_IO_FAILED, "old"},
    {"a full disk in a value's commit", nothing, "pwrite", 0, ENOSPC, setNewValue,
     ERROR_REGISTRY_IO_FAILED, "old"},
    // The first commit after a flush starts the log afresh, and syncs its header.
    {"the sync of the first commit after a flush", nothing, "fsync", 0, EIO, setNewValue,
     ERROR_REGISTRY_IO_FAILED, "old"},
    {"the first write of a create's transaction", nothing, "pwrite", 0, EIO, createLevels,
     ERROR_REGISTRY_IO_FAILED, "old"},
    {"a later write of a create's transaction", nothing, "pwrite", 2, EIO, createLevels,
     ERROR_REGISTRY_IO_FAILED, "old"},
    // A flush that fails keeps what was acknowledged before it.
    {"the first sync of a flush", setNew, "fsync", 0, EIO, RegFlushKey, ERROR_REGISTRY_IO_FAILED,
     "new"},
    {"a later sync of a flush", setNew, "fsync", 1, EIO, RegFlushKey, ERROR_REGISTRY_IO_FAILED,
     "new"},
    {"a write of a flush", setNew, "pwrite", 0, EIO, RegFlushKey, ERROR_REGISTRY_IO_FAILED, "new"},
};

void PrintTo(const Fault& fault, std::ostream* os) {
    *os << fault.what;
}

INSTANTIATE_TEST_SUITE_P(Store, RegistryFaults, ::testing::ValuesIn(kFaults), CaseName<Fault>);

// The store that cannot be opened says why, and is opened by the next call that can.
TEST(RegistryFaultsAtOpen, EachFailureGivesItsCodeAndTheNextCallOpens) {
    struct Case {
        const char* what;
        const char* row;
        unsigned after;
        int error;
        LONG expected;
    };
    const Case cases[] = {
        {"the database file may not be made", "open", 0, EACCES, ERROR_ACCESS_DENIED},
        {"the prefix is not there", "open", 0, ENOENT, ERROR_PATH_NOT_FOUND},
        {"SQLite cannot open the file", "open", 1, EIO, ERROR_REGISTRY_IO_FAILED},
        {"the database cannot be read", "pread", 0, EIO, ERROR_REGISTRY_IO_FAILED},
        {"the new tables cannot be written", "pwrite", 0, EIO, ERROR_REGISTRY_IO_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KorFailCalls(c.row, c.after, 1, c.error);
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &key), c.expected);
        KorFailCalls(c.row, 0, 0, 0);
    }
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
}

// SQLite refusing memory makes the statement that needs it fail with 14: a statement
// that cannot be prepared no longer stops the process.
TEST(RegistryFaultsOfMemory, AStatementWithoutMemoryGives14AndIsPreparedLater) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kBase, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(setValue(key, "old"), ERROR_SUCCESS);
    if (sqlite3_hard_heap_limit64(-1) < 0 || sqlite3_memory_used() == 0) {
        GTEST_SKIP() << "this SQLite does not count its memory";
    }
    // Nothing more than SQLite holds now: RegQueryInfoKeyA's statements, never run before,
    // cannot be prepared.
    sqlite3_hard_heap_limit64(sqlite3_memory_used());
    DWORD values = 0;
    const LONG starved = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          &values, nullptr, nullptr, nullptr, nullptr);
    sqlite3_hard_heap_limit64(0);
    EXPECT_EQ(starved, ERROR_OUTOFMEMORY);
    EXPECT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                               nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(values, 1u);
    EXPECT_EQ(readValue(key), "old");
    RegCloseKey(key);
}

}  // namespace
