// The registry beside raw SQLite on the same schema and pragmas (its floor as a store)
// and a hash map (the floor of any lookup), enumeration and cascade delete per key at
// 1k and 10k keys.
//
// Run as "registry_bench --write-other-keys" it is the other process of the query
// benchmark that runs beside a writer: it writes a key of the prefix until it is killed.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include <kordlls/kordlls.h>

#include "bench/ratio_reporter.h"
#include "bench/temp_prefix.h"

namespace {

const char kValueName[] = "LogLevel";

HKEY createKey(HKEY parent, const std::string& path) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(parent, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
        std::abort();
    }
    return key;
}

// A database laid out as the registry's, with the pragmas the registry uses.
class RawStore {
public:
    RawStore() {
        const std::string file = std::string(std::getenv("KORDLLS_PREFIX")) + "/raw.db";
        sqlite3_open(file.c_str(), &db_);
        sqlite3_exec(db_,
                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                     "CREATE TABLE IF NOT EXISTS vals(key INTEGER NOT NULL, uname TEXT NOT NULL,"
                     " name TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL,"
                     " PRIMARY KEY(key, uname));"
                     "CREATE INDEX IF NOT EXISTS vals_order ON vals(key);"
                     "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY AUTOINCREMENT,"
                     " parent INTEGER NOT NULL, name TEXT NOT NULL, uname TEXT NOT NULL,"
                     " class TEXT NOT NULL DEFAULT '', sd BLOB NOT NULL,"
                     " written INTEGER NOT NULL, gen INTEGER NOT NULL DEFAULT 0,"
                     " UNIQUE(parent, uname));",
                     nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db_, "SELECT type, data FROM vals WHERE key = ?1 AND uname = ?2", -1,
                           &select_, nullptr);
        sqlite3_prepare_v2(
            db_,
            "INSERT INTO vals(key, uname, name, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
            " ON CONFLICT(key, uname) DO UPDATE SET type = excluded.type,"
            " data = excluded.data",
            -1, &upsert_, nullptr);
    }
    ~RawStore() {
        sqlite3_finalize(select_);
        sqlite3_finalize(upsert_);
        for (auto& [sql, statement] : statements_) {
            sqlite3_finalize(statement);
        }
        sqlite3_close(db_);
    }
    bool set(DWORD value) {
        sqlite3_bind_int64(upsert_, 1, 7);
        sqlite3_bind_text(upsert_, 2, "LOGLEVEL", -1, SQLITE_STATIC);
        sqlite3_bind_text(upsert_, 3, kValueName, -1, SQLITE_STATIC);
        sqlite3_bind_int(upsert_, 4, REG_DWORD);
        sqlite3_bind_blob(upsert_, 5, &value, sizeof value, SQLITE_TRANSIENT);
        const bool ok = sqlite3_step(upsert_) == SQLITE_DONE;
        sqlite3_reset(upsert_);
        return ok;
    }
    DWORD get() {
        DWORD value = 0;
        sqlite3_bind_int64(select_, 1, 7);
        sqlite3_bind_text(select_, 2, "LOGLEVEL", -1, SQLITE_STATIC);
        if (sqlite3_step(select_) == SQLITE_ROW &&
            sqlite3_column_bytes(select_, 1) == sizeof value) {
            std::memcpy(&value, sqlite3_column_blob(select_, 1), sizeof value);
        }
        sqlite3_reset(select_);
        return value;
    }

