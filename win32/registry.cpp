#include "win32/registry.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "win32/access.h"
#include "win32/errors.h"
#include "win32/sdformat.h"
#include "win32/store.h"

using kordlls::registry::Statement;
using kordlls::registry::Store;
namespace security = kordlls::security;

namespace {

constexpr size_t kMaxKeyNameLength = 255;
constexpr size_t kMaxValueNameLength = 16383;
constexpr int64_t kFirstRootId = 1;
constexpr REGSAM kViewBits = KEY_WOW64_64KEY | KEY_WOW64_32KEY;

// One open handle. Enumeration remembers the last subkey it read, so that reading the
// next index is a seek past that name instead of a count from the start.
struct OpenKey {
    int64_t id = 0;
    ACCESS_MASK granted = 0;
    int64_t enumGeneration = -1;
    DWORD enumIndex = 0;
    std::string enumUpperName;
};

// Guarded by Store::Lock(). Handle values are never reused, so that a closed handle
// cannot come to mean another key.
std::unordered_map<uintptr_t, OpenKey> openKeys;
uintptr_t nextHandle = 0x10000;
// The roots' enumeration positions, so that listing a root by index seeks as well.
OpenKey rootPositions[4];

struct Target {
    int64_t id = 0;
    ACCESS_MASK granted = 0;
    OpenKey* open = nullptr;  // for a predefined root, only its enumeration position
};

std::string upper(const char* text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return result;
}

int64_t rootId(HKEY key) {
    const auto value = reinterpret_cast<intptr_t>(key);
    const intptr_t first = reinterpret_cast<intptr_t>(HKEY_CLASSES_ROOT);
    if (value >= first && value <= reinterpret_cast<intptr_t>(HKEY_USERS)) {
        return kFirstRootId + (value - first);
    }
    return 0;
}

LONG loadDescriptor(Store& store, int64_t id, security::Descriptor* sd) {
    Statement select = store.Prepare("SELECT sd FROM keys WHERE id = ?1");
    select.Bind(1, id);
    if (select.Step() != SQLITE_ROW) {
        return ERROR_KEY_DELETED;
    }
    return security::ReadSelfRelative(select.Blob(0), select.Bytes(0), sd, nullptr)
               ? ERROR_SUCCESS
               : ERROR_REGISTRY_IO_FAILED;
}

bool keyExists(Store& store, int64_t id) {
    Statement select = store.Prepare("SELECT 1 FROM keys WHERE id = ?1");
    select.Bind(1, id);
    return select.Step() == SQLITE_ROW;
}

// The key a handle stands for, and what the caller may do with it.
LONG resolve(Store& store, HKEY key, Target* target) {
    if (const int64_t root = rootId(key)) {
        security::Descriptor sd;
        LONG code = loadDescriptor(store, root, &sd);
        if (code == ERROR_SUCCESS) {
            code = security::CheckAccess(sd, security::CallerIdentity(), MAXIMUM_ALLOWED,
                                         &target->granted);
        }
        target->id = root;
        target->open = &rootPositions[root - kFirstRootId];
        return code == ERROR_ACCESS_DENIED ? (target->granted = 0, ERROR_SUCCESS) : code;
    }
    auto found = openKeys.find(reinterpret_cast<uintptr_t>(key));
    if (found == openKeys.end()) {
        return ERROR_INVALID_HANDLE;
    }
    target->id = found->second.id;
    target->granted = found->second.granted;
    target->open = &found->second;
    return ERROR_SUCCESS;
}

// The levels of a path below a key; a null or empty path has none.
LONG splitPath(LPCSTR path, std::vector<std::string>* levels) {
    levels->clear();
    if (path == nullptr || *path == '\0') {
        return ERROR_SUCCESS;
    }
    std::string text(path);
    if (text[0] == '\\') {
        return ERROR_INVALID_PARAMETER;
    }
    if (text.back() == '\\') {
        text.pop_back();
    }
    size_t start = 0;
    while (true) {
        const size_t end = text.find('\\', start);
        const std::string level = text.substr(start, end == std::string::npos ? end : end - start);
        if (level.empty() || level.size() > kMaxKeyNameLength) {
            return ERROR_INVALID_PARAMETER;
        }
        levels->push_back(level);
        if (end == std::string::npos) {
            return ERROR_SUCCESS;
        }
        start = end + 1;
    }
}

// The subkey of parent with this name: ERROR_SUCCESS, or ERROR_FILE_NOT_FOUND.
LONG child(Store& store, int64_t parent, const std::string& name, int64_t* id,
           security::Descriptor* sd) {
    Statement select = store.Prepare("SELECT id, sd FROM keys WHERE parent = ?1 AND uname = ?2");
    select.Bind(1, parent).Bind(2, upper(name.c_str()));
    if (select.Step() != SQLITE_ROW) {
        return ERROR_FILE_NOT_FOUND;
    }
    *id = select.Integer(0);
    if (sd != nullptr &&
        !security::ReadSelfRelative(select.Blob(1), select.Bytes(1), sd, nullptr)) {
        return ERROR_REGISTRY_IO_FAILED;
    }
    return ERROR_SUCCESS;
}

HKEY newHandle(int64_t id, ACCESS_MASK granted) {
    const uintptr_t value = nextHandle;
    nextHandle += 0x10;
    OpenKey entry;
    entry.id = id;
    entry.granted = granted;
    openKeys.emplace(value, entry);
    return reinterpret_cast<HKEY>(value);
}

LONG bumpGeneration(Store& store, int64_t id) {
    Statement update = store.Prepare("UPDATE keys SET gen = gen + 1 WHERE id = ?1");
    update.Bind(1, id);
    return update.Step() == SQLITE_DONE ? ERROR_SUCCESS : ERROR_REGISTRY_IO_FAILED;
}

// Copies text and its zero byte when it fits in space characters; 234 otherwise.
LONG copyName(const std::string& text, LPSTR out, DWORD space) {
    if (text.size() + 1 > space) {
        return ERROR_MORE_DATA;
    }
    std::memcpy(out, text.c_str(), text.size() + 1);
    return ERROR_SUCCESS;
}

void toFiletime(int64_t ticks, PFILETIME out) {
    if (out != nullptr) {
        out->dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFF);
        out->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
    }
}

