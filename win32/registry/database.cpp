#include "win32/registry/database.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <new>

#include "win32/core/file_time.h"
#include "win32/core/system_calls.h"
#include "win32/debug.h"
#include "win32/errors.h"
#include "win32/files/machine_paths.h"
#include "win32/paths.h"
#include "win32/registry/sqlite_vfs.h"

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

// What a write to a store opened for reading gives: 19 on a read-only medium, else 5.
std::atomic<LONG> gWriteRefusal{ERROR_ACCESS_DENIED};

// A path as a file: URI's path: the characters a URI gives a meaning to, escaped.
std::string uriPath(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '%' || c == '?' || c == '#' || byte < 0x21 || byte >= 0x7F) {
            escaped += '%';
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 0xF];
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// Says once which file the store does not trust, and why.
void reportUntrusted(const std::string& path, const char* why) {
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true)) {
        OutputDebugStringA(
            ("kordlls: the registry file " + path + " is not used: " + why + "\n").c_str());
    }
}

// Why a file of the store, as lstat or fstat found it, is not to be trusted; nullptr when
// it may be used: a regular file of the prefix's owner.
const char* distrust(const struct stat& info, uid_t owner) {
    if (S_ISLNK(info.st_mode)) {
        return "it is a symbolic link";
    }
    if (!S_ISREG(info.st_mode)) {
        return "it is not a regular file";
    }
    return info.st_uid == owner ? nullptr : "it belongs to another user than the prefix";
}

// ERROR_SUCCESS for a file of the store that is missing or may be used, else why not.
LONG checkStoreFile(const std::string& path, uid_t owner) {
    struct stat info {};
    if (os::LStat(path.c_str(), &info) != 0) {
        return errno == ENOENT ? ERROR_SUCCESS : errorFromOpen(errno);
    }
    const char* why = distrust(info, owner);
    if (why == nullptr) {
        return ERROR_SUCCESS;
    }
    reportUntrusted(path, why);
    return ERROR_ACCESS_DENIED;
}

// Opens a file of the store without following a link: for writing, made 0600 where missing,
// or for reading only where the user may not write it or the medium is read-only
// (*readOnlyBecause then says why; once set, files are opened for reading only). What was
// opened must be a regular file of owner. Returns the descriptor; else -1 with *code the
// failure, or with *code success for a file that is not required and that a reader cannot
// open (missing, or not for this user).
int openStoreFile(const std::string& path, uid_t owner, bool required, int* readOnlyBecause,
                  LONG* code) {
    *code = ERROR_SUCCESS;
    int fd = -1;
    if (*readOnlyBecause == 0) {
        fd = os::Open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
            *readOnlyBecause = errno;
        }
    }
    if (fd < 0 && *readOnlyBecause != 0) {
        fd = os::Open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0 && !required && (errno == ENOENT || errno == EACCES || errno == EPERM)) {
            return -1;  // a reader does without it
        }
        if (fd < 0 && errno == ENOENT) {
            errno = *readOnlyBecause;  // there is nothing to read, and it cannot be made
        }
    }
    if (fd < 0) {
        if (errno == ELOOP) {
            reportUntrusted(path, "it is a symbolic link");
            *code = ERROR_ACCESS_DENIED;
        } else {
            *code = errorFromOpen(errno);
        }
        return -1;
    }
    // What was opened, not what lstat saw: the file may have been replaced in between.
    struct stat opened {};
    const char* why = nullptr;
    if (os::FStat(fd, &opened) != 0) {
        *code = errorFromOpen(errno);
    } else if ((why = distrust(opened, owner)) != nullptr) {
        reportUntrusted(path, why);
        *code = ERROR_ACCESS_DENIED;
    }
    if (*code != ERROR_SUCCESS) {
        os::Close(fd);
        return -1;
    }
    return fd;
}

// 1016 says only that the store failed: the debug output gets SQLite's extended result
// behind it, the one thing that tells a busy or locked file from a failing disk.
void reportStoreFailure(int code) {
    char text[160];
    std::snprintf(text, sizeof text, "kordlls: the registry store failed: SQLite result %d (%s)\n",
                  code, sqlite3_errstr(code));
    OutputDebugStringA(text);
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
    if ((code & 0xFF) == SQLITE_READONLY) {
        return gWriteRefusal;
    }
    switch (code & 0xFF) {
        case SQLITE_NOMEM:
            return ERROR_OUTOFMEMORY;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return ERROR_REGISTRY_CORRUPT;
        case SQLITE_PERM:
        case SQLITE_AUTH:
            return ERROR_ACCESS_DENIED;
        default:
            reportStoreFailure(code);
            return ERROR_REGISTRY_IO_FAILED;
    }
}

std::mutex& Store::Lock() {
    static std::mutex lock;
    return lock;
}

