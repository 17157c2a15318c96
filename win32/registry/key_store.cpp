/*
 * Keeps registry keys and values as rows of two SQLite tables and carries out each operation with
 * a few cached statements. When the store opens a file it runs CreateKeys, which checks the file's
 * stamp and adds missing tables, roots and standard keys; later calls bind a statement, step it
 * and translate the result into a registry code. KeyStore's writes mark the affected keys with
 * Store::Changing first, so they need a transaction opened by Begin. Names are matched by their
 * UpperName form, and a per-key counter, gen, tells cursors whether rows were added or removed
 * since their last batch.
 */
#include "win32/registry/key_store.h"

#include <new>
#include <vector>

#include "win32/errors.h"
#include "win32/registry.h"

namespace kordlls::registry {
namespace {

// UNIQUE(parent, uname) stops two siblings from differing only in case, and its index serves both
// lookups and ordered listing. AUTOINCREMENT never reuses an id, so a handle to a deleted key
// cannot reach a newer one. vals keeps its implicit rowid, which every index entry ends with, so
// vals_order yields one key's values in rowid order without sorting. The triggers count added and
// removed values in gen; overwriting a value in place fires neither.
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
CREATE TRIGGER IF NOT EXISTS vals_added AFTER INSERT ON vals
    BEGIN UPDATE keys SET gen = gen + 1 WHERE id = NEW.key; END;
CREATE TRIGGER IF NOT EXISTS vals_removed AFTER DELETE ON vals
    BEGIN UPDATE keys SET gen = gen + 1 WHERE id = OLD.key; END;
)";

constexpr int64_t kApplicationId = 0x4B4F5247;  // "KORG"
constexpr int64_t kSchemaVersion = 1;

// In id order: the root with id n has its name at n - 1, and the two ids below follow the same
// order.
const char* const kRootNames[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
                                  "HKEY_USERS"};
constexpr int64_t kCurrentUser = 2;
constexpr int64_t kLocalMachine = 3;

// A path to create below a root, one name per level from the top down. The levels above the last
// become keys as well.
struct StandardKey {
    int64_t root;
    std::vector<const char*> levels;
};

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
    // The self-relative form is one block without pointers, so it can be stored in the sd column
    // as it is and parsed back by ReadSelfRelative.
    return security::WriteSelfRelative(sd);
}

// ERROR_SUCCESS for a statement that ran to its end, else the store's failure.
LONG done(int rc) {
    return rc == SQLITE_DONE ? ERROR_SUCCESS : ErrorFromSqlite(rc);
}

// For a statement that reads one row: ERROR_SUCCESS with the row, missing without one,
// else the store's failure.
LONG row(int rc, LONG missing) {
    return rc == SQLITE_ROW ? ERROR_SUCCESS : rc == SQLITE_DONE ? missing : ErrorFromSqlite(rc);
}

// Steps select for up to limit rows, read by readRow, while they hold no more than budget
// bytes as measure counts them (the first row is read whatever its size). Rows already in
// *rows are reused, not freed.
template <typename Row, typename Measure, typename ReadRow>
LONG readRows(Statement& select, size_t limit, size_t budget, std::vector<Row>* rows, bool* atEnd,
              Measure measure, ReadRow readRow) {
    // Counts the rows filled by this call; *rows may still hold more from an earlier batch, which
    // the resize at the end cuts off.
    size_t count = 0;
    size_t bytes = 0;
    *atEnd = false;
    LONG code = ERROR_SUCCESS;
    try {
        // Reaching limit ends the loop without another step, so *atEnd stays false even if no row
        // follows. With exactly 16 rows and a limit of 16, only the next read finds nothing and
        // reports the end.
        while (count < limit) {
            const int rc = select.Step();
            if (rc != SQLITE_ROW) {
                *atEnd = rc == SQLITE_DONE;
                code = *atEnd ? ERROR_SUCCESS : ErrorFromSqlite(rc);
                break;
            }
            bytes += measure(select);
            // bytes already includes the row just stepped to. With a budget of 65536 and rows of
            // 40000 bytes, the second makes 80000 and is left out, while a first row of 100000 is
            // still taken because count is 0.
            if (count > 0 && bytes > budget) {
                break;  // read again by the next batch, which starts with it
            }
            if (count == rows->size()) {
                rows->emplace_back();
            }
            readRow(select, &(*rows)[count]);
            ++count;
        }
    } catch (const std::bad_alloc&) {
        // Growing the vector or copying a row's text can throw; the exception must not leave
        // through callers that expect a code.
        code = ERROR_OUTOFMEMORY;
    }
    // This only ever shrinks the vector, so it cannot run out of memory itself. After a failure
    // nothing is kept, so a half-filled row is never served.
    rows->resize(code == ERROR_SUCCESS ? count : 0);
    return code;
}