// The descriptor a new key gets: the given parts, the caller as owner where none is
// given, and the parent's access list where none is given.
LONG newKeyDescriptor(const security::Descriptor* given, const security::Descriptor& parent,
                      const security::Identity& who, security::Bytes* out) {
    security::Descriptor sd;
    if (given != nullptr) {
        sd = *given;
    }
    if (sd.owner.empty()) {
        sd.owner = who.user;
        sd.control &= ~SE_OWNER_DEFAULTED;
    }
    if (!sd.daclPresent) {
        sd.daclPresent = parent.daclPresent;
        sd.dacl = parent.dacl;
    }
    *out = security::WriteSelfRelative(sd);
    return ERROR_SUCCESS;
}

// Copies the parts of a descriptor that what selects (owner, group, DACL, SACL).
void copyParts(SECURITY_INFORMATION what, const security::Descriptor& from,
               security::Descriptor* to) {
    if (what & OWNER_SECURITY_INFORMATION) {
        to->owner = from.owner;
    }
    if (what & GROUP_SECURITY_INFORMATION) {
        to->group = from.group;
    }
    if (what & DACL_SECURITY_INFORMATION) {
        to->daclPresent = from.daclPresent;
        to->dacl = from.dacl;
    }
    if (what & SACL_SECURITY_INFORMATION) {
        to->saclPresent = from.saclPresent;
        to->sacl = from.sacl;
    }
}

// Fills an optional out-parameter: a caller that passes null does not want it.
template <typename Value>
void setIfAsked(LPDWORD out, Value value) {
    if (out != nullptr) {
        *out = static_cast<DWORD>(value);
    }
}

