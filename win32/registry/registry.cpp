/*
 * Carries out the registry API calls on the key store: opening, creating, deleting and enumerating
 * keys, reading and writing values, and handling key security. A call checks its arguments, opens
 * a Session and turns the handle into a key id with its granted rights, then works on ids. Key
 * opens and value queries read through the process's ReadCache, whose answers stay valid until its
 * next call. Calls that change rows run between Store::Begin and Store::End, with End given the
 * outcome so far. Paths are split into levels before the session opens, and results are copied to
 * the caller's buffers while the session is still in scope.
 */
#include "win32/registry.h"

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "win32/core/entry_guard.h"
#include "win32/core/entry_points.inc"
#include "win32/core/flag_bits.h"
#include "win32/errors.h"
#include "win32/registry/database.h"
#include "win32/registry/key_session.h"
#include "win32/registry/key_store.h"
#include "win32/registry/read_cache.h"
#include "win32/security/access_check.h"
#include "win32/security/binary_forms.h"

using kordlls::registry::KeyStore;
using kordlls::registry::ReadCache;
using kordlls::registry::Session;
using kordlls::registry::Store;
using kordlls::registry::Target;
namespace security = kordlls::security;

namespace {

// Both limits count bytes without the closing zero byte, so a key name of 255 bytes passes and one
// of 256 does not.
constexpr size_t kMaxKeyNameLength = 255;
constexpr size_t kMaxValueNameLength = 16383;
// Keys lie at most this many levels below their root, as Windows allows.
constexpr size_t kMaxDepth = 512;
// Taken out of the desired rights before access is worked out: they choose a registry view and
// grant nothing, and both views lead to the same keys here.
constexpr REGSAM kViewBits = KEY_WOW64_64KEY | KEY_WOW64_32KEY;
// The descriptor parts that one right, READ_CONTROL, lets a handle read. The SACL is left out
// because it depends on the caller being an administrator instead.
constexpr SECURITY_INFORMATION kControlledParts =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

// The levels of a path below a key; a null or empty path has none.
LONG splitPath(LPCSTR path, std::vector<std::string>* levels) {
    // Cleared first, so that the early return for an empty path leaves no levels from before;
    // callers take an empty list to mean the key of the handle itself.
    levels->clear();
    if (path == nullptr || *path == '\0') {
        return ERROR_SUCCESS;
    }
    std::string text(path);
    // Paths are relative to a key, so a leading backslash is refused. This comes before the
    // trimming below, so a path of one lone backslash is a bad path and not an empty one.
    if (text[0] == '\\') {
        return ERROR_BAD_PATHNAME;
    }
    if (text.back() == '\\') {
        text.pop_back();
    }
    size_t start = 0;
    while (true) {
        const size_t end = text.find('\\', start);
        // For the last level end is npos, which substr takes as "to the end of the text";
        // otherwise the length is end - start. A\BC gives A from (0, 1), then BC from (2, npos).
        const std::string level = text.substr(start, end == std::string::npos ? end : end - start);
        if (level.empty() || level.size() > kMaxKeyNameLength) {
            return ERROR_INVALID_PARAMETER;
        }
        // Levels found before a bad one stay in the list, so it may be used only after
        // ERROR_SUCCESS.
        levels->push_back(level);
        if (end == std::string::npos) {
            return ERROR_SUCCESS;
        }
        start = end + 1;
    }
}

// Copies text and its zero byte when it fits in space characters; 234 otherwise.
LONG copyName(const std::string& text, LPSTR out, DWORD space) {
    // The space must include the closing zero byte: a name of 8 characters needs 9. Nothing is
    // written when it does not fit, and reporting the length needed is left to the caller.
    if (text.size() + 1 > space) {
        return ERROR_MORE_DATA;
    }
    std::memcpy(out, text.c_str(), text.size() + 1);
    return ERROR_SUCCESS;
}

// Splits the 64-bit time into the two halves of a FILETIME; 0x0000000100000002 gives low 2 and
// high 1. The shift is done unsigned so that the sign bit is not drawn into the high half. A null
// out means the caller does not want the time.
void toFiletime(int64_t ticks, PFILETIME out) {
    if (out != nullptr) {
        out->dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFF);
        out->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
    }
}

