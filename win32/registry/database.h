// The database behind the registry: one SQLite file, <prefix>/registry.db (mode 0600 in
// a 0700 prefix), opened once per process and shared by its threads under one lock, with
// the change counters beside it (<prefix>/registry.db-changes, regchanges.h).
//
// Several processes use one file at once: WAL mode lets readers and a writer run side by
// side, a writer waits for another writer (busy timeout) instead of failing, and writes
// that span statements run in BEGIN IMMEDIATE transactions so that they never have to
// upgrade a read lock (the one wait SQLite cannot resolve by waiting); the switch to WAL
// mode, which must upgrade one, runs in one process at a time (ChangeCounters::LockOpening).
// synchronous=NORMAL makes each commit survive the process being killed; Checkpoint() puts
// everything on the disk. A failure the registry reports as 1016 says SQLite's extended
// result behind it in a debug text.
//
// SQLite's own file I/O goes through the layer's system-call table (sqliteos.h), so the
// faults tests set there reach the store as well.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "win32/registry/change_counters.h"
#include "win32/types.h"

namespace kordlls::registry {

// A cached prepared statement, bound and stepped for one use and reset when it goes.
// A statement that could not be prepared, or a value that could not be bound, makes
// Step() return that failure: callers check Step() and nothing else.
class Statement {
public:
    Statement(sqlite3_stmt* statement, int failure) : statement_(statement), failure_(failure) {}
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement& operator=(Statement&&) = delete;

    Statement& Bind(int index, int64_t value);
    Statement& Bind(int index, const std::string& text);
    Statement& BindBlob(int index, const void* data, size_t size);
    // SQLITE_ROW, SQLITE_DONE or the error.
    int Step();
    int64_t Integer(int column) const;
    std::string Text(int column) const;
    const BYTE* Blob(int column) const;
    size_t Bytes(int column) const;

private:
    void keepFailure(int rc);

    sqlite3_stmt* statement_;
    int failure_;  // SQLITE_OK, or why the statement cannot run
};

class Store {
public:
    // What a newly opened file must hold before the store serves it, run inside a
    // transaction the store opened: made where missing when writable, else only checked.
    // The key store gives it (OpenStore, key_store.h), so that the database knows nothing
    // of the tables it serves.
    using Schema = LONG (*)(Store& store, bool writable);

    // The process's store, opened on first use with schema; null (with *error) when it
    // cannot be. Callers hold Lock() for every use of the store and of what it hands out.
    static Store* Get(LONG* error, Schema schema);
    static std::mutex& Lock();

    // sql must be a literal: statements are cached by its address. A statement that fails
    // to prepare (memory, a busy or unreadable schema) is not cached, and is tried again
    // on the next use.
    Statement Prepare(const char* sql);
    LONG Begin();  // BEGIN IMMEDIATE
    // One read transaction around several reads: one snapshot, and the locks taken once
    // instead of once per statement.
    LONG BeginRead();
    LONG EndRead();
    // Ends the transaction Begin opened: commits when code is success, else rolls back.
    // Returns code, or the commit's failure (the transaction is then rolled back, so the
    // data stays as it was before it).
    LONG End(LONG code);
    // Ends whatever transaction is open, undoing its writes; nothing when none is.
    void Rollback();
    LONG Checkpoint();

    // What a reader that keeps rows past its call checks them by (regchanges.h): the stamp
    // of key's rows now, 0 when nothing may be kept.
    Stamp StampOf(int64_t key) const noexcept { return changes_.Of(key); }
    // Every write of a key's rows says so first, inside a transaction Begin opened
    // (regchanges.h says which keys); End and Rollback settle the marks.
    void Changing(int64_t key) noexcept { changes_.Changing(key); }
    // Whether the next read takes a snapshot of its own, after everything before it, as a
    // reader that keeps rows needs (regchanges.h): false inside a transaction that has
    // read already, whose snapshot may be older than a stamp taken now.
    bool NextReadIsFresh() const { return sqlite3_txn_state(db_, nullptr) == SQLITE_TXN_NONE; }
    int64_t Changes() const;
    int64_t LastInsertId() const;
    LONG Exec(const char* sql);

    static int64_t Now();  // FILETIME ticks of the system clock

private:
    Store() = default;
    LONG open(Schema schema);
    // Opens the connection to file and sets it up; the caller closes it on failure.
    LONG connect(const std::string& file, bool readOnly, bool immutable);
    LONG checkReadOnly(Schema schema);  // the stamp of a store opened for reading, in one read
    // Closes and reports a failure; lets the opening lock go.
    LONG finishOpen(const std::string& file, LONG code);
    void close();

    sqlite3* db_ = nullptr;
    ChangeCounters changes_;
    std::vector<std::pair<const char*, sqlite3_stmt*>> statements_;
};

// The registry code for an SQLite result that is not success: 14 for memory, 1015 for a
// damaged file, 5 for a store the caller may not write (19 when it is on a read-only
// medium), 1016 for every other failure of
// the store (I/O, busy, locked, full, can't open, protocol).
LONG ErrorFromSqlite(int code);

}  // namespace kordlls::registry