    // count rows under parent (values: key = count; subkeys: parent = count), as the
    // registry's enumeration benchmarks make them, in one transaction.
    void fill(int count) {
        sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* value = nullptr;
        sqlite3_stmt* key = nullptr;
        sqlite3_prepare_v2(db_, "INSERT OR IGNORE INTO vals VALUES(?1, upper(?2), ?2, 4, ?3)", -1,
                           &value, nullptr);
        sqlite3_prepare_v2(db_,
                           "INSERT OR IGNORE INTO keys(parent, name, uname, sd, written)"
                           " VALUES(?1, ?2, upper(?2), x'00', 0)",
                           -1, &key, nullptr);
        for (int i = 0; i < count; ++i) {
            const std::string name = itemName(i);
            const DWORD data = static_cast<DWORD>(i);
            for (sqlite3_stmt* insert : {value, key}) {
                sqlite3_bind_int64(insert, 1, count);
                sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_blob(insert, 3, &data, sizeof data, SQLITE_TRANSIENT);
                sqlite3_step(insert);
                sqlite3_reset(insert);
            }
        }
        sqlite3_finalize(value);
        sqlite3_finalize(key);
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    }
    // Steps a cursor over the rows fill made, in one read transaction, copying out what
    // the registry's call hands out; the number of rows. The statements are prepared once,
    // as the registry keeps its own.
    int enumerate(const char* sql, int count, int nameColumn, int otherColumn, int numberColumn) {
        sqlite3_stmt* select = prepared(sql);
        sqlite3_step(prepared("BEGIN"));
        sqlite3_bind_int64(select, 1, count);
        int rows = 0;
        char name[256];
        BYTE other[256];
        while (sqlite3_step(select) == SQLITE_ROW) {
            const auto length = static_cast<size_t>(sqlite3_column_bytes(select, nameColumn));
            std::memcpy(name, sqlite3_column_text(select, nameColumn), length + 1);
            const auto size = static_cast<size_t>(sqlite3_column_bytes(select, otherColumn));
            if (size != 0) {
                std::memcpy(other, sqlite3_column_blob(select, otherColumn), size);
            }
            benchmark::DoNotOptimize(sqlite3_column_int64(select, numberColumn));
            benchmark::DoNotOptimize(name);
            benchmark::DoNotOptimize(other);
            ++rows;
        }
        sqlite3_reset(select);
        sqlite3_step(prepared("COMMIT"));
        for (const char* end : {"BEGIN", "COMMIT"}) {
            sqlite3_reset(prepared(end));
        }
        return rows;
    }
    static std::string itemName(int i) { return "Item" + std::to_string(i); }

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* select_ = nullptr;
    sqlite3_stmt* upsert_ = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*> statements_;

    sqlite3_stmt*& prepared(const char* sql) {
        sqlite3_stmt*& statement = statements_[sql];
        if (statement == nullptr) {
            sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr);
        }
        return statement;
    }
};

const char kWriterMode[] = "--write-other-keys";
const char kOtherKey[] = "SOFTWARE\\Bench\\Other";

DWORD readDword(HKEY key, const char* name) {
    DWORD value = 0;
    DWORD size = sizeof value;
    RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    return value;
}

// The other process: a hundred values of one key written round and round, and the count
// of rounds, so that the benchmark can tell that it wrote while it ran.
int writeOtherKeys() {
    HKEY key = createKey(HKEY_LOCAL_MACHINE, kOtherKey);
    // On from where the writer of the last run stopped, so that the count only grows.
    for (DWORD i = readDword(key, "Count") + 1;; ++i) {
        const std::string name = "V" + std::to_string(i % 100);
        if (RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i), 4) !=
                ERROR_SUCCESS ||
            RegSetValueExA(key, "Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i), 4) !=
                ERROR_SUCCESS) {
            return 1;
        }
    }
}

// This program again in its writer mode, from construction until destruction.
class OtherWriter {
public:
    OtherWriter() : key_(createKey(HKEY_LOCAL_MACHINE, kOtherKey)) {
        pid_ = fork();
        if (pid_ == 0) {
            execl("/proc/self/exe", "registry_bench", kWriterMode, static_cast<char*>(nullptr));
            _exit(127);
        }
        // Under way before the timing starts.
        while (pid_ > 0 && readDword(key_, "Count") == 0 && waitpid(pid_, nullptr, WNOHANG) == 0) {
            usleep(1000);
        }
        start_ = readDword(key_, "Count");
    }
    ~OtherWriter() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        RegCloseKey(key_);
    }
    OtherWriter(const OtherWriter&) = delete;
    OtherWriter& operator=(const OtherWriter&) = delete;

    // Rounds written since it started.
    DWORD Rounds() const { return readDword(key_, "Count") - start_; }
    bool Writing() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    HKEY key_;
    pid_t pid_ = -1;
    DWORD start_ = 0;
};

void queryRegistry(benchmark::State& state) {
    HKEY key = createKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Bench\\Query");
    const DWORD stored = 3;
    RegSetValueExA(key, kValueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&stored), 4);
    for (auto _ : state) {
        DWORD value = 0;
        DWORD size = sizeof value;
        benchmark::DoNotOptimize(RegQueryValueExA(key, kValueName, nullptr, nullptr,
                                                  reinterpret_cast<BYTE*>(&value), &size));
        benchmark::DoNotOptimize(value);
    }
    RegCloseKey(key);
}