// The descriptor a new key gets: the given parts, the caller as owner and its primary
// group as group where none is given, and the parent's access list where none is given.
security::Bytes newKeyDescriptor(const security::Descriptor* given,
                                 const security::Descriptor& parent,
                                 const security::Identity& who) {
    security::Descriptor sd;
    if (given != nullptr) {
        sd = *given;
    }
    // The defaulted bit is cleared along with filling in the owner, as the owner is now stated in
    // the descriptor; the group below is treated the same way.
    if (sd.owner.empty()) {
        sd.owner = who.user;
        sd.control = kordlls::WithoutBits(sd.control, SE_OWNER_DEFAULTED);
    }
    if (sd.group.empty()) {
        sd.group = who.primaryGroup;
        sd.control = kordlls::WithoutBits(sd.control, SE_GROUP_DEFAULTED);
    }
    // The test is on presence and not on an empty list: a DACL that was given, even one without
    // entries, is kept and the parent's is not used.
    if (!sd.daclPresent) {
        sd.daclPresent = parent.daclPresent;
        sd.dacl = parent.dacl;
    }
    // Self-relative form is one block of bytes without pointers, which is what lets it be stored
    // in a row and read back by another process.
    return security::WriteSelfRelative(sd);
}

// Copies the parts of a descriptor that what selects (owner, group, DACL, SACL).
void copyParts(SECURITY_INFORMATION what, const security::Descriptor& from,
               security::Descriptor* to) {
    // Parts that are not selected stay as they are in to, so the same function serves to merge new
    // parts into a stored descriptor and to pick parts out into an empty one.
    if (what & OWNER_SECURITY_INFORMATION) {
        to->owner = from.owner;
    }
    if (what & GROUP_SECURITY_INFORMATION) {
        to->group = from.group;
    }
    // The presence flag moves together with the list, because an absent DACL and a present but
    // empty one mean different things: the first restricts nobody, the second grants nothing.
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

// Hands out a value's type and data as Windows does: the size in and out,
// ERROR_MORE_DATA and the size needed when the data does not fit, a null data pointer
// asking for the size only.
LONG copyValue(DWORD storedType, const void* stored, DWORD storedSize, LPDWORD type, LPBYTE data,
               LPDWORD size) {
    // The type is handed out before the size is checked, so a caller that gets ERROR_MORE_DATA has
    // it already. With 4 bytes stored and room for 2, the size becomes 4 and data is left
    // untouched.
    setIfAsked(type, storedType);
    // Callers must have refused data without size beforehand, as size is read here without a null
    // check.
    if (data != nullptr) {
        if (*size < storedSize) {
            *size = storedSize;
            return ERROR_MORE_DATA;
        }
        // An empty value may come with a null stored pointer, which memcpy must not be given even
        // for zero bytes.
        if (storedSize != 0) {
            std::memcpy(data, stored, storedSize);
        }
    }
    setIfAsked(size, storedSize);
    return ERROR_SUCCESS;
}

// The rights a caller gets on a key it opens (existing) or has just made (created).
LONG grantedRights(bool created, const security::Descriptor& sd, const security::Identity& who,
                   REGSAM desired, ACCESS_MASK* granted) {
    if (!created) {
        return security::CheckAccess(sd, who, desired, granted);
    }
    // The creator gets what it asked for, whatever the new descriptor says, as on Windows.
    *granted = security::MapKeyAccess(desired);
    // MAXIMUM_ALLOWED is a request and not a right that a handle can hold, so it is replaced by
    // full key access; other bits asked for stay set.
    if (*granted & MAXIMUM_ALLOWED) {
        *granted =
            kordlls::WithBits(kordlls::WithoutBits(*granted, MAXIMUM_ALLOWED), KEY_ALL_ACCESS);
    }
    return ERROR_SUCCESS;
}

// Checks the descriptor a create was given; *present says whether there was one.
LONG readGivenDescriptor(const SECURITY_ATTRIBUTES* attributes, const security::Identity& who,
                         security::Descriptor* given, bool* present) {
    *present = attributes != nullptr && attributes->lpSecurityDescriptor != nullptr;
    if (!*present) {
        return ERROR_SUCCESS;
    }
    // Whatever made the reading fail, the caller sees the one code for a malformed descriptor.
    if (security::ReadAny(attributes->lpSecurityDescriptor, given) != ERROR_SUCCESS) {
        return ERROR_INVALID_SECURITY_DESCR;
    }
    // A descriptor without an owner passes, since newKeyDescriptor then makes the caller the
    // owner. A stated owner must be an identity the caller holds, so nobody can create keys in
    // another's name.
    if (!given->owner.empty() && !who.Holds(given->owner)) {
        return ERROR_INVALID_OWNER;
    }
    if (given->saclPresent && !who.administrator) {
        return ERROR_PRIVILEGE_NOT_HELD;
    }
    return ERROR_SUCCESS;
}

// Walks levels below base, making the missing ones; inside the caller's transaction.
// On success *id is the last level's key, *sd its descriptor and *created whether this
// call made it.
// How many levels below its root key id lies; a walk stops past kMaxDepth.
LONG depthBelowRoot(KeyStore& keys, int64_t id, size_t* depth) {
    *depth = 0;
    // A parent of 0 marks a root. For a key two levels below HKEY_LOCAL_MACHINE the parents read
    // are its middle key, then the root, then 0, which gives a depth of 2.
    int64_t parent = 0;
    LONG code = keys.Parent(id, &parent);
    // The bound lets the count reach kMaxDepth + 1 and no further: enough for the caller to see
    // that the key is too deep, and an end to the walk even if parent links formed a loop.
    while (code == ERROR_SUCCESS && parent != 0 && *depth <= kMaxDepth) {
        ++*depth;
        code = keys.Parent(parent, &parent);
    }
    return code;
}

LONG createPath(KeyStore& keys, const Target& base, const std::vector<std::string>& levels,
                const std::string& keyClass, const security::Descriptor* given,
                const security::Identity& who, int64_t* id, security::Descriptor* sd,
                bool* created) {
    *id = base.id;
    *created = false;
    // Fails when the base key is gone. Otherwise this is the descriptor that the first missing
    // level inherits from, and the result itself when levels is empty.
    LONG code = keys.Descriptor(base.id, sd);
    // For the base the rights granted to the handle count; for keys found further down their own
    // descriptors are checked instead.
    bool mayCreateBelow = (base.granted & KEY_CREATE_SUB_KEY) != 0;
    for (size_t i = 0; code == ERROR_SUCCESS && i < levels.size(); ++i) {
        const int64_t parent = *id;
        // id and sd move down together. When the child is missing, sd must still describe the
        // parent, as newKeyDescriptor takes the access list from it below; a FindChild that
        // changed sd before answering 2 would break that.
        code = keys.FindChild(parent, levels[i], id, sd);
        if (code == ERROR_SUCCESS) {
            // A refusal here is only remembered: opening an existing path needs no right to
            // create, so the walk goes on and fails only if a level below this key is missing.
            ACCESS_MASK ignored;
            mayCreateBelow =
                security::CheckAccess(*sd, who, KEY_CREATE_SUB_KEY, &ignored) == ERROR_SUCCESS;
            *created = false;
            continue;
        }
        // Only "not there" leads to creation. A failure of the store must not be taken for a
        // missing key.
        if (code != ERROR_FILE_NOT_FOUND) {
            break;
        }
        if (!mayCreateBelow) {
            code = ERROR_ACCESS_DENIED;
            break;
        }
        // Each missing level gets the same given descriptor and class, not just the last one,
        // while a DACL that was not given comes from the level directly above.
        const security::Bytes bytes = newKeyDescriptor(given, *sd, who);
        code = keys.InsertKey(parent, levels[i], keyClass, bytes, id);
        // The bytes just stored are parsed back into sd, so the next level inherits from what the
        // new key really holds, and the caller receives the last key's descriptor.
        if (code == ERROR_SUCCESS &&
            !security::ReadSelfRelative(bytes.data(), bytes.size(), sd, nullptr)) {
            code = ERROR_REGISTRY_IO_FAILED;
        }
        *created = true;
        mayCreateBelow = true;  // the creator may go on below what it just made
    }
    return code;
}

}  // namespace