// Hands out a value row's type (column typeColumn) and data (the column after it) as
// Windows does: the size in and out, ERROR_MORE_DATA and the size needed when the data
// does not fit, a null data pointer asking for the size only.
LONG copyValue(Statement& row, int typeColumn, LPDWORD type, LPBYTE data, LPDWORD size) {
    setIfAsked(type, row.Integer(typeColumn));
    const DWORD stored = static_cast<DWORD>(row.Bytes(typeColumn + 1));
    if (data != nullptr) {
        if (*size < stored) {
            *size = stored;
            return ERROR_MORE_DATA;
        }
        if (stored != 0) {
            std::memcpy(data, row.Blob(typeColumn + 1), stored);
        }
    }
    if (size != nullptr) {
        *size = stored;
    }
    return ERROR_SUCCESS;
}

LONG setResult(LONG code) {
    SetLastError(static_cast<DWORD>(code));
    return code;
}

struct Session {
    std::lock_guard<std::mutex> guard{Store::Lock()};
    LONG error = ERROR_SUCCESS;
    Store* store = Store::Get(&error);

    // The key behind a handle, for a call that needs one of the rights in needed.
    LONG Open(HKEY key, ACCESS_MASK needed, Target* target) {
        if (store == nullptr) {
            return error;
        }
        LONG code = resolve(*store, key, target);
        if (code == ERROR_SUCCESS && (target->granted & needed) == 0) {
            code = ERROR_ACCESS_DENIED;
        }
        return code;
    }
};

LONG createKey(Store& store, HKEY key, LPCSTR subKey, LPSTR keyClass, REGSAM desired,
               const SECURITY_ATTRIBUTES* attributes, PHKEY result, LPDWORD disposition) {
    const security::Identity who = security::CallerIdentity();
    security::Descriptor given;
    const bool hasGiven = attributes != nullptr && attributes->lpSecurityDescriptor != nullptr;
    if (hasGiven) {
        if (security::ReadAny(attributes->lpSecurityDescriptor, &given) != ERROR_SUCCESS) {
            return ERROR_INVALID_SECURITY_DESCR;
        }
        if (!given.owner.empty() && !who.Holds(given.owner)) {
            return ERROR_INVALID_OWNER;
        }
        if (given.saclPresent && !who.administrator) {
            return ERROR_PRIVILEGE_NOT_HELD;
        }
    }
    std::vector<std::string> levels;
    LONG code = splitPath(subKey, &levels);
    if (code != ERROR_SUCCESS) {
        return code;
    }
    Target base;
    code = resolve(store, key, &base);
    if (code != ERROR_SUCCESS) {
        return code;
    }
    code = store.Begin();
    if (code != ERROR_SUCCESS) {
        return code;
    }
    security::Descriptor current;
    code = loadDescriptor(store, base.id, &current);
    int64_t id = base.id;
    bool created = false;
    bool mayCreateBelow = (base.granted & KEY_CREATE_SUB_KEY) != 0;
    for (size_t i = 0; code == ERROR_SUCCESS && i < levels.size(); ++i) {
        int64_t found = 0;
        security::Descriptor sd;
        code = child(store, id, levels[i], &found, &sd);
        if (code == ERROR_SUCCESS) {
            id = found;
            current = std::move(sd);
            ACCESS_MASK ignored;
            mayCreateBelow =
                security::CheckAccess(current, who, KEY_CREATE_SUB_KEY, &ignored) == ERROR_SUCCESS;
            continue;
        }
        if (code != ERROR_FILE_NOT_FOUND) {
            break;
        }
        if (!mayCreateBelow) {
            code = ERROR_ACCESS_DENIED;
            break;
        }
        security::Bytes bytes;
        newKeyDescriptor(hasGiven ? &given : nullptr, current, who, &bytes);
        Statement insert = store.Prepare(
            "INSERT INTO keys(parent, name, uname, class, sd, written) "
            "VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
        insert.Bind(1, id).Bind(2, levels[i]).Bind(3, upper(levels[i].c_str()));
        insert.Bind(4, std::string(keyClass == nullptr ? "" : keyClass));
        insert.BindBlob(5, bytes.data(), bytes.size()).Bind(6, Store::Now());
        if (insert.Step() != SQLITE_DONE) {
            code = ERROR_REGISTRY_IO_FAILED;
            break;
        }
        const int64_t parent = id;
        id = store.LastInsertId();
        code = bumpGeneration(store, parent);
        security::ReadSelfRelative(bytes.data(), bytes.size(), &current, nullptr);
        created = true;
        mayCreateBelow = true;  // the creator may go on below what it just made
    }
    ACCESS_MASK granted = 0;
    if (code == ERROR_SUCCESS) {
        if (created) {
            granted = security::MapKeyAccess(desired);
            if (granted & MAXIMUM_ALLOWED) {
                granted = (granted & ~MAXIMUM_ALLOWED) | KEY_ALL_ACCESS;
            }
        } else {
            code = security::CheckAccess(current, who, desired, &granted);
        }
    }
    code = store.End(code);
    if (code == ERROR_SUCCESS) {
        *result = newHandle(id, granted);
        if (disposition != nullptr) {
            *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
        }
    }
    return code;
}

}  // namespace

