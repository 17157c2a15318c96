// The registry when its database fails below it: a write, a sync or an open that fails
// in the middle of a call, and SQLite out of memory. Each failing call reports its code,
// the process goes on, what was acknowledged before stays as it was, and the next call
// works again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <ostream>
#include <random>
#include <string>

#include "tests/support/case_name.h"
#include "tests/support/debug_capture.h"
#include "win32/core/system_calls.h"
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

// Runs body in a child process, so that it opens a store of its own from the file as it
// is; the child's failures are its exit status.
void inFreshProcess(const std::function<void()>& body) {
    const pid_t child = fork();
    if (child == 0) {
        body();
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "see the child's output";
}

// A key of ten values written by another process and put wholly into the database file,
// so that this process opens the store afresh and reads the file alone.
void writeTenValuesElsewhere() {
    const pid_t child = fork();
    if (child == 0) {
        HKEY key = nullptr;
        bool ok = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kBase, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr) == ERROR_SUCCESS;
        for (int i = 0; ok && i < 10; ++i) {
            const std::string name = "v" + std::to_string(i);
            ok = RegSetValueExA(key, name.c_str(), 0, REG_SZ,
                                reinterpret_cast<const BYTE*>(name.c_str()), 3) == ERROR_SUCCESS;
        }
        _exit(ok && RegFlushKey(key) == ERROR_SUCCESS ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Empties the log into the file and overwrites the page that holds the values' table.
void overwriteValuesPage() {
    const std::string file = std::string(std::getenv("KORDLLS_PREFIX")) + "/registry.db";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_stmt* select = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT rootpage, (SELECT page_size FROM pragma_page_size) "
                                 "FROM sqlite_master WHERE name = 'vals'",
                                 -1, &select, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(select), SQLITE_ROW);
    const int64_t page = sqlite3_column_int64(select, 0);
    const int64_t pageSize = sqlite3_column_int64(select, 1);
    sqlite3_finalize(select);
    ASSERT_EQ(sqlite3_close(db), SQLITE_OK);

    std::string noise(static_cast<size_t>(pageSize), '\0');
    std::mt19937 random(12);
    for (char& c : noise) {
        c = static_cast<char>(random());
    }
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp((page - 1) * pageSize);
    out.write(noise.data(), static_cast<std::streamsize>(noise.size()));
    ASSERT_TRUE(out.good());
}

struct Damage {
    const char* what;
    bool overwritePage;    // a page of the values overwritten before the store opens
    const char* faultRow;  // or this system call failing from when the key is open
    int error;
    LONG expected;
};

// A read that SQLite cannot finish is that failure, never "no values" or "no such value".
TEST(RegistryDamage, ReadsOfADamagedOrUnreadableStoreGiveTheFailure) {
    const Damage cases[] = {
        {"a page of the values overwritten", true, nullptr, 0, ERROR_REGISTRY_CORRUPT},
        // SQLite takes a medium's read error for a damaged file system.
        {"the medium fails a read", false, "pread", EIO, ERROR_REGISTRY_CORRUPT},
        {"a read fails otherwise", false, "pread", EOVERFLOW, ERROR_REGISTRY_IO_FAILED},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.what);
        inFreshProcess([&c, index = &c - cases] {
            // Each case on a fresh prefix and store.
            const std::string prefix =
                std::string(std::getenv("KORDLLS_PREFIX")) + "-" + std::to_string(index);
            setenv("KORDLLS_PREFIX", prefix.c_str(), 1);
            writeTenValuesElsewhere();
            if (c.overwritePage) {
                overwriteValuesPage();
            }
            HKEY key = nullptr;
            EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kBase, 0, KEY_READ, &key), ERROR_SUCCESS);
            if (c.faultRow != nullptr) {
                KorFailCalls(c.faultRow, 0, 1000000, c.error);
            }
            DWORD values = 99;
            EXPECT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       &values, nullptr, nullptr, nullptr, nullptr),
                      c.expected);
            char data[8] = {};
            DWORD size = sizeof data;
            EXPECT_EQ(
                RegQueryValueExA(key, "v3", nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size),
                c.expected);
            char name[8] = {};
            DWORD length = sizeof name;
            EXPECT_EQ(RegEnumValueA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
                      c.expected);
            if (c.faultRow != nullptr) {
                KorFailCalls(c.faultRow, 0, 0, 0);
            }
            RegCloseKey(key);
        });
    }
}

// The file's stamp as SQLite reads it: application id and version.
std::pair<int64_t, int64_t> stampOf(const std::string& file) {
    sqlite3* db = nullptr;
    std::pair<int64_t, int64_t> stamp{-1, -1};
    sqlite3_stmt* select = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db,
                           "SELECT (SELECT application_id FROM pragma_application_id), "
                           "(SELECT user_version FROM pragma_user_version)",
                           -1, &select, nullptr) == SQLITE_OK &&
        sqlite3_step(select) == SQLITE_ROW) {
        stamp = {sqlite3_column_int64(select, 0), sqlite3_column_int64(select, 1)};
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    return stamp;
}