// Decides whether the file belongs to this registry before anything is created in it. A matching
// stamp passes; a file with both numbers 0 and no tables but the registry's own counts as new;
// anything else is refused as corrupt. So the right application id with version 2 gives
// ERROR_REGISTRY_CORRUPT instead of being read under the wrong layout.
LONG checkStamp(Store& store, bool writable) {
    Statement stamp = store.Prepare(
        "SELECT (SELECT application_id FROM pragma_application_id), "
        "(SELECT user_version FROM pragma_user_version), "
        "(SELECT count(*) FROM sqlite_master WHERE type = 'table' "
        "AND name NOT IN ('keys', 'vals', 'sqlite_sequence'))");
    const LONG code = row(stamp.Step(), ERROR_REGISTRY_CORRUPT);
    if (code != ERROR_SUCCESS) {
        return code;
    }
    const int64_t id = stamp.Integer(0);
    const int64_t version = stamp.Integer(1);
    const int64_t foreignTables = stamp.Integer(2);
    if (id == kApplicationId && version == kSchemaVersion) {
        return ERROR_SUCCESS;
    }
    if (id == 0 && version == 0 && foreignTables == 0) {
        // A read-only opening accepts the unstamped file as it is, since it cannot write.
        // Otherwise the stamp is written in the transaction that also creates the tables, so both
        // are committed or neither.
        return !writable
                   ? ERROR_SUCCESS
                   : store.Exec("PRAGMA application_id = 0x4B4F5247; PRAGMA user_version = 1;");
    }
    return ERROR_REGISTRY_CORRUPT;
}

}  // namespace

// Folds only the letters a to z, whatever the locale, and leaves other bytes alone: "Größe"
// becomes "GRößE". Stored uname values were made by this rule, so changing it would leave existing
// rows that lookups no longer find.
std::string UpperName(const std::string& name) {
    std::string result(name);
    for (char& c : result) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return result;
}

// Each step leaves what is already there untouched, so running it on a complete file changes
// nothing. The stamp is checked first, so that a foreign file is refused before tables are added
// to it.
LONG CreateKeys(Store& store, bool writable) {
    LONG code = checkStamp(store, writable);
    if (code != ERROR_SUCCESS || !writable) {
        return code;
    }
    code = store.Exec(kSchema);
    const security::Bytes sd = rootDescriptor();
    for (int64_t root = 1; code == ERROR_SUCCESS && root <= 4; ++root) {
        // OR IGNORE keeps an existing root together with the descriptor it has now. Parent 0 is no
        // key's id, so roots appear in no key's listing. ?2 serves as both name and uname because
        // the root names are already upper case.
        Statement insert = store.Prepare(
            "INSERT OR IGNORE INTO keys(id, parent, name, uname, sd, written) "
            "VALUES(?1, 0, ?2, ?2, ?3, ?4)");
        // No Changing(root): a root is only ever inserted into a file that lacks it, and
        // nobody can have read rows of a key that was not there.
        insert.Bind(1, root).Bind(2, std::string(kRootNames[root - 1]));
        insert.BindBlob(3, sd.data(), sd.size()).Bind(4, Store::Now());
        code = done(insert.Step());
    }
    const StandardKey standard[] = {
        {kLocalMachine, {"SOFTWARE"}},
        {kLocalMachine, {"SYSTEM", "CurrentControlSet", "Control", "Print", "Monitors"}},
        {kCurrentUser, {"Software"}},
    };
    KeyStore keys(store);
    for (const StandardKey& key : standard) {
        int64_t id = key.root;
        // Each level's id becomes the parent of the next. In a new file the roots take 1 to 4 and
        // SOFTWARE 5, so SYSTEM gets 6 and CurrentControlSet is then sought under 6. The first
        // failure other than a missing key stops both loops and is returned, so that the opening
        // fails as a whole.
        for (size_t i = 0; code == ERROR_SUCCESS && i < key.levels.size(); ++i) {
            const int64_t parent = id;
            code = keys.FindChild(parent, key.levels[i], &id, nullptr);
            if (code == ERROR_FILE_NOT_FOUND) {
                code = keys.InsertKey(parent, key.levels[i], "", sd, &id);
            }
        }
    }
    return code;
}