extern "C" LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM desired,
                              PHKEY result) {
    (void)options;
    if (result == nullptr) {
        return setResult(ERROR_INVALID_PARAMETER);
    }
    std::vector<std::string> levels;
    LONG code = splitPath(subKey, &levels);
    if (code != ERROR_SUCCESS) {
        return setResult(code);
    }
    Session session;
    if (session.store == nullptr) {
        return setResult(session.error);
    }
    Store& store = *session.store;
    store.BeginRead();
    Target base;
    code = resolve(store, key, &base);
    security::Descriptor sd;
    if (code == ERROR_SUCCESS) {
        code = loadDescriptor(store, base.id, &sd);
    }
    int64_t id = base.id;
    for (size_t i = 0; code == ERROR_SUCCESS && i < levels.size(); ++i) {
        code = child(store, id, levels[i], &id, &sd);
    }
    store.EndRead();
    ACCESS_MASK granted = 0;
    if (code == ERROR_SUCCESS) {
        code =
            security::CheckAccess(sd, security::CallerIdentity(), desired & ~kViewBits, &granted);
    }
    if (code == ERROR_SUCCESS) {
        *result = newHandle(id, granted);
    }
    return setResult(code);
}

extern "C" LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass,
                                DWORD options, REGSAM desired,
                                const SECURITY_ATTRIBUTES* attributes, PHKEY result,
                                LPDWORD disposition) {
    if (subKey == nullptr || result == nullptr || reserved != 0 ||
        (options & ~DWORD{REG_OPTION_VOLATILE}) != 0) {
        return setResult(ERROR_INVALID_PARAMETER);
    }
    Session session;
    if (session.store == nullptr) {
        return setResult(session.error);
    }
    return setResult(createKey(*session.store, key, subKey, keyClass, desired & ~kViewBits,
                               attributes, result, disposition));
}

extern "C" LONG RegCloseKey(HKEY key) {
    if (rootId(key) != 0) {
        return setResult(ERROR_SUCCESS);
    }
    std::lock_guard<std::mutex> guard(Store::Lock());
    return setResult(openKeys.erase(reinterpret_cast<uintptr_t>(key)) == 1 ? ERROR_SUCCESS
                                                                           : ERROR_INVALID_HANDLE);
}