// A database file laid in the prefix before the registry first opens it.
struct Foreign {
    const char* what;
    const char* sql;    // run on a new database; nullptr leaves the file as bytes
    const char* bytes;  // the file's bytes when sql is nullptr
    LONG expected;
};

TEST(RegistrySchema, ADatabaseThisLayerDidNotMakeIsRefusedWith1015) {
    const Foreign cases[] = {
        {"an empty file", nullptr, "", ERROR_SUCCESS},
        {"an unstamped file of the registry's own tables",
         "CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL, "
         "name TEXT NOT NULL, uname TEXT NOT NULL, class TEXT NOT NULL DEFAULT '', sd BLOB NOT "
         "NULL, written INTEGER NOT NULL, gen INTEGER NOT NULL DEFAULT 0, UNIQUE(parent, uname));",
         nullptr, ERROR_SUCCESS},
        {"another program's tables", "CREATE TABLE settings(name TEXT, value TEXT);", nullptr,
         ERROR_REGISTRY_CORRUPT},
        {"another program's stamp", "PRAGMA application_id = 7;", nullptr, ERROR_REGISTRY_CORRUPT},
        {"a newer version", "PRAGMA application_id = 0x4B4F5247; PRAGMA user_version = 2;", nullptr,
         ERROR_REGISTRY_CORRUPT},
        {"an older version", "PRAGMA application_id = 0x4B4F5247; PRAGMA user_version = 0;",
         nullptr, ERROR_REGISTRY_CORRUPT},
        {"not a database", nullptr,
         "this is a text file, not a database at all, and is long "
         "enough to have a header's worth of bytes in it........",
         ERROR_REGISTRY_CORRUPT},
    };
    for (const Foreign& c : cases) {
        SCOPED_TRACE(c.what);
        inFreshProcess([&c, index = &c - cases] {
            const std::string prefix =
                std::string(std::getenv("KORDLLS_PREFIX")) + "-stamp" + std::to_string(index);
            setenv("KORDLLS_PREFIX", prefix.c_str(), 1);
            ASSERT_EQ(mkdir(prefix.c_str(), 0700), 0);
            const std::string file = prefix + "/registry.db";
            if (c.sql != nullptr) {
                sqlite3* db = nullptr;
                ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
                ASSERT_EQ(sqlite3_exec(db, c.sql, nullptr, nullptr, nullptr), SQLITE_OK);
                ASSERT_EQ(sqlite3_close(db), SQLITE_OK);
            } else {
                std::ofstream(file, std::ios::binary) << c.bytes;
            }
            const auto before = stampOf(file);
            DebugCapture debug;
            for (int call = 0; call < 2; ++call) {
                HKEY key = nullptr;
                EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &key),
                          c.expected);
                RegCloseKey(key);
            }
            size_t naming = 0;
            for (const std::string& text : debug.texts()) {
                naming += text.find(file) != std::string::npos ? 1u : 0u;
            }
            if (c.expected == ERROR_SUCCESS) {
                EXPECT_EQ(stampOf(file), std::make_pair(int64_t{0x4B4F5247}, int64_t{1}));
                EXPECT_EQ(naming, 0u);
            } else {
                EXPECT_EQ(stampOf(file), before) << "a refused file is never written to";
                EXPECT_EQ(naming, 1u);
            }
        });
    }
}

// A file where the store keeps its database and change counters, or SQLite its log and
// shared memory, that is not the prefix owner's own regular file.
struct Untrusted {
    const char* what;
    const char* name;  // in the prefix
    std::function<void(const std::string& path, const std::string& elsewhere)> lay;
    bool asRoot;
};

TEST(RegistryFiles, AFileOfTheStoreThatIsNotTheOwnersOwnGives5) {
    const auto link = [](const std::string& path, const std::string& elsewhere) {
        ASSERT_EQ(symlink(elsewhere.c_str(), path.c_str()), 0);
    };
    const Untrusted cases[] = {
        {"the database is a link", "registry.db", link, false},
        {"the log is a link", "registry.db-wal", link, false},
        {"the shared memory is a link", "registry.db-shm", link, false},
        {"the change counters are a link", "registry.db-changes", link, false},
        {"the database is a folder", "registry.db",
         [](const std::string& path, const std::string&) {
             ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
         },
         false},
        {"the database is another user's", "registry.db",
         [](const std::string& path, const std::string&) {
             std::ofstream(path).close();
             ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
         },
         true},
    };
    for (const Untrusted& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.asRoot && geteuid() != 0) {
            std::cout << "skipped without root: " << c.what << "\n";
            continue;
        }
        inFreshProcess([&c, index = &c - cases] {
            const std::string prefix =
                std::string(std::getenv("KORDLLS_PREFIX")) + "-files" + std::to_string(index);
            setenv("KORDLLS_PREFIX", prefix.c_str(), 1);
            ASSERT_EQ(mkdir(prefix.c_str(), 0700), 0);
            const std::string elsewhere = prefix + "-elsewhere";
            std::ofstream(elsewhere).close();
            const std::string path = prefix + "/" + c.name;
            c.lay(path, elsewhere);
            DebugCapture debug;
            for (int call = 0; call < 2; ++call) {
                HKEY key = nullptr;
                EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &key),
                          ERROR_ACCESS_DENIED);
            }
            const std::vector<std::string> texts = debug.texts();
            ASSERT_EQ(texts.size(), 1u);
            EXPECT_NE(texts[0].find(path), std::string::npos) << texts[0];
            struct stat target {};
            ASSERT_EQ(stat(elsewhere.c_str(), &target), 0);
            EXPECT_EQ(target.st_size, 0) << "nothing was written through the link";
        });
    }
}