Store* OpenStore(LONG* error) {
    return Store::Get(error, CreateKeys);
}

DWORD ValueRow::Type() const {
    return static_cast<DWORD>(row_.Integer(first_));
}

// Points into SQLite's memory for the current row, so it is good only until the statement is
// stepped or reset. SQLite gives null for an empty blob, so Size() decides how much may be read.
const BYTE* ValueRow::Data() const {
    return row_.Blob(first_ + 1);
}

DWORD ValueRow::Size() const {
    return static_cast<DWORD>(row_.Bytes(first_ + 1));
}

LONG KeyStore::Descriptor(int64_t id, security::Descriptor* sd) {
    Statement select = store_.Prepare("SELECT sd FROM keys WHERE id = ?1");
    select.Bind(1, id);
    // Ids come from handles that may outlive their key, so a missing row means the key was
    // deleted, not that a name was wrong.
    const LONG code = row(select.Step(), ERROR_KEY_DELETED);
    if (code != ERROR_SUCCESS) {
        return code;
    }
    // A stored descriptor that does not parse is a damaged file, never an empty grant.
    return security::ReadSelfRelative(select.Blob(0), select.Bytes(0), sd, nullptr)
               ? ERROR_SUCCESS
               : ERROR_REGISTRY_CORRUPT;
}

LONG KeyStore::Exists(int64_t id) {
    Statement select = store_.Prepare("SELECT 1 FROM keys WHERE id = ?1");
    select.Bind(1, id);
    return row(select.Step(), ERROR_KEY_DELETED);
}

// Looks one level down only; a path has to be walked name by name, as CreateKeys does. *id is
// written before the descriptor is parsed, so it is set even when the result is
// ERROR_REGISTRY_CORRUPT.
LONG KeyStore::FindChild(int64_t parent, const std::string& name, int64_t* id,
                         security::Descriptor* sd) {
    Statement select = store_.Prepare("SELECT id, sd FROM keys WHERE parent = ?1 AND uname = ?2");
    select.Bind(1, parent).Bind(2, UpperName(name));
    const LONG code = row(select.Step(), ERROR_FILE_NOT_FOUND);
    if (code != ERROR_SUCCESS) {
        return code;
    }
    *id = select.Integer(0);
    // Callers that need only the id pass null and are spared the parsing.
    if (sd != nullptr &&
        !security::ReadSelfRelative(select.Blob(1), select.Bytes(1), sd, nullptr)) {
        return ERROR_REGISTRY_CORRUPT;
    }
    return ERROR_SUCCESS;
}