extern "C" LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type,
                                 LPBYTE data, LPDWORD size) {
    if (reserved != nullptr || (data != nullptr && size == nullptr)) {
        return setResult(ERROR_INVALID_PARAMETER);
    }
    Session session;
    Target target;
    LONG code = session.Open(key, KEY_QUERY_VALUE, &target);
    if (code != ERROR_SUCCESS) {
        return setResult(code);
    }
    Store& store = *session.store;
    Statement select = store.Prepare("SELECT type, data FROM vals WHERE key = ?1 AND uname = ?2");
    select.Bind(1, target.id).Bind(2, upper(valueName == nullptr ? "" : valueName));
    if (select.Step() != SQLITE_ROW) {
        return setResult(keyExists(store, target.id) ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED);
    }
    return setResult(copyValue(select, 0, type, data, size));
}

extern "C" LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type,
                               const BYTE* data, DWORD size) {
    (void)reserved;
    const char* name = valueName == nullptr ? "" : valueName;
    if (std::strlen(name) > kMaxValueNameLength) {
        return setResult(ERROR_INVALID_PARAMETER);
    }
    if (data == nullptr && size != 0) {
        return setResult(ERROR_NOACCESS);
    }
    Session session;
    Target target;
    LONG code = session.Open(key, KEY_SET_VALUE, &target);
    if (code != ERROR_SUCCESS) {
        return setResult(code);
    }
    Store& store = *session.store;
    // One statement: the key's existence, the insert or the update commit together.
    Statement upsert = store.Prepare(
        "INSERT INTO vals(key, uname, name, type, data) "
        "SELECT ?1, ?2, ?3, ?4, ?5 WHERE EXISTS(SELECT 1 FROM keys WHERE id = ?1) "
        "ON CONFLICT(key, uname) DO UPDATE SET type = excluded.type, data = excluded.data");
    upsert.Bind(1, target.id).Bind(2, upper(name)).Bind(3, std::string(name));
    upsert.Bind(4, static_cast<int64_t>(type)).BindBlob(5, data, size);
    const int rc = upsert.Step();
    if (rc != SQLITE_DONE) {
        return setResult(kordlls::registry::ErrorFromSqlite(rc));
    }
    return setResult(store.Changes() == 0 ? ERROR_KEY_DELETED : ERROR_SUCCESS);
}

extern "C" LONG RegDeleteValueA(HKEY key, LPCSTR valueName) {
    Session session;
    Target target;
    LONG code = session.Open(key, KEY_SET_VALUE, &target);
    if (code != ERROR_SUCCESS) {
        return setResult(code);
    }
    Store& store = *session.store;
    Statement erase = store.Prepare("DELETE FROM vals WHERE key = ?1 AND uname = ?2");
    erase.Bind(1, target.id).Bind(2, upper(valueName == nullptr ? "" : valueName));
    const int rc = erase.Step();
    if (rc != SQLITE_DONE) {
        return setResult(kordlls::registry::ErrorFromSqlite(rc));
    }
    if (store.Changes() == 0) {
        return setResult(keyExists(store, target.id) ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED);
    }
    return setResult(ERROR_SUCCESS);
}

extern "C" LONG RegDeleteKeyA(HKEY key, LPCSTR subKey) {
    std::vector<std::string> levels;
    if (subKey == nullptr) {
        return setResult(ERROR_INVALID_PARAMETER);
    }
    LONG code = splitPath(subKey, &levels);
    if (code == ERROR_SUCCESS && levels.empty()) {
        code = ERROR_INVALID_PARAMETER;
    }
    if (code != ERROR_SUCCESS) {
        return setResult(code);
    }
    Session session;
    if (session.store == nullptr) {
        return setResult(session.error);
    }
    Store& store = *session.store;
    Target base;
    code = resolve(store, key, &base);
    if (code != ERROR_SUCCESS) {
        return setResult(code);
    }
    code = store.Begin();
    if (code != ERROR_SUCCESS) {
        return setResult(code);
    }
    int64_t parent = base.id;
    int64_t id = base.id;
    security::Descriptor sd;
    if (!keyExists(store, base.id)) {
        code = ERROR_KEY_DELETED;
    }
    for (size_t i = 0; code == ERROR_SUCCESS && i < levels.size(); ++i) {
        parent = id;
        code = child(store, parent, levels[i], &id, &sd);
    }
    if (code == ERROR_SUCCESS) {
        ACCESS_MASK granted;
        code = security::CheckAccess(sd, security::CallerIdentity(), DELETE, &granted);
    }
    if (code == ERROR_SUCCESS) {
        Statement children = store.Prepare("SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1");
        children.Bind(1, id);
        if (children.Step() == SQLITE_ROW) {
            code = ERROR_ACCESS_DENIED;
        }
    }
    if (code == ERROR_SUCCESS) {
        Statement values = store.Prepare("DELETE FROM vals WHERE key = ?1");
        values.Bind(1, id);
        Statement erase = store.Prepare("DELETE FROM keys WHERE id = ?1");
        erase.Bind(1, id);
        code = values.Step() == SQLITE_DONE && erase.Step() == SQLITE_DONE
                   ? bumpGeneration(store, parent)
                   : ERROR_REGISTRY_IO_FAILED;
    }
    code = store.End(code);
    return setResult(code);
}