namespace unguarded {

// Opens a key through the cache: the handle gives the starting id, each level is looked up by
// name, and the last key's descriptor alone decides which rights the new handle gets.
LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM desired, PHKEY result) {
    (void)options;
    if (result == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    std::vector<std::string> levels;
    LONG code = splitPath(subKey, &levels);
    if (code != ERROR_SUCCESS) {
        return code;
    }
    Session session;
    int64_t id = 0;
    code = session.KeyOf(key, &id);
    ReadCache& cache = ReadCache::Get();
    const security::Descriptor* sd = nullptr;
    if (code == ERROR_SUCCESS) {
        // Read even when there are levels to walk, as it shows whether the starting key still
        // exists: a deleted one is reported as 1018, unlike a missing subkey.
        code = cache.Descriptor(session.store(), session.keys(), id, &sd);
    }
    for (size_t i = 0; code == ERROR_SUCCESS && i < levels.size(); ++i) {
        code = cache.Child(session.store(), session.keys(), id, levels[i].c_str(), &id);
    }
    if (code == ERROR_SUCCESS && !levels.empty()) {
        // The earlier sd pointed into the cache and is no longer valid after the Child calls, so
        // it has to be replaced here and not just for the sake of the new id.
        code = cache.Descriptor(session.store(), session.keys(), id, &sd);
        // The levels and the key are read one after the other, not in one snapshot: a key
        // deleted in between is simply not there.
        code = code == ERROR_KEY_DELETED ? ERROR_FILE_NOT_FOUND : code;
    }
    ACCESS_MASK granted = 0;
    if (code == ERROR_SUCCESS) {
        code = security::CheckAccess(*sd, *security::CurrentIdentity(), desired & ~kViewBits,
                                     &granted);
    }
    // The handle carries the rights granted now; later calls check those and do not read the
    // descriptor again.
    return code == ERROR_SUCCESS ? kordlls::registry::NewKeyHandle(id, granted, result) : code;
}

LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options,
                     REGSAM desired, const SECURITY_ATTRIBUTES* attributes, PHKEY result,
                     LPDWORD disposition) {
    // A null subKey is refused, but an empty one is allowed and leads to no levels, which opens
    // the key of the handle itself.
    if (subKey == nullptr || result == nullptr || reserved != 0 ||
        (options & ~DWORD{REG_OPTION_VOLATILE}) != 0) {
        return ERROR_INVALID_PARAMETER;
    }
    // The shared pointer is kept for the whole call because who refers into the object it owns.
    const std::shared_ptr<const security::Identity> caller = security::CurrentIdentity();
    const security::Identity& who = *caller;
    security::Descriptor given;
    bool hasGiven = false;
    LONG code = readGivenDescriptor(attributes, who, &given, &hasGiven);
    std::vector<std::string> levels;
    if (code == ERROR_SUCCESS) {
        code = splitPath(subKey, &levels);
    }
    if (code != ERROR_SUCCESS) {
        return code;
    }
    Session session;
    Target base;
    // No right is demanded of the handle yet, since opening an existing subkey needs none on the
    // base; createPath asks for KEY_CREATE_SUB_KEY once a level is missing.
    code = session.Open(key, 0, &base);
    if (code != ERROR_SUCCESS) {
        return code;
    }
    Store& store = session.store();
    code = store.Begin();
    if (code != ERROR_SUCCESS) {
        return code;
    }
    size_t depth = 0;
    // Measured inside the transaction, so the base cannot be deleted between this check and the
    // inserts.
    code = depthBelowRoot(session.keys(), base.id, &depth);
    // Levels that already exist count too, as the sum is the depth of the last key: a base at 510
    // with three levels gives 513 and is refused before anything is made.
    if (code == ERROR_SUCCESS && depth + levels.size() > kMaxDepth) {
        code = ERROR_INVALID_PARAMETER;  // what Windows answers for a key too deep
    }
    int64_t id = 0;
    security::Descriptor sd;
    bool created = false;
    if (code == ERROR_SUCCESS) {
        code = createPath(session.keys(), base, levels, keyClass == nullptr ? "" : keyClass,
                          hasGiven ? &given : nullptr, who, &id, &sd, &created);
    }
    ACCESS_MASK granted = 0;
    if (code == ERROR_SUCCESS) {
        // Done before End, so that a refusal on an existing key is part of the outcome End is
        // given.
        code = grantedRights(created, sd, who, desired & ~kViewBits, &granted);
    }
    // The handle and the disposition come after End and depend on its answer, so a caller never
    // gets a handle to a key whose transaction failed.
    code = store.End(code);
    if (code == ERROR_SUCCESS) {
        code = kordlls::registry::NewKeyHandle(id, granted, result);
    }
    if (code == ERROR_SUCCESS && disposition != nullptr) {
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    }
    return code;
}