void queryWhileOtherProcessWrites(benchmark::State& state) {
    OtherWriter writer;
    queryRegistry(state);
    state.counters["otherRounds"] = writer.Rounds();
    if (!writer.Writing()) {
        state.SkipWithError("the other process stopped writing");
    }
}

void queryRaw(benchmark::State& state) {
    RawStore raw;
    raw.set(3);
    for (auto _ : state) {
        benchmark::DoNotOptimize(raw.get());
    }
}

void queryMap(benchmark::State& state) {
    std::unordered_map<std::string, DWORD> values{{"LOGLEVEL", 3}};
    for (auto _ : state) {
        auto found = values.find("LOGLEVEL");
        benchmark::DoNotOptimize(found->second);
    }
}

// The levels of the open benchmarks: L0\L1\... below one base key.
std::string levelsPath(int64_t depth) {
    std::string path;
    for (int64_t level = 0; level < depth; ++level) {
        path += (level == 0 ? "L" : "\\L") + std::to_string(level);
    }
    return path;
}

void openRegistry(benchmark::State& state) {
    HKEY base = createKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Bench\\Open");
    const std::string path = levelsPath(state.range(0));
    RegCloseKey(createKey(base, path));
    for (auto _ : state) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(base, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
            state.SkipWithError("RegOpenKeyExA failed");
        }
        RegCloseKey(key);
    }
    RegCloseKey(base);
}

// The SELECTs an open makes, on the registry's schema and pragmas: the base key's
// descriptor, then each level's id and descriptor, in one read transaction.
void openRaw(benchmark::State& state) {
    const std::string file = std::string(std::getenv("KORDLLS_PREFIX")) + "/rawkeys.db";
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                 "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY AUTOINCREMENT,"
                 " parent INTEGER NOT NULL, name TEXT NOT NULL, uname TEXT NOT NULL,"
                 " class TEXT NOT NULL DEFAULT '', sd BLOB NOT NULL, written INTEGER NOT NULL,"
                 " gen INTEGER NOT NULL DEFAULT 0, UNIQUE(parent, uname));"
                 "INSERT OR IGNORE INTO keys(id, parent, name, uname, sd, written)"
                 " VALUES(1, 0, 'Base', 'BASE', zeroblob(80), 0);",
                 nullptr, nullptr, nullptr);
    const int64_t depth = state.range(0);
    std::vector<std::string> names;
    for (int64_t level = 0; level < depth; ++level) {
        names.push_back("L" + std::to_string(level));
        const std::string insert =
            "INSERT OR IGNORE INTO keys(id, parent, name, uname, sd, "
            "written) VALUES(" +
            std::to_string(level + 2) + ", " + std::to_string(level + 1) + ", '" + names.back() +
            "', '" + names.back() + "', zeroblob(80), 0);";
        sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr);
    }
    sqlite3_stmt* begin = nullptr;
    sqlite3_stmt* commit = nullptr;
    sqlite3_stmt* descriptor = nullptr;
    sqlite3_stmt* child = nullptr;
    sqlite3_prepare_v2(db, "BEGIN", -1, &begin, nullptr);
    sqlite3_prepare_v2(db, "COMMIT", -1, &commit, nullptr);
    sqlite3_prepare_v2(db, "SELECT sd FROM keys WHERE id = ?1", -1, &descriptor, nullptr);
    sqlite3_prepare_v2(db, "SELECT id, sd FROM keys WHERE parent = ?1 AND uname = ?2", -1, &child,
                       nullptr);
    for (auto _ : state) {
        sqlite3_step(begin);
        sqlite3_reset(begin);
        sqlite3_bind_int64(descriptor, 1, 1);
        bool found = sqlite3_step(descriptor) == SQLITE_ROW;
        sqlite3_reset(descriptor);
        int64_t id = 1;
        for (const std::string& name : names) {
            sqlite3_bind_int64(child, 1, id);
            sqlite3_bind_text(child, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_STATIC);
            found = found && sqlite3_step(child) == SQLITE_ROW;
            id = sqlite3_column_int64(child, 0);
            benchmark::DoNotOptimize(sqlite3_column_blob(child, 1));
            sqlite3_reset(child);
        }
        sqlite3_step(commit);
        sqlite3_reset(commit);
        if (!found) {
            state.SkipWithError("a level is missing");
        }
    }
    for (sqlite3_stmt* statement : {begin, commit, descriptor, child}) {
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
}