extern "C" LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength,
                              LPDWORD reserved, LPSTR keyClass, LPDWORD classLength,
                              PFILETIME lastWriteTime) {
    if (name == nullptr || nameLength == nullptr || reserved != nullptr ||
        (keyClass != nullptr && classLength == nullptr)) {
        return setResult(ERROR_INVALID_PARAMETER);
    }
    Session session;
    Target target;
    LONG code = session.Open(key, KEY_ENUMERATE_SUB_KEYS, &target);
    if (code != ERROR_SUCCESS) {
        return setResult(code);
    }
    Store& store = *session.store;
    Statement generation = store.Prepare("SELECT gen FROM keys WHERE id = ?1");
    generation.Bind(1, target.id);
    if (generation.Step() != SQLITE_ROW) {
        return setResult(ERROR_KEY_DELETED);
    }
    const int64_t gen = generation.Integer(0);
    OpenKey* open = target.open;
    const bool known = open != nullptr && open->enumGeneration == gen;
    const char* const kNext =
        "SELECT name, class, written, uname FROM keys WHERE parent = ?1 AND uname > ?2 "
        "ORDER BY uname LIMIT 1";
    const char* const kSame =
        "SELECT name, class, written, uname FROM keys WHERE parent = ?1 AND uname = ?2";
    const char* const kAt =
        "SELECT name, class, written, uname FROM keys WHERE parent = ?1 "
        "ORDER BY uname LIMIT 1 OFFSET ?2";
    Statement select = known && index == open->enumIndex + 1 ? store.Prepare(kNext)
                       : known && index == open->enumIndex   ? store.Prepare(kSame)
                                                             : store.Prepare(kAt);
    select.Bind(1, target.id);
    if (known && (index == open->enumIndex + 1 || index == open->enumIndex)) {
        select.Bind(2, open->enumUpperName);
    } else {
        select.Bind(2, static_cast<int64_t>(index));
    }
    if (select.Step() != SQLITE_ROW) {
        return setResult(ERROR_NO_MORE_ITEMS);
    }
    if (open != nullptr) {
        open->enumGeneration = gen;
        open->enumIndex = index;
        open->enumUpperName = select.Text(3);
    }
    const std::string found = select.Text(0);
    const std::string foundClass = select.Text(1);
    code = copyName(found, name, *nameLength);
    if (code == ERROR_SUCCESS && keyClass != nullptr) {
        code = copyName(foundClass, keyClass, *classLength);
    }
    if (code != ERROR_SUCCESS) {
        return setResult(code);
    }
    *nameLength = static_cast<DWORD>(found.size());
    setIfAsked(classLength, foundClass.size());
    toFiletime(select.Integer(2), lastWriteTime);
    return setResult(ERROR_SUCCESS);
}

extern "C" LONG RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD nameSize) {
    DWORD length = nameSize;
    return RegEnumKeyExA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
}