Store* Store::Get(LONG* error, Schema schema) {
    static Store* store = nullptr;
    if (store == nullptr) {
        auto* made = new (std::nothrow) Store;
        const LONG code = made == nullptr ? ERROR_OUTOFMEMORY : made->open(schema);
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

LONG Store::connect(const std::string& file, bool readOnly, bool immutable) {
    std::string name = file;
    int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW |
                (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE);
    if (immutable) {
        name = "file:" + uriPath(file) + "?immutable=1";
        flags |= SQLITE_OPEN_URI;
    }
    const int rc = sqlite3_open_v2(name.c_str(), &db_, flags, RouteSqliteThroughOs());
    if (rc != SQLITE_OK) {
        // Without memory for the connection, SQLite hands back no handle to ask.
        return ErrorFromSqlite(db_ == nullptr ? rc : sqlite3_extended_errcode(db_));
    }
    // SQLite falls back to reading only when it cannot open the file for writing. The file
    // was just opened for writing, so that is a failure of the system, not a refusal.
    if (!readOnly && sqlite3_db_readonly(db_, "main") == 1) {
        return ERROR_REGISTRY_IO_FAILED;
    }
    // Every result then names its cause (SQLITE_BUSY_RECOVERY, SQLITE_IOERR_SHORT_READ, ...)
    // for the debug output of a failure.
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    if (immutable) {
        return Exec("PRAGMA foreign_keys=OFF;");
    }
    // A reader cannot change the journal mode; the file is in WAL mode already when it
    // holds a registry.
    return Exec(readOnly ? "PRAGMA foreign_keys=OFF;"
                         : "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; "
                           "PRAGMA foreign_keys=OFF;");
}

LONG Store::open(Schema schema) {
    const std::string prefix = paths::Prefix();
    if (prefix.empty()) {
        return static_cast<LONG>(paths::PrefixError(errno));
    }
    const std::string file = prefix + "/registry.db";
    struct stat folder {};
    if (os::Stat(prefix.c_str(), &folder) != 0) {
        return errorFromOpen(errno);
    }
    // The database and SQLite's files beside it must be the prefix owner's own: another
    // user's file, or a link to one, would hand that user the registry.
    for (const char* suffix : {"", "-wal", "-shm", "-changes"}) {
        const LONG code = checkStoreFile(file + suffix, folder.st_uid);
        if (code != ERROR_SUCCESS) {
            return code;
        }
    }
    // Made here, not by SQLite, so that it never exists with a wider mode. A file the
    // user may only read, or one on a read-only medium, still serves reads.
    int readOnlyBecause = 0;
    LONG code = ERROR_SUCCESS;
    const int fd = openStoreFile(file, folder.st_uid, true, &readOnlyBecause, &code);
    if (fd < 0) {
        return code;
    }
    os::Close(fd);
    // The change counters go with the database: a store that may not write them only reads,
    // since its readers elsewhere could not be told of its writes.
    const std::string changes = file + "-changes";
    const int changesFd = openStoreFile(changes, folder.st_uid, false, &readOnlyBecause, &code);
    if (changesFd < 0 && code != ERROR_SUCCESS) {
        return code;
    }
    if (changesFd >= 0) {
        code = changes_.Map(changesFd, readOnlyBecause == 0);
        if (code == ERROR_REGISTRY_CORRUPT) {
            reportUntrusted(changes, "it is not a change file of this version, and in use");
        }
        if (code != ERROR_SUCCESS) {
            return code;
        }
    }
    gWriteRefusal = readOnlyBecause == EROFS ? ERROR_WRITE_PROTECT : ERROR_ACCESS_DENIED;
    // Made ready one process at a time: a file that is new, or that a process was killed in
    // before it was in WAL mode, is switched to it by upgrading a read lock to a write lock,
    // and SQLite answers a second process doing the same at once with SQLITE_BUSY, without
    // waiting. The lock goes with the change counters' file (finishOpen lets it go).
    code = changes_.LockOpening();
    if (code != ERROR_SUCCESS) {
        changes_.Close();
        return code;
    }
    code = connect(file, readOnlyBecause != 0, false);
    if (code == ERROR_SUCCESS && readOnlyBecause == 0) {
        code = Begin();
        if (code == ERROR_SUCCESS) {
            code = End(schema(*this, true));
        }
        return finishOpen(file, code);
    }
    if (code == ERROR_SUCCESS) {
        code = checkReadOnly(schema);
    }
    if (code == ERROR_REGISTRY_IO_FAILED && readOnlyBecause == EROFS) {
        // SQLite reads a WAL database only with its -shm file, which a read-only medium
        // cannot gain when the last writer removed it. Nothing on this medium changes
        // under the reader, so the file is then read as immutable: without -shm or locks.
        close();
        code = connect(file, true, true);
        if (code == ERROR_SUCCESS) {
            code = checkReadOnly(schema);
        }
    }
    return finishOpen(file, code);
}

LONG Store::checkReadOnly(Schema schema) {
    LONG code = BeginRead();
    if (code == ERROR_SUCCESS) {
        code = schema(*this, false);
        const LONG ended = EndRead();
        code = code == ERROR_SUCCESS ? ended : code;
    }
    return code;
}

LONG Store::finishOpen(const std::string& file, LONG code) {
    if (code != ERROR_SUCCESS) {
        close();
    }
    changes_.UnlockOpening();
    if (code == ERROR_REGISTRY_CORRUPT) {
        // Once: every call tries the open again and would say the same.
        static std::atomic<bool> reported{false};
        if (!reported.exchange(true)) {
            OutputDebugStringA(("kordlls: the registry " + file +
                                " is not used: it is damaged or not a registry of this version\n")
                                   .c_str());
        }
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
    changes_.Close();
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
    changes_.Settle();
    return code;
}

void Store::Rollback() {
    if (!sqlite3_get_autocommit(db_)) {
        // A rollback that fails leaves nothing to mend here: SQLite rolls the transaction
        // back itself when the connection next reads, and the caller already has its error.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    changes_.Settle();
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
    // A clock that cannot be read gives the Unix epoch: a key's time is information, never
    // a reason to refuse the write.
    timespec now{};
    return os::ClockGetTime(CLOCK_REALTIME, &now) == 0 ? FileTimeTicks(now) : kUnixEpochInFiletime;
}

}  // namespace kordlls::registry
