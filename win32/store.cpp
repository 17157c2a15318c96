#include "win32/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "win32/errors.h"
#include "win32/paths.h"
#include "win32/prefix.h"
#include "win32/registry.h"
#include "win32/sdformat.h"

namespace kordlls::registry {
namespace {

constexpr int kBusyTimeoutMs = 60000;

const char* const kSchema = R"(
CREATE TABLE IF NOT EXISTS keys(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    parent INTEGER NOT NULL,
    name TEXT NOT NULL,
    uname TEXT NOT NULL,
    class TEXT NOT NULL DEFAULT '',
    sd BLOB NOT NULL,
    written INTEGER NOT NULL,
    gen INTEGER NOT NULL DEFAULT 0,
    UNIQUE(parent, uname));
CREATE TABLE IF NOT EXISTS vals(
    key INTEGER NOT NULL,
    uname TEXT NOT NULL,
    name TEXT NOT NULL,
    type INTEGER NOT NULL,
    data BLOB NOT NULL,
    PRIMARY KEY(key, uname));
CREATE INDEX IF NOT EXISTS vals_order ON vals(key);
)";

// The roots grant everyone everything: the prefix folder itself is what keeps other
// users out, and keys below that need more carry their own descriptor.
security::Bytes rootDescriptor() {
    const BYTE nt[6] = {0, 0, 0, 0, 0, 5};
    const BYTE world[6] = {0, 0, 0, 0, 0, 1};
    security::Descriptor sd;
    sd.owner = security::MakeSid(nt, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS});
    sd.daclPresent = true;
    sd.dacl =
        security::MakeAllowList({{sd.owner, KEY_ALL_ACCESS},
                                 {security::MakeSid(world, {SECURITY_WORLD_RID}), KEY_ALL_ACCESS}});
    return security::WriteSelfRelative(sd);
}

}  // namespace

Statement::~Statement() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

Statement& Statement::Bind(int index, int64_t value) {
    sqlite3_bind_int64(statement_, index, value);
    return *this;
}

Statement& Statement::Bind(int index, const std::string& text) {
    sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
    return *this;
}

Statement& Statement::BindBlob(int index, const void* data, size_t size) {
    // A zero-length blob must still be a blob, not NULL.
    static const BYTE empty = 0;
    sqlite3_bind_blob64(statement_, index, size == 0 ? &empty : data, size, SQLITE_TRANSIENT);
    return *this;
}

int Statement::Step() {
    return sqlite3_step(statement_);
}

int64_t Statement::Integer(int column) const {
    return sqlite3_column_int64(statement_, column);
}

std::string Statement::Text(int column) const {
    const auto* text = sqlite3_column_text(statement_, column);
    return text == nullptr
               ? std::string()
               : std::string(reinterpret_cast<const char*>(text),
                             static_cast<size_t>(sqlite3_column_bytes(statement_, column)));
}

const BYTE* Statement::Blob(int column) const {
    return static_cast<const BYTE*>(sqlite3_column_blob(statement_, column));
}

size_t Statement::Bytes(int column) const {
    return static_cast<size_t>(sqlite3_column_bytes(statement_, column));
}

LONG ErrorFromSqlite(int code) {
    switch (code & 0xFF) {
        case SQLITE_NOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case SQLITE_PERM:
        case SQLITE_READONLY:
        case SQLITE_AUTH:
            return ERROR_ACCESS_DENIED;
        default:
            return ERROR_REGISTRY_IO_FAILED;
    }
}

std::mutex& Store::Lock() {
    static std::mutex lock;
    return lock;
}

Store* Store::Get(LONG* error) {
    static Store* store = nullptr;
    if (store == nullptr) {
        auto* made = new Store;
        const LONG code = made->open();
        if (code != ERROR_SUCCESS) {
            delete made;
            *error = code;
            return nullptr;
        }
        store = made;  // kept for the life of the process, as the handles that refer to it
    }
    return store;
}

LONG Store::exec(const char* sql) {
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? ERROR_SUCCESS : ErrorFromSqlite(rc);
}

LONG Store::open() {
    const std::string prefix = paths::Prefix();
    if (prefix.empty()) {
        return ERROR_PATH_NOT_FOUND;
    }
    const std::string file = prefix + "/registry.db";
    // Made here, not by SQLite, so that it never exists with a wider mode.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND;
    }
    ::close(fd);
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
        const LONG code = ErrorFromSqlite(sqlite3_errcode(db_));
        sqlite3_close(db_);
        db_ = nullptr;
        return code;
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    LONG code =
        exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=OFF;");
    if (code == ERROR_SUCCESS) {
        code = Begin();
    }
    if (code == ERROR_SUCCESS) {
        code = exec(kSchema);
        const security::Bytes sd = rootDescriptor();
        for (int64_t root = 1; code == ERROR_SUCCESS && root <= 4; ++root) {
            static const char* const names[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER",
                                                "HKEY_LOCAL_MACHINE", "HKEY_USERS"};
            Statement insert = Prepare(
                "INSERT OR IGNORE INTO keys(id, parent, name, uname, sd, written) "
                "VALUES(?1, 0, ?2, ?2, ?3, ?4)");
            insert.Bind(1, root)
                .Bind(2, std::string(names[root - 1]))
                .BindBlob(3, sd.data(), sd.size());
            insert.Bind(4, Now());
            if (insert.Step() != SQLITE_DONE) {
                code = ErrorFromSqlite(sqlite3_errcode(db_));
            }
        }
        code = End(code);
    }
    if (code != ERROR_SUCCESS) {
        for (auto& [sql, statement] : statements_) {
            sqlite3_finalize(statement);
        }
        statements_.clear();
        sqlite3_close(db_);
        db_ = nullptr;
    }
    return code;
}

Statement Store::Prepare(const char* sql) {
    for (auto& [text, statement] : statements_) {
        if (text == sql) {
            return Statement(statement);
        }
    }
    sqlite3_stmt* statement = nullptr;
    // The statements are the layer's own: failing to prepare one is a fault of this code.
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
        SQLITE_OK) {
        std::abort();
    }
    statements_.emplace_back(sql, statement);
    return Statement(statement);
}

LONG Store::Begin() {
    return exec("BEGIN IMMEDIATE");
}

void Store::BeginRead() {
    Statement begin = Prepare("BEGIN");
    begin.Step();
}

void Store::EndRead() {
    if (!sqlite3_get_autocommit(db_)) {
        Statement end = Prepare("COMMIT");
        end.Step();
    }
}

LONG Store::Commit() {
    const LONG code = exec("COMMIT");
    if (code != ERROR_SUCCESS) {
        Rollback();
    }
    return code;
}

LONG Store::End(LONG code) {
    if (code != ERROR_SUCCESS) {
        Rollback();
        return code;
    }
    return Commit();
}

void Store::Rollback() {
    if (!sqlite3_get_autocommit(db_)) {
        exec("ROLLBACK");
    }
}

LONG Store::Checkpoint() {
    int logFrames = 0;
    int copied = 0;
    const int rc =
        sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_FULL, &logFrames, &copied);
    return rc == SQLITE_OK ? ERROR_SUCCESS : ErrorFromSqlite(rc);
}

int64_t Store::Changes() const {
    return sqlite3_changes64(db_);
}

int64_t Store::LastInsertId() const {
    return sqlite3_last_insert_rowid(db_);
}

int64_t Store::Now() {
    using namespace std::chrono;
    // FILETIME counts 100 ns steps since 1601-01-01.
    constexpr int64_t kUnixEpochInFiletime = 116444736000000000LL;
    return kUnixEpochInFiletime +
           duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
}

}  // namespace kordlls::registry