extern "C" LONG RegEnumValueA(HKEY key, DWORD index, LPSTR valueName, LPDWORD valueNameLength,
                              LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size) {
    if (valueName == nullptr || valueNameLength == nullptr || reserved != nullptr ||
        (data != nullptr && size == nullptr)) {
        return setResult(ERROR_INVALID_PARAMETER);
    }
    Session session;
    Target target;
    LONG code = session.Open(key, KEY_QUERY_VALUE, &target);
    if (code != ERROR_SUCCESS) {
        return setResult(code);
    }
    Store& store = *session.store;
    Statement select = store.Prepare(
        "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY rowid LIMIT 1 OFFSET ?2");
    select.Bind(1, target.id).Bind(2, static_cast<int64_t>(index));
    if (select.Step() != SQLITE_ROW) {
        return setResult(keyExists(store, target.id) ? ERROR_NO_MORE_ITEMS : ERROR_KEY_DELETED);
    }
    const std::string found = select.Text(0);
    code = copyName(found, valueName, *valueNameLength);
    if (code != ERROR_SUCCESS) {
        return setResult(code);
    }
    *valueNameLength = static_cast<DWORD>(found.size());
    return setResult(copyValue(select, 1, type, data, size));
}

extern "C" LONG RegQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classLength, LPDWORD reserved,
                                 LPDWORD subKeys, LPDWORD maxSubKeyLength, LPDWORD maxClassLength,
                                 LPDWORD values, LPDWORD maxValueNameLength, LPDWORD maxValueLength,
                                 LPDWORD securityDescriptorLength, PFILETIME lastWriteTime) {
    if (reserved != nullptr || (keyClass != nullptr && classLength == nullptr)) {
        return setResult(ERROR_INVALID_PARAMETER);
    }
    Session session;
    Target target;
    LONG code = session.Open(key, KEY_QUERY_VALUE, &target);
    if (code != ERROR_SUCCESS) {
        return setResult(code);
    }
    Store& store = *session.store;
    Statement self = store.Prepare("SELECT class, written, length(sd) FROM keys WHERE id = ?1");
    self.Bind(1, target.id);
    if (self.Step() != SQLITE_ROW) {
        return setResult(ERROR_KEY_DELETED);
    }
    const std::string ownClass = self.Text(0);
    if (keyClass != nullptr) {
        code = copyName(ownClass, keyClass, *classLength);
        if (code != ERROR_SUCCESS) {
            *classLength = static_cast<DWORD>(ownClass.size());
            return setResult(code);
        }
    }
    setIfAsked(classLength, ownClass.size());
    toFiletime(self.Integer(1), lastWriteTime);
    setIfAsked(securityDescriptorLength, self.Integer(2));
    Statement keys = store.Prepare(
        "SELECT count(*), coalesce(max(length(CAST(name AS BLOB))), 0), "
        "coalesce(max(length(CAST(class AS BLOB))), 0) FROM keys WHERE parent = ?1");
    keys.Bind(1, target.id);
    keys.Step();
    setIfAsked(subKeys, keys.Integer(0));
    setIfAsked(maxSubKeyLength, keys.Integer(1));
    setIfAsked(maxClassLength, keys.Integer(2));
    Statement vals = store.Prepare(
        "SELECT count(*), coalesce(max(length(CAST(name AS BLOB))), 0), "
        "coalesce(max(length(data)), 0) FROM vals WHERE key = ?1");
    vals.Bind(1, target.id);
    vals.Step();
    setIfAsked(values, vals.Integer(0));
    setIfAsked(maxValueNameLength, vals.Integer(1));
    setIfAsked(maxValueLength, vals.Integer(2));
    return setResult(ERROR_SUCCESS);
}

extern "C" LONG RegFlushKey(HKEY key) {
    Session session;
    if (session.store == nullptr) {
        return setResult(session.error);
    }
    Target target;
    const LONG code = resolve(*session.store, key, &target);
    return setResult(code != ERROR_SUCCESS ? code : session.store->Checkpoint());
}

