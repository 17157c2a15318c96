#include "win32/store.h"

#include <cerrno>

#include "win32/errors.h"
#include "win32/keystore.h"
#include "win32/os.h"
#include "win32/paths.h"
#include "win32/prefix.h"
#include "win32/sqliteos.h"

namespace kordlls::registry {
namespace {

constexpr int kBusyTimeoutMs = 60000;

// Why the database file could not be made, as the registry reports it.
LONG errorFromOpen(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
            return ERROR_ACCESS_DENIED;
        case ENOMEM:
            return ERROR_OUTOFMEMORY;
        default:
            return ERROR_REGISTRY_IO_FAILED;
    }
}

}  // namespace

Statement::~Statement() {
    if (statement_ != nullptr) {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }
}

Statement::Statement(Statement&& other) noexcept
    : statement_(other.statement_), failure_(other.failure_) {
    other.statement_ = nullptr;
}

void Statement::keepFailure(int rc) {
    if (rc != SQLITE_OK && failure_ == SQLITE_OK) {
        failure_ = rc;
    }
}

Statement& Statement::Bind(int index, int64_t value) {
    if (statement_ != nullptr) {
        keepFailure(sqlite3_bind_int64(statement_, index, value));
    }
    return *this;
}

Statement& Statement::Bind(int index, const std::string& text) {
    if (statement_ != nullptr) {
        keepFailure(sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                                      SQLITE_TRANSIENT));
    }
    return *this;
}

Statement& Statement::BindBlob(int index, const void* data, size_t size) {
    // A zero-length blob must still be a blob, not NULL.
    static const BYTE empty = 0;
    if (statement_ != nullptr) {
        keepFailure(sqlite3_bind_blob64(statement_, index, size == 0 ? &empty : data, size,
                                        SQLITE_TRANSIENT));
    }
    return *this;
}

int Statement::Step() {
    return failure_ != SQLITE_OK ? failure_ : sqlite3_step(statement_);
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
            return ERROR_OUTOFMEMORY;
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

LONG Store::Exec(const char* sql) {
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
    const int fd = os::Open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return errorFromOpen(errno);
    }
    os::Close(fd);
    const int rc = sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                                   RouteSqliteThroughOs());
    if (rc != SQLITE_OK) {
        // Without memory for the connection, SQLite hands back no handle to ask.
        const LONG code = ErrorFromSqlite(db_ == nullptr ? rc : sqlite3_extended_errcode(db_));
        close();
        return code;
    }
    // SQLite falls back to reading only when it cannot open the file for writing. The file
    // was just opened for writing above, so that is a failure of the system, not a refusal.
    if (sqlite3_db_readonly(db_, "main") == 1) {
        close();
        return ERROR_REGISTRY_IO_FAILED;
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    LONG code =
        Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=OFF;");
    if (code == ERROR_SUCCESS) {
        code = Begin();
    }
    if (code == ERROR_SUCCESS) {
        code = End(CreateKeys(*this));
    }
    if (code != ERROR_SUCCESS) {
        close();
    }
    return code;
}

void Store::close() {
    for (auto& [sql, statement] : statements_) {
        sqlite3_finalize(statement);
    }
    statements_.clear();
    sqlite3_close(db_);
    db_ = nullptr;
}

Statement Store::Prepare(const char* sql) {
    for (auto& [text, statement] : statements_) {
        if (text == sql) {
            return Statement(statement, SQLITE_OK);
        }
    }
    sqlite3_stmt* statement = nullptr;
    const int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(statement);
        return Statement(nullptr, rc);
    }
    try {
        statements_.emplace_back(sql, statement);
    } catch (const std::bad_alloc&) {
        sqlite3_finalize(statement);
        return Statement(nullptr, SQLITE_NOMEM);
    }
    return Statement(statement, SQLITE_OK);
}

LONG Store::Begin() {
    return Exec("BEGIN IMMEDIATE");
}

LONG Store::BeginRead() {
    Statement begin = Prepare("BEGIN");
    const int rc = begin.Step();
    return rc == SQLITE_DONE ? ERROR_SUCCESS : ErrorFromSqlite(rc);
}

LONG Store::EndRead() {
    if (sqlite3_get_autocommit(db_)) {
        return ERROR_SUCCESS;
    }
    Statement end = Prepare("COMMIT");
    const int rc = end.Step();
    if (rc == SQLITE_DONE) {
        return ERROR_SUCCESS;
    }
    Rollback();
    return ErrorFromSqlite(rc);
}

LONG Store::End(LONG code) {
    if (code == ERROR_SUCCESS) {
        code = Exec("COMMIT");
    }
    if (code != ERROR_SUCCESS) {
        Rollback();
    }
    return code;
}

void Store::Rollback() {
    if (!sqlite3_get_autocommit(db_)) {
        // A rollback that fails leaves nothing to mend here: SQLite rolls the transaction
        // back itself when the connection next reads, and the caller already has its error.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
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
    // FILETIME counts 100 ns steps since 1601-01-01. A clock that cannot be read gives
    // the Unix epoch: a key's time is information, never a reason to refuse the write.
    constexpr int64_t kUnixEpochInFiletime = 116444736000000000LL;
    timespec now{};
    if (os::ClockGetTime(CLOCK_REALTIME, &now) != 0) {
        return kUnixEpochInFiletime;
    }
    return kUnixEpochInFiletime + static_cast<int64_t>(now.tv_sec) * 10000000 + now.tv_nsec / 100;
}

}  // namespace kordlls::registry