// The last connection to close takes the log and shared memory with it.
void removeLogAndSharedMemory(const std::string& prefix) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open((prefix + "/registry.db").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "SELECT count(*) FROM keys", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_close(db), SQLITE_OK);
    EXPECT_NE(access((prefix + "/registry.db-shm").c_str(), F_OK), 0);
}

// The ten values of writeTenValuesElsewhere read from a read-only medium; writes refused
// with 19. The key's descriptor grants writing: what refuses it is the medium.
void expectReadsServedAndWritesRefusedWith19() {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kBase, 0, KEY_READ | KEY_SET_VALUE, &key),
              ERROR_SUCCESS);
    DWORD values = 0;
    EXPECT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                               nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(values, 10u);
    char data[8] = {};
    DWORD size = sizeof data;
    EXPECT_EQ(RegQueryValueExA(key, "v7", nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(data, "v7");
    EXPECT_EQ(RegSetValueExA(key, "v7", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2),
              ERROR_WRITE_PROTECT);
    RegCloseKey(key);
    HKEY made = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\FaultTest\\New", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &made, nullptr),
              ERROR_WRITE_PROTECT);
}

// Reads and writes of a store on a read-only medium: the prefix bound read-only onto
// itself in a mount namespace of the test's own.
TEST(RegistryReadOnly, AReadOnlyMediumServesReadsAndRefusesWritesWith19) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root for a mount namespace";
    }
    constexpr int kNoNamespace = 2;
    for (const bool logLeft : {true, false}) {
        SCOPED_TRACE(logLeft ? "the writer left its -wal and -shm" : "the writer removed them");
        const pid_t child = fork();
        if (child == 0) {
            const std::string prefix =
                std::string(std::getenv("KORDLLS_PREFIX")) + "-ro" + std::to_string(logLeft);
            setenv("KORDLLS_PREFIX", prefix.c_str(), 1);
            writeTenValuesElsewhere();
            if (!logLeft) {
                removeLogAndSharedMemory(prefix);
            }
            if (unshare(CLONE_NEWNS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount(prefix.c_str(), prefix.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                mount(nullptr, prefix.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY,
                      nullptr) != 0) {
                _exit(kNoNamespace);
            }
            expectReadsServedAndWritesRefusedWith19();
            _exit(::testing::Test::HasFailure() ? 1 : 0);
        }
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == kNoNamespace) {
            GTEST_SKIP() << "no private mount namespace here";
        }
        EXPECT_EQ(WEXITSTATUS(status), 0) << "see the child's output";
    }
}

// The prefix as a read-only medium shows it to the system calls: an open for writing
// there fails with EROFS, SQLite's own opens (through the same table) included.
std::string& readOnlyPrefix() {
    static std::string prefix;
    return prefix;
}

int openAsOnReadOnlyMedium(const char* path, int flags, mode_t mode) {
    using Open = int (*)(const char*, int, mode_t);
    if ((flags & (O_WRONLY | O_RDWR | O_CREAT)) != 0 &&
        std::string(path).rfind(readOnlyPrefix() + "/", 0) == 0) {
        errno = EROFS;
        return -1;
    }
    return reinterpret_cast<Open>(kordlls::os::DefaultSystemCall("open"))(path, flags, mode);
}

// A WAL database whose last writer removed its -shm, on a read-only medium: SQLite cannot
// read it as a WAL database, so it is read as immutable. Without root, unlike the mount
// above.
TEST(RegistryReadOnly, AMediumThatCannotGainTheSharedMemoryIsReadAsImmutable) {
    inFreshProcess([] {
        const std::string prefix = std::string(std::getenv("KORDLLS_PREFIX")) + "-immutable";
        setenv("KORDLLS_PREFIX", prefix.c_str(), 1);
        writeTenValuesElsewhere();
        removeLogAndSharedMemory(prefix);
        readOnlyPrefix() = prefix;
        ASSERT_TRUE(
            kordlls::os::SetSystemCall("open", reinterpret_cast<void*>(openAsOnReadOnlyMedium)));
        expectReadsServedAndWritesRefusedWith19();
        kordlls::os::SetSystemCall("open", nullptr);
        EXPECT_NE(access((prefix + "/registry.db-shm").c_str(), F_OK), 0) << "nothing was made";
    });
}

}  // namespace
