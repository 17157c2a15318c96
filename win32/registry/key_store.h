// The registry's keys and values as rows of the store (store.h): every SQL statement the
// registry runs, beside the schema it runs on. Names are passed as given; the store
// compares them by their ASCII upper case and keeps the case they were made with.
//
// Every function returns ERROR_SUCCESS, the "not there" code it names, or the store's own
// failure (ErrorFromSqlite: 14 memory, 1016 I/O); a failure of the store never reads as
// "not there". Callers hold Store::Lock() and open the transactions; every write runs in
// one that Store::Begin opened, as the change counters it moves need the write lock held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "win32/registry/database.h"
#include "win32/security/binary_forms.h"
#include "win32/types.h"

namespace kordlls::registry {

// Makes the tables where they are missing, the four roots (ids 1 to 4: HKEY_CLASSES_ROOT,
// HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS) and the keys every Windows machine
// has (HKLM\SOFTWARE, HKLM\SYSTEM\CurrentControlSet\Control\Print\Monitors,
// HKCU\Software), all with the roots' descriptor: everyone may do everything there, so
// that the first program to make a key below them does not decide for the others.
// Keys already there keep what they hold. Runs inside the caller's transaction.
//
// The file is stamped as this layer's (application_id "KORG", user_version 1). A file
// with another stamp, or unstamped with tables that are not ours, is refused with 1015
// and never written to. An unstamped file holding no tables or only ours (a new file, or
// one made before the stamp) is stamped and used. A store that is not writable is only
// checked: its keys are what its writer made.
LONG CreateKeys(Store& store, bool writable);

// The process's store (Store::Get), its schema made or checked by CreateKeys.
Store* OpenStore(LONG* error);

// A key's or value's name as the store compares it: ASCII letters upper-cased.
std::string UpperName(const std::string& name);

// A subkey as enumeration reads it; upperName is what it is ordered by.
struct Subkey {
    std::string name;
    std::string keyClass;
    int64_t written = 0;
    std::string upperName;
};

// A value as enumeration reads it; rowid is what it is ordered by.
struct EnumeratedValue {
    int64_t rowid = 0;
    std::string name;
    DWORD type = 0;
    std::string data;
};

// What RegQueryInfoKeyA reports of a key. Lengths are in bytes.
struct KeyInfo {
    std::string keyClass;
    int64_t written = 0;
    int64_t descriptorLength = 0;
    int64_t subKeys = 0;
    int64_t maxSubKeyLength = 0;
    int64_t maxClassLength = 0;
    int64_t values = 0;
    int64_t maxValueNameLength = 0;
    int64_t maxValueLength = 0;
};

// A value as stored; what it points at is valid while the row lives.
class ValueRow {
public:
    DWORD Type() const;
    const BYTE* Data() const;
    DWORD Size() const;

private:
    friend class KeyStore;
    // The type is in column first, the data after it.
    ValueRow(Statement&& row, int first) : row_(std::move(row)), first_(first) {}
    Statement row_;
    int first_;
};

class KeyStore {
public:
    explicit KeyStore(Store& store) : store_(store) {}

    // 1018 when the key is gone; 1016 when its stored descriptor cannot be read.
    LONG Descriptor(int64_t id, security::Descriptor* sd);
    LONG Exists(int64_t id);  // ERROR_SUCCESS or 1018
    // The subkey of parent named name (and its descriptor, where sd is not null); 2 when
    // there is none.
    LONG FindChild(int64_t parent, const std::string& name, int64_t* id, security::Descriptor* sd);
    // A new subkey of parent; the parent's generation moves on, so that enumerations
    // positioned in it count again.
    LONG InsertKey(int64_t parent, const std::string& name, const std::string& keyClass,
                   const security::Bytes& sd, int64_t* id);
    LONG Parent(int64_t id, int64_t* parent);  // 1018 when the key is gone
    LONG HasSubkeys(int64_t id, bool* has);
    // Deletes a key (that has no subkeys) with its values.
    LONG DeleteKey(int64_t parent, int64_t id);
    LONG SetDescriptor(int64_t id, const security::Bytes& sd);
    LONG Info(int64_t id, KeyInfo* info);  // 1018 when the key is gone

    // A key's generation: it moves on whenever a subkey or a value is added to the key or
    // removed from it (values by the schema's triggers, so that writers outside this layer
    // move it too). While it stays, an enumeration's rows keep their indices. 1018 when the
    // key is gone.
    LONG Generation(int64_t id, int64_t* generation);

    // Rows for enumeration, in the order RegEnumKeyExA (upper-cased names) and
    // RegEnumValueA (first written) give them: up to limit rows, and no more once they
    // hold budget bytes (the first is always read), from offset in the current order or,
    // where after is given, from just past that row. *atEnd: no row follows the last one
    // read. The key's existence is the caller's to check.
    LONG Enumerate(int64_t parent, const std::string* afterUpperName, DWORD offset, size_t limit,
                   size_t budget, std::vector<Subkey>* rows, bool* atEnd);
    LONG Enumerate(int64_t key, const int64_t* afterRowid, DWORD offset, size_t limit,
                   size_t budget, std::vector<EnumeratedValue>* rows, bool* atEnd);

    // 2 when the key has no such value, 1018 when the key is gone.
    LONG FindValue(int64_t key, const std::string& name, std::optional<ValueRow>* row);
    // Inserts or replaces; 1018 when the key is gone.
    LONG SetValue(int64_t key, const std::string& name, DWORD type, const BYTE* data, DWORD size);
    LONG DeleteValue(int64_t key, const std::string& name);  // 2 or 1018, as FindValue

private:
    LONG bumpGeneration(int64_t id);
    // The three integers of an aggregate over the rows of one key (sql binds it as ?1).
    LONG threeCounts(const char* sql, int64_t id, int64_t* first, int64_t* second, int64_t* third);
    // 2 or 1018 for a row that is not there, as the key is there or not.
    LONG missingValueOr(int64_t key, LONG missing);

    Store& store_;
};

}  // namespace kordlls::registry