void setRegistry(benchmark::State& state) {
    HKEY key = createKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Bench\\Set");
    DWORD value = 0;
    for (auto _ : state) {
        ++value;
        if (RegSetValueExA(key, kValueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                           4) != ERROR_SUCCESS) {
            state.SkipWithError("RegSetValueExA failed");
        }
    }
    RegCloseKey(key);
}

void setRaw(benchmark::State& state) {
    RawStore raw;
    DWORD value = 0;
    for (auto _ : state) {
        if (!raw.set(++value)) {
            state.SkipWithError("upsert failed");
        }
    }
}

// Times are per 1000 keys, so that the 1k baseline and the 10k run compare per key.
void enumerateKeys(benchmark::State& state, int count) {
    const std::string path = "SOFTWARE\\Bench\\Enum" + std::to_string(count);
    HKEY key = createKey(HKEY_LOCAL_MACHINE, path);
    for (int i = 0; i < count; ++i) {
        RegCloseKey(createKey(key, "Sub" + std::to_string(i)));
    }
    for (auto _ : state) {
        CRegKey reader(path.c_str(), HKEY_LOCAL_MACHINE);
        CString name;
        int found = 0;
        const auto start = std::chrono::steady_clock::now();
        while (reader.Next(name) == ERROR_SUCCESS) {
            ++found;
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        if (found != count) {
            state.SkipWithError("enumeration missed keys");
        }
        state.SetIterationTime(elapsed.count() * 1000 / count);
    }
    RegCloseKey(key);
}

// A key of count values and count subkeys, made once per process for every benchmark of
// that size.
HKEY enumerationKey(int count) {
    static std::unordered_map<int, HKEY> made;
    HKEY& key = made[count];
    if (key == nullptr) {
        key = createKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Bench\\Items" + std::to_string(count));
        for (int i = 0; i < count; ++i) {
            const std::string name = RawStore::itemName(i);
            const DWORD data = static_cast<DWORD>(i);
            RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data),
                           sizeof data);
            RegCloseKey(createKey(key, name));
        }
    }
    return key;
}

// Times are per item: a flat enumeration shows the same time at every size. ready() runs
// before each listing, outside the time.
template <typename Ready, typename Enumerate>
void timePerItem(benchmark::State& state, int count, Ready ready, Enumerate enumerate) {
    for (auto _ : state) {
        ready();
        const auto start = std::chrono::steady_clock::now();
        const int found = enumerate();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        if (found != count) {
            state.SkipWithError("the enumeration did not list every item");
        }
        state.SetIterationTime(elapsed.count() / count);
    }
}

// Lists the key of state's size through a handle of its own, opened before the time starts
// (the cost of opening is the open benchmarks'), so that every listing starts with nothing
// read ahead; enumerateAt(key, index) is one call.
template <typename EnumerateAt>
void timeListing(benchmark::State& state, EnumerateAt enumerateAt) {
    const int count = static_cast<int>(state.range(0));
    HKEY parent = enumerationKey(count);
    HKEY key = nullptr;
    const auto reopen = [parent, &key] {
        RegCloseKey(key);
        RegOpenKeyExA(parent, nullptr, 0, KEY_READ, &key);
    };
    timePerItem(state, count, reopen, [&key, &enumerateAt] {
        int found = 0;
        while (enumerateAt(key, static_cast<DWORD>(found)) == ERROR_SUCCESS) {
            ++found;
        }
        return found;
    });
    RegCloseKey(key);
}

void enumValuesRegistry(benchmark::State& state) {
    timeListing(state, [](HKEY key, DWORD index) {
        char name[256];
        BYTE data[256];
        DWORD length = sizeof name;
        DWORD type = 0;
        DWORD size = sizeof data;
        return RegEnumValueA(key, index, name, &length, nullptr, &type, data, &size);
    });
}

void enumKeysRegistry(benchmark::State& state) {
    timeListing(state, [](HKEY key, DWORD index) {
        char name[256];
        char keyClass[256];
        DWORD length = sizeof name;
        DWORD classLength = sizeof keyClass;
        FILETIME written{};
        return RegEnumKeyExA(key, index, name, &length, nullptr, keyClass, &classLength, &written);
    });
}