extern "C" LONG RegSetKeySecurity(HKEY key, SECURITY_INFORMATION what,
                                  PSECURITY_DESCRIPTOR descriptor) {
    if (descriptor == nullptr) {
        return setResult(ERROR_INVALID_PARAMETER);
    }
    security::Descriptor given;
    LONG code = security::ReadAny(descriptor, &given);
    if (code != ERROR_SUCCESS) {
        return setResult(ERROR_INVALID_SECURITY_DESCR);
    }
    Session session;
    if (session.store == nullptr) {
        return setResult(session.error);
    }
    Store& store = *session.store;
    Target target;
    code = resolve(store, key, &target);
    if (code != ERROR_SUCCESS) {
        return setResult(code);
    }
    ACCESS_MASK needed = 0;
    if (what & (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION)) {
        needed |= WRITE_OWNER;
    }
    if (what & DACL_SECURITY_INFORMATION) {
        needed |= WRITE_DAC;
    }
    if ((target.granted & needed) != needed) {
        return setResult(ERROR_ACCESS_DENIED);
    }
    const security::Identity who = security::CallerIdentity();
    if ((what & SACL_SECURITY_INFORMATION) && !who.administrator) {
        return setResult(ERROR_PRIVILEGE_NOT_HELD);
    }
    if ((what & OWNER_SECURITY_INFORMATION) && (given.owner.empty() || !who.Holds(given.owner))) {
        return setResult(ERROR_INVALID_OWNER);
    }
    code = store.Begin();
    if (code != ERROR_SUCCESS) {
        return setResult(code);
    }
    security::Descriptor stored;
    code = loadDescriptor(store, target.id, &stored);
    if (code == ERROR_SUCCESS) {
        copyParts(what, given, &stored);
        const security::Bytes bytes = security::WriteSelfRelative(stored);
        Statement update = store.Prepare("UPDATE keys SET sd = ?2, written = ?3 WHERE id = ?1");
        update.Bind(1, target.id).BindBlob(2, bytes.data(), bytes.size()).Bind(3, Store::Now());
        code = update.Step() == SQLITE_DONE ? ERROR_SUCCESS : ERROR_REGISTRY_IO_FAILED;
    }
    code = store.End(code);
    return setResult(code);
}

extern "C" LONG RegGetKeySecurity(HKEY key, SECURITY_INFORMATION what,
                                  PSECURITY_DESCRIPTOR descriptor, LPDWORD size) {
    if (size == nullptr) {
        return setResult(ERROR_INVALID_PARAMETER);
    }
    Session session;
    if (session.store == nullptr) {
        return setResult(session.error);
    }
    Store& store = *session.store;
    Target target;
    LONG code = resolve(store, key, &target);
    if (code != ERROR_SUCCESS) {
        return setResult(code);
    }
    if ((what &
         (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION)) &&
        (target.granted & READ_CONTROL) == 0) {
        return setResult(ERROR_ACCESS_DENIED);
    }
    if ((what & SACL_SECURITY_INFORMATION) && !security::CallerIdentity().administrator) {
        return setResult(ERROR_PRIVILEGE_NOT_HELD);
    }
    security::Descriptor stored;
    code = loadDescriptor(store, target.id, &stored);
    if (code != ERROR_SUCCESS) {
        return setResult(code);
    }
    security::Descriptor asked;
    asked.control = stored.control & ~(SE_DACL_PRESENT | SE_SACL_PRESENT);
    copyParts(what, stored, &asked);
    const security::Bytes bytes = security::WriteSelfRelative(asked);
    if (descriptor == nullptr || *size < bytes.size()) {
        *size = static_cast<DWORD>(bytes.size());
        return setResult(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(descriptor, bytes.data(), bytes.size());
    *size = static_cast<DWORD>(bytes.size());
    return setResult(ERROR_SUCCESS);
}