LONG RegCloseKey(HKEY key) {
    return kordlls::registry::CloseKeyHandle(key);
}

LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD size) {
    if (reserved != nullptr || (data != nullptr && size == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    Session session;
    Target target;
    LONG code = session.OpenIds(key, KEY_QUERY_VALUE, &target);
    const kordlls::registry::KeptValue* value = nullptr;
    if (code == ERROR_SUCCESS) {
        code = ReadCache::Get().Value(session.store(), session.keys(), target.id,
                                      valueName == nullptr ? "" : valueName, &value);
    }
    // The value lies in the cache, so it is copied out within the return expression, while session
    // still exists and before another cache call can replace it.
    return code == ERROR_SUCCESS
               ? copyValue(value->type, value->data.data(), static_cast<DWORD>(value->data.size()),
                           type, data, size)
               : code;
}

LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD size) {
    (void)reserved;
    const char* name = valueName == nullptr ? "" : valueName;
    if (std::strlen(name) > kMaxValueNameLength) {
        return ERROR_INVALID_PARAMETER;
    }
    // Null data with size 0 is accepted and stores an empty value.
    if (data == nullptr && size != 0) {
        return ERROR_NOACCESS;
    }
    Session session;
    Target target;
    LONG code = session.Open(key, KEY_SET_VALUE, &target);
    if (code == ERROR_SUCCESS) {
        code = session.store().Begin();
    }
    // End is reached only after a successful Begin, and its answer, not that of SetValue, is what
    // the caller gets, so a failure to commit is not lost.
    return code == ERROR_SUCCESS
               ? session.store().End(session.keys().SetValue(target.id, name, type, data, size))
               : code;
}

LONG RegDeleteValueA(HKEY key, LPCSTR valueName) {
    Session session;
    Target target;
    // Deleting a value needs KEY_SET_VALUE, the same right as writing one; DELETE concerns the key
    // itself.
    LONG code = session.Open(key, KEY_SET_VALUE, &target);
    if (code == ERROR_SUCCESS) {
        code = session.store().Begin();
    }
    return code == ERROR_SUCCESS ? session.store().End(session.keys().DeleteValue(
                                       target.id, valueName == nullptr ? "" : valueName))
                                 : code;
}

LONG RegDeleteKeyA(HKEY key, LPCSTR subKey) {
    if (subKey == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    std::vector<std::string> levels;
    LONG code = splitPath(subKey, &levels);
    if (code != ERROR_SUCCESS) {
        return code;
    }
    Session session;
    Target base;
    // No right is asked for here because what is needed depends on the path: DELETE on the handle
    // for an empty one, DELETE by the subkey's own descriptor otherwise.
    code = session.Open(key, 0, &base);
    if (code != ERROR_SUCCESS) {
        return code;
    }
    // An empty path deletes the key of the handle itself, which the handle must have been
    // opened for; a root is never deleted.
    if (levels.empty() && (base.root || (base.granted & DELETE) == 0)) {
        return ERROR_ACCESS_DENIED;
    }
    Store& store = session.store();
    KeyStore& keys = session.keys();
    code = store.Begin();
    if (code != ERROR_SUCCESS) {
        return code;
    }
    int64_t parent = 0;
    int64_t id = base.id;
    security::Descriptor sd;
    // Without this check a path below a deleted base would be answered with 2 from FindChild, and
    // the caller would not learn that its handle's key is gone.
    code = keys.Exists(base.id);
    for (size_t i = 0; code == ERROR_SUCCESS && i < levels.size(); ++i) {
        // Leaves parent one level above id, as DeleteKey needs both. For A\B the pairs are (base,
        // A) and then (A, B).
        parent = id;
        code = keys.FindChild(parent, levels[i], &id, &sd);
    }
    // An empty path skipped the loop, so the parent is read from the store; DELETE was already
    // checked on the handle above.
    if (code == ERROR_SUCCESS && levels.empty()) {
        code = keys.Parent(id, &parent);
    } else if (code == ERROR_SUCCESS) {
        ACCESS_MASK granted;
        code = security::CheckAccess(sd, *security::CurrentIdentity(), DELETE, &granted);
    }
    bool hasSubkeys = false;
    if (code == ERROR_SUCCESS) {
        // DeleteKey expects a key without subkeys. Testing in the same transaction keeps another
        // process from adding one in between.
        code = keys.HasSubkeys(id, &hasSubkeys);
    }
    if (code == ERROR_SUCCESS) {
        code = hasSubkeys ? ERROR_ACCESS_DENIED : keys.DeleteKey(parent, id);
    }
    // Every path after Begin ends here, failures included; an early return in between would leave
    // the transaction open.
    return store.End(code);
}

LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD reserved,
                   LPSTR keyClass, LPDWORD classLength, PFILETIME lastWriteTime) {
    if (name == nullptr || nameLength == nullptr || reserved != nullptr ||
        (keyClass != nullptr && classLength == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    Session session;
    Target target;
    const kordlls::registry::Subkey* found = nullptr;
    LONG code = session.Open(key, KEY_ENUMERATE_SUB_KEYS, &target);
    if (code == ERROR_SUCCESS) {
        // The rows are kept with the open key between calls, and found points into them, so it
        // must not be used once Trim has run.
        code = target.open->subkeys.At(session, target.id, index, &found);
    }
    if (code != ERROR_SUCCESS) {
        return code;
    }
    code = copyName(found->name, name, *nameLength);
    // The lengths are written only after both texts fit. If the class does not fit, the name has
    // been copied already but both lengths still hold what the caller passed.
    if (code == ERROR_SUCCESS && keyClass != nullptr) {
        code = copyName(found->keyClass, keyClass, *classLength);
    }
    if (code == ERROR_SUCCESS) {
        *nameLength = static_cast<DWORD>(found->name.size());
        setIfAsked(classLength, found->keyClass.size());
        toFiletime(found->written, lastWriteTime);
    }
    // Runs after a failed copy as well, and comes last because found is in use until here.
    target.open->subkeys.Trim();
    return code;
}

LONG RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD nameSize) {
    // A local copy takes the length that comes back, as this older call has no way to return it.
    // Calling the unguarded function directly avoids passing through the exported entry a second
    // time.
    DWORD length = nameSize;
    return unguarded::RegEnumKeyExA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
}

LONG RegEnumValueA(HKEY key, DWORD index, LPSTR valueName, LPDWORD valueNameLength,
                   LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size) {
    if (valueName == nullptr || valueNameLength == nullptr || reserved != nullptr ||
        (data != nullptr && size == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    Session session;
    Target target;
    const kordlls::registry::EnumeratedValue* found = nullptr;
    LONG code = session.Open(key, KEY_QUERY_VALUE, &target);
    if (code == ERROR_SUCCESS) {
        code = target.open->values.At(session, target.id, index, &found);
    }
    if (code != ERROR_SUCCESS) {
        return code;
    }
    // The length counts the zero byte going in but not coming out: a name of 4 characters needs 5
    // and reports 4. As it is updated before the data is copied, a caller repeating the call after
    // ERROR_MORE_DATA must set it again.
    code = copyName(found->name, valueName, *valueNameLength);
    if (code == ERROR_SUCCESS) {
        *valueNameLength = static_cast<DWORD>(found->name.size());
        code = copyValue(found->type, found->data.data(), static_cast<DWORD>(found->data.size()),
                         type, data, size);
    }
    target.open->values.Trim();
    return code;
}

LONG RegQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classLength, LPDWORD reserved,
                      LPDWORD subKeys, LPDWORD maxSubKeyLength, LPDWORD maxClassLength,
                      LPDWORD values, LPDWORD maxValueNameLength, LPDWORD maxValueLength,
                      LPDWORD securityDescriptorLength, PFILETIME lastWriteTime) {
    if (reserved != nullptr || (keyClass != nullptr && classLength == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    Session session;
    Target target;
    LONG code = session.Open(key, KEY_QUERY_VALUE, &target);
    kordlls::registry::KeyInfo info;
    if (code == ERROR_SUCCESS) {
        code = session.keys().Info(target.id, &info);
    }
    if (code != ERROR_SUCCESS) {
        return code;
    }
    if (keyClass != nullptr) {
        // A class that does not fit ends the call with its length, without the zero byte, and none
        // of the other results are filled in.
        code = copyName(info.keyClass, keyClass, *classLength);
        if (code != ERROR_SUCCESS) {
            *classLength = static_cast<DWORD>(info.keyClass.size());
            return code;
        }
    }
    // Also set when no class buffer was given, so a caller can ask for the length first and then
    // call again with one byte more than it.
    setIfAsked(classLength, info.keyClass.size());
    toFiletime(info.written, lastWriteTime);
    setIfAsked(securityDescriptorLength, info.descriptorLength);
    setIfAsked(subKeys, info.subKeys);
    setIfAsked(maxSubKeyLength, info.maxSubKeyLength);
    setIfAsked(maxClassLength, info.maxClassLength);
    setIfAsked(values, info.values);
    setIfAsked(maxValueNameLength, info.maxValueNameLength);
    setIfAsked(maxValueLength, info.maxValueLength);
    return ERROR_SUCCESS;
}

LONG RegFlushKey(HKEY key) {
    Session session;
    Target target;
    const LONG code = session.Open(key, 0, &target);
    // The key serves only to check the handle: the checkpoint covers the whole store.
    return code == ERROR_SUCCESS ? session.store().Checkpoint() : code;
}

LONG RegSetKeySecurity(HKEY key, SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR descriptor) {
    if (descriptor == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    security::Descriptor given;
    if (security::ReadAny(descriptor, &given) != ERROR_SUCCESS) {
        return ERROR_INVALID_SECURITY_DESCR;
    }
    Session session;
    Target target;
    LONG code = session.Open(key, 0, &target);
    if (code != ERROR_SUCCESS) {
        return code;
    }
    // Collects the rights for all selected parts, so that changing owner and DACL together needs
    // both WRITE_OWNER and WRITE_DAC. The SACL adds none here, as it is tied to the administrator
    // check below.
    ACCESS_MASK needed = 0;
    if (what & (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION)) {
        needed |= WRITE_OWNER;
    }
    if (what & DACL_SECURITY_INFORMATION) {
        needed |= WRITE_DAC;
    }
    if ((target.granted & needed) != needed) {
        return ERROR_ACCESS_DENIED;
    }
    const std::shared_ptr<const security::Identity> caller = security::CurrentIdentity();
    const security::Identity& who = *caller;
    if ((what & SACL_SECURITY_INFORMATION) && !who.administrator) {
        return ERROR_PRIVILEGE_NOT_HELD;
    }
    // Unlike on creation, a missing owner is refused: the caller chose to replace it, and an empty
    // one would erase the stored owner.
    if ((what & OWNER_SECURITY_INFORMATION) && (given.owner.empty() || !who.Holds(given.owner))) {
        return ERROR_INVALID_OWNER;
    }
    Store& store = session.store();
    code = store.Begin();
    if (code != ERROR_SUCCESS) {
        return code;
    }
    security::Descriptor stored;
    // Read inside the transaction, so that parts not selected are written back as they are now and
    // a change by another process is not undone.
    code = session.keys().Descriptor(target.id, &stored);
    if (code == ERROR_SUCCESS) {
        // With DACL_SECURITY_INFORMATION alone, the stored owner, group and SACL stay and just the
        // access list is replaced.
        copyParts(what, given, &stored);
        code = session.keys().SetDescriptor(target.id, security::WriteSelfRelative(stored));
    }
    return store.End(code);
}

LONG RegGetKeySecurity(HKEY key, SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR descriptor,
                       LPDWORD size) {
    if (size == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    Session session;
    Target target;
    LONG code = session.Open(key, 0, &target);
    if (code != ERROR_SUCCESS) {
        return code;
    }
    if ((what & kControlledParts) && (target.granted & READ_CONTROL) == 0) {
        return ERROR_ACCESS_DENIED;
    }
    if ((what & SACL_SECURITY_INFORMATION) && !security::CurrentIdentity()->administrator) {
        return ERROR_PRIVILEGE_NOT_HELD;
    }
    security::Descriptor stored;
    code = session.keys().Descriptor(target.id, &stored);
    if (code != ERROR_SUCCESS) {
        return code;
    }
    security::Descriptor asked;
    // The presence bits are cleared so that the control word does not announce a list that was not
    // asked for; for selected lists copyParts carries presence in its own flags.
    asked.control = kordlls::WithoutBits(stored.control, SE_DACL_PRESENT | SE_SACL_PRESENT);
    copyParts(what, stored, &asked);
    const security::Bytes bytes = security::WriteSelfRelative(asked);
    // The size needed depends on the parts asked for, so it is known only after writing them out.
    // A null descriptor asks for that size, whatever *size holds, and gets the same code as a
    // buffer that is too small.
    if (descriptor == nullptr || *size < bytes.size()) {
        *size = static_cast<DWORD>(bytes.size());
        return ERROR_INSUFFICIENT_BUFFER;
    }
    std::memcpy(descriptor, bytes.data(), bytes.size());
    *size = static_cast<DWORD>(bytes.size());
    return ERROR_SUCCESS;
}

}  // namespace unguarded

// The exported entry points: this file's part of entry_points.inc.
KORDLLS_REGISTRY_ENTRIES(KORDLLS_GUARDED_ENTRY)