void enumValuesRaw(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    RawStore raw;
    raw.fill(count);
    timePerItem(
        state, count, [] {},
        [&raw, count] {
            return raw.enumerate("SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY rowid",
                                 count, 0, 2, 1);
        });
}

void enumKeysRaw(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    RawStore raw;
    raw.fill(count);
    timePerItem(
        state, count, [] {},
        [&raw, count] {
            return raw.enumerate(
                "SELECT name, class, written FROM keys WHERE parent = ?1 ORDER BY uname", count, 0,
                1, 2);
        });
}

void cascadeDelete(benchmark::State& state, int count) {
    for (auto _ : state) {
        // count keys: count/10 branches of 9 leaves each, and the branches themselves.
        HKEY top = createKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Bench\\Tree");
        for (int b = 0; b < count / 10; ++b) {
            HKEY branch = createKey(top, "B" + std::to_string(b));
            for (int l = 0; l < 9; ++l) {
                RegCloseKey(createKey(branch, "L" + std::to_string(l)));
            }
            RegCloseKey(branch);
        }
        RegCloseKey(top);
        CRegKey tree("SOFTWARE\\Bench\\Tree", HKEY_LOCAL_MACHINE);
        const auto start = std::chrono::steady_clock::now();
        const LONG status = tree.CascadeDelete();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        if (status != ERROR_SUCCESS) {
            state.SkipWithError("cascade delete failed");
        }
        state.SetIterationTime(elapsed.count() * 1000 / count);
    }
}

BENCHMARK(queryRegistry)->Name("QueryValue/RegQueryValueExA");
BENCHMARK(queryRaw)->Name("QueryValue/baseline");
BENCHMARK(queryMap)->Name("QueryValue/unordered_map");
// The targets of the read cache: a query against the hash map, alone and while another
// process writes other keys, and an open against its SELECTs done raw.
BENCHMARK(queryMap)->Name("QueryHit/baseline");
BENCHMARK(queryRegistry)->Name("QueryHit/RegQueryValueExA");
BENCHMARK(queryWhileOtherProcessWrites)->Name("QueryHit/WhileAnotherProcessWrites");
BENCHMARK(openRaw)->Name("OpenClose/baseline")->Arg(1)->Arg(16);
BENCHMARK(openRegistry)->Name("OpenClose/RegOpenKeyExA")->Arg(1)->Arg(16);
BENCHMARK(setRegistry)->Name("SetValue/RegSetValueExA");
BENCHMARK(setRaw)->Name("SetValue/baseline");
// Registered with the key count bound in, so that both sizes carry the same arguments
// and the ratio compares them.
void registerSizedBenchmarks() {
    // About 100,000 items listed per benchmark, whatever the size of the key.
    const auto sized = [](const char* name, void (*run)(benchmark::State&), int count) {
        benchmark::RegisterBenchmark(name, run)
            ->Arg(count)
            ->Iterations(std::max(5, 100000 / count))
            ->UseManualTime();
    };
    for (const int count : {100, 1000, 10000}) {
        sized("EnumValues/RegEnumValueA", enumValuesRegistry, count);
        sized("EnumValues/baseline", enumValuesRaw, count);
    }
    for (const int count : {1000, 10000}) {
        sized("EnumKeys/RegEnumKeyExA", enumKeysRegistry, count);
        sized("EnumKeys/baseline", enumKeysRaw, count);
    }
    benchmark::RegisterBenchmark("EnumKeysPer1000/baseline", enumerateKeys, 1000)->UseManualTime();
    benchmark::RegisterBenchmark("EnumKeysPer1000/10k", enumerateKeys, 10000)->UseManualTime();
    benchmark::RegisterBenchmark("CascadeDeletePer1000/baseline", cascadeDelete, 1000)
        ->UseManualTime()
        ->Iterations(5);
    benchmark::RegisterBenchmark("CascadeDeletePer1000/10k", cascadeDelete, 10000)
        ->UseManualTime()
        ->Iterations(5);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], kWriterMode) == 0) {
        return writeOtherKeys();
    }
    return WithTemporaryPrefix([&](const std::string&) {
        registerSizedBenchmarks();
        return RunBenchmarksWithRatios(argc, argv);
    });
}