// The name must not exist under parent yet: a duplicate breaks the UNIQUE rule and comes back as a
// general store failure, not as "already exists". Only the parent is marked as changing, because
// nobody can have read rows of the new key.
LONG KeyStore::InsertKey(int64_t parent, const std::string& name, const std::string& keyClass,
                         const security::Bytes& sd, int64_t* id) {
    store_.Changing(parent);
    Statement insert = store_.Prepare(
        "INSERT INTO keys(parent, name, uname, class, sd, written) "
        "VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
    insert.Bind(1, parent).Bind(2, name).Bind(3, UpperName(name)).Bind(4, keyClass);
    insert.BindBlob(5, sd.data(), sd.size()).Bind(6, Store::Now());
    const LONG code = done(insert.Step());
    if (code != ERROR_SUCCESS) {
        return code;
    }
    *id = store_.LastInsertId();
    // The row is already inserted when this fails, so the caller must hand the failure to
    // Store::End, which then undoes the insert as well.
    return bumpGeneration(parent);
}

// A root gives 0, the parent it was stored with, so a walk upwards can stop there.
LONG KeyStore::Parent(int64_t id, int64_t* parent) {
    Statement select = store_.Prepare("SELECT parent FROM keys WHERE id = ?1");
    select.Bind(1, id);
    const LONG code = row(select.Step(), ERROR_KEY_DELETED);
    if (code == ERROR_SUCCESS) {
        *parent = select.Integer(0);
    }
    return code;
}

LONG KeyStore::HasSubkeys(int64_t id, bool* has) {
    Statement select = store_.Prepare("SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1");
    select.Bind(1, id);
    const int rc = select.Step();
    *has = rc == SQLITE_ROW;
    // SQLITE_DONE is success with *has false; another result is a failure, and then *has says
    // nothing about the key.
    return *has ? ERROR_SUCCESS : done(rc);
}

// Removes one key and its values but does not look for subkeys. The caller must rule them out with
// HasSubkeys, or their rows would stay behind under a parent that is gone.
LONG KeyStore::DeleteKey(int64_t parent, int64_t id) {
    // Both keys are marked: cursors on id may hold its values, and cursors on parent may hold id
    // as a row.
    store_.Changing(id);
    store_.Changing(parent);
    Statement values = store_.Prepare("DELETE FROM vals WHERE key = ?1");
    values.Bind(1, id);
    LONG code = done(values.Step());
    if (code == ERROR_SUCCESS) {
        Statement erase = store_.Prepare("DELETE FROM keys WHERE id = ?1");
        erase.Bind(1, id);
        code = done(erase.Step());
    }
    return code == ERROR_SUCCESS ? bumpGeneration(parent) : code;
}

LONG KeyStore::SetDescriptor(int64_t id, const security::Bytes& sd) {
    // The key's time changes with it, which its parent lists.
    int64_t parent = 0;
    LONG code = Parent(id, &parent);
    if (code != ERROR_SUCCESS) {
        return code;
    }
    store_.Changing(id);
    store_.Changing(parent);
    // gen stays as it is because no row is added or removed. A cursor on the parent reads again,
    // since its stamp has changed, but can still seek from the row it knows.
    Statement update = store_.Prepare("UPDATE keys SET sd = ?2, written = ?3 WHERE id = ?1");
    update.Bind(1, id).BindBlob(2, sd.data(), sd.size()).Bind(3, Store::Now());
    code = done(update.Step());
    return code == ERROR_SUCCESS && store_.Changes() == 0 ? ERROR_KEY_DELETED : code;
}

// Gathers what the key's own row holds, then the figures for its subkeys and its values. After a
// failure part of *info may already be filled, so it is to be used only on success.
LONG KeyStore::Info(int64_t id, KeyInfo* info) {
    // self stays open through the counts: one read transaction for all three.
    Statement self = store_.Prepare("SELECT class, written, length(sd) FROM keys WHERE id = ?1");
    self.Bind(1, id);
    LONG code = row(self.Step(), ERROR_KEY_DELETED);
    if (code != ERROR_SUCCESS) {
        return code;
    }
    info->keyClass = self.Text(0);
    info->written = self.Integer(1);
    info->descriptorLength = self.Integer(2);
    // The cast to BLOB makes length() count bytes instead of characters: "Größe" has 5 characters
    // but 7 bytes in UTF-8. max() over no rows is NULL, which coalesce turns into 0 for a key
    // without subkeys.
    code = threeCounts(
        "SELECT count(*), coalesce(max(length(CAST(name AS BLOB))), 0), "
        "coalesce(max(length(CAST(class AS BLOB))), 0) FROM keys WHERE parent = ?1",
        id, &info->subKeys, &info->maxSubKeyLength, &info->maxClassLength);
    if (code != ERROR_SUCCESS) {
        return code;
    }
    // data is stored as a blob, so its length() is in bytes without a cast; the name still needs
    // one.
    return threeCounts(
        "SELECT count(*), coalesce(max(length(CAST(name AS BLOB))), 0), "
        "coalesce(max(length(data)), 0) FROM vals WHERE key = ?1",
        id, &info->values, &info->maxValueNameLength, &info->maxValueLength);
}

// sql goes on to Prepare, which caches by address, so callers must pass a literal here too.
LONG KeyStore::threeCounts(const char* sql, int64_t id, int64_t* first, int64_t* second,
                           int64_t* third) {
    Statement select = store_.Prepare(sql);
    select.Bind(1, id);
    const LONG code = row(select.Step(), ERROR_REGISTRY_CORRUPT);  // an aggregate gives a row
    if (code == ERROR_SUCCESS) {
        *first = select.Integer(0);
        *second = select.Integer(1);
        *third = select.Integer(2);
    }
    return code;
}

// EnumCursor compares this with the number it kept from its last batch. The counter starts at 0
// and only grows, so the cursor's initial -1 never matches.
LONG KeyStore::Generation(int64_t id, int64_t* generation) {
    Statement select = store_.Prepare("SELECT gen FROM keys WHERE id = ?1");
    select.Bind(1, id);
    const LONG code = row(select.Step(), ERROR_KEY_DELETED);
    if (code == ERROR_SUCCESS) {
        *generation = select.Integer(0);
    }
    return code;
}

// With afterUpperName the index leads straight to the first greater uname, and offset is ignored.
// Without it SQLite steps over offset rows first, which costs more the further the index. LIMIT -1
// means no limit and is there because OFFSET needs a LIMIT; readRows is what stops the reading.
LONG KeyStore::Enumerate(int64_t parent, const std::string* afterUpperName, DWORD offset,
                         size_t limit, size_t budget, std::vector<Subkey>* rows, bool* atEnd) {
    Statement select = afterUpperName != nullptr
                           ? store_.Prepare(
                                 "SELECT name, class, written, uname FROM keys "
                                 "WHERE parent = ?1 AND uname > ?2 ORDER BY uname")
                           : store_.Prepare(
                                 "SELECT name, class, written, uname FROM keys WHERE parent = ?1 "
                                 "ORDER BY uname LIMIT -1 OFFSET ?2");
    select.Bind(1, parent);
    if (afterUpperName != nullptr) {
        select.Bind(2, *afterUpperName);
    } else {
        select.Bind(2, static_cast<int64_t>(offset));
    }
    // Counts the same three texts as the cursor's bytesOf, so that the budget here and the check
    // in Trim agree on which row is too large.
    const auto measure = [](const Statement& from) {
        return from.Bytes(0) + from.Bytes(1) + from.Bytes(3);
    };
    return readRows(select, limit, budget, rows, atEnd, measure,
                    [](const Statement& from, Subkey* to) {
                        to->name = from.Text(0);
                        to->keyClass = from.Text(1);
                        to->written = from.Integer(2);
                        to->upperName = from.Text(3);
                    });
}

// Values are listed by rowid, not by name. Overwriting a value keeps its rowid, so it keeps its
// index while a caller walks through the key.
LONG KeyStore::Enumerate(int64_t key, const int64_t* afterRowid, DWORD offset, size_t limit,
                         size_t budget, std::vector<EnumeratedValue>* rows, bool* atEnd) {
    Statement select = afterRowid != nullptr
                           ? store_.Prepare(
                                 "SELECT rowid, name, type, data FROM vals "
                                 "WHERE key = ?1 AND rowid > ?2 ORDER BY rowid")
                           : store_.Prepare(
                                 "SELECT rowid, name, type, data FROM vals WHERE key = ?1 "
                                 "ORDER BY rowid LIMIT -1 OFFSET ?2");
    // ?2 is a rowid to continue after in one statement and a number of rows to skip in the other.
    select.Bind(1, key).Bind(2, afterRowid != nullptr ? *afterRowid : int64_t{offset});
    const auto measure = [](const Statement& from) { return from.Bytes(1) + from.Bytes(3); };
    return readRows(select, limit, budget, rows, atEnd, measure,
                    [](const Statement& from, EnumeratedValue* to) {
                        to->rowid = from.Integer(0);
                        to->name = from.Text(1);
                        to->type = static_cast<DWORD>(from.Integer(2));
                        const BYTE* data = from.Blob(3);
                        to->data.assign(reinterpret_cast<const char*>(data),
                                        data == nullptr ? 0 : from.Bytes(3));
                    });
}

// Tells a missing value from a missing key: a handle to a deleted key must give ERROR_KEY_DELETED,
// not the code for a value that was not found.
LONG KeyStore::missingValueOr(int64_t key, LONG missing) {
    const LONG code = Exists(key);
    return code == ERROR_SUCCESS ? missing : code;
}

LONG KeyStore::FindValue(int64_t key, const std::string& name, std::optional<ValueRow>* found) {
    Statement select = store_.Prepare("SELECT type, data FROM vals WHERE key = ?1 AND uname = ?2");
    select.Bind(1, key).Bind(2, UpperName(name));
    const int rc = select.Step();
    if (rc == SQLITE_ROW) {
        // The statement moves into the result and stays on its row, so the data can be read in
        // place. The caller has to let go of *found before the statement can be used again.
        found->emplace(ValueRow(std::move(select), 0));
        return ERROR_SUCCESS;
    }
    // The key is checked only after a miss, so a value that is found costs one query.
    return rc == SQLITE_DONE ? missingValueOr(key, ERROR_FILE_NOT_FOUND) : ErrorFromSqlite(rc);
}

// Creates the value or overwrites the one whose name differs at most in case. An overwrite changes
// type and data but not the stored name: after setting "Path", setting "PATH" still lists "Path".
// The upsert fires the insert trigger only for a new value, so gen moves only then.
LONG KeyStore::SetValue(int64_t key, const std::string& name, DWORD type, const BYTE* data,
                        DWORD size) {
    store_.Changing(key);
    // One statement: the key's existence, the insert or the update commit together.
    Statement upsert = store_.Prepare(
        "INSERT INTO vals(key, uname, name, type, data) "
        "SELECT ?1, ?2, ?3, ?4, ?5 WHERE EXISTS(SELECT 1 FROM keys WHERE id = ?1) "
        "ON CONFLICT(key, uname) DO UPDATE SET type = excluded.type, data = excluded.data");
    upsert.Bind(1, key).Bind(2, UpperName(name)).Bind(3, name);
    upsert.Bind(4, static_cast<int64_t>(type)).BindBlob(5, data, size);
    const LONG code = done(upsert.Step());
    // The statement inserts or updates one row unless its EXISTS test fails, so zero changes can
    // only mean that the key is gone.
    return code == ERROR_SUCCESS && store_.Changes() == 0 ? ERROR_KEY_DELETED : code;
}

// The vals_removed trigger advances gen when a row goes, so no call to bumpGeneration is needed
// here.
LONG KeyStore::DeleteValue(int64_t key, const std::string& name) {
    store_.Changing(key);
    Statement erase = store_.Prepare("DELETE FROM vals WHERE key = ?1 AND uname = ?2");
    erase.Bind(1, key).Bind(2, UpperName(name));
    const LONG code = done(erase.Step());
    // A DELETE that matches nothing is a success to SQLite, so the count of changed rows is what
    // shows that there was no such value.
    return code == ERROR_SUCCESS && store_.Changes() == 0
               ? missingValueOr(key, ERROR_FILE_NOT_FOUND)
               : code;
}

// Does for subkeys what the triggers do for values, so code that adds or removes a row in keys
// must call it for the parent. It belongs in the same transaction as that change; otherwise a
// cursor could see the new rows with the old number and seek from a position that has shifted.
LONG KeyStore::bumpGeneration(int64_t id) {
    Statement update = store_.Prepare("UPDATE keys SET gen = gen + 1 WHERE id = ?1");
    update.Bind(1, id);
    return done(update.Step());
}

}  // namespace kordlls::registry
