/*
 * Gathers the calling process's SIDs and decides which key rights a descriptor gives them.
 * CurrentIdentity reads the effective ids and the prefix, has computeIdentity turn them into SIDs,
 * and shares the last settled result across threads in one locked slot. CheckAccess walks the
 * access list and matches entry SIDs through Identity::Holds, with MapKeyAccess applied to the
 * request and to matching entries alike, so that both sides compare in key rights. It takes entry
 * sizes as they stand, so the list must have passed AclLength beforehand, as ReadAny and
 * ReadSelfRelative ensure.
 */
#include "win32/security/access_check.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "win32/core/flag_bits.h"
#include "win32/core/system_calls.h"
#include "win32/errors.h"
#include "win32/files/machine_paths.h"
#include "win32/paths.h"
#include "win32/registry.h"

namespace kordlls::security {
namespace {

constexpr BYTE kWorld[6] = {0, 0, 0, 0, 0, 1};
constexpr BYTE kNt[6] = {0, 0, 0, 0, 0, 5};
constexpr BYTE kUnix[6] = {0, 0, 0, 0, 0, 22};
constexpr ACCESS_MASK kAllKeyRights = KEY_ALL_ACCESS;

DWORD readDword(const BYTE* p) {
    DWORD v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

// Compares whole binary SIDs. primaryGroup is not looked at here; it matches because
// computeIdentity puts it among the groups too.
bool Identity::Holds(const Bytes& sid) const {
    if (sid == user) {
        return true;
    }
    for (const Bytes& group : groups) {
        if (sid == group) {
            return true;
        }
    }
    return false;
}

namespace {

// The identity for uid and gid; *settled says whether what it found on the disk is final
// (both files there), so that it may be kept.
Identity computeIdentity(uid_t uid, gid_t gid, const std::string& prefix, bool* settled) {
    Identity who;
    who.user = MakeSid(kUnix, {1, static_cast<DWORD>(uid)});
    who.groups.push_back(MakeSid(kWorld, {SECURITY_WORLD_RID}));
    who.groups.push_back(MakeSid(kNt, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS}));
    who.primaryGroup = MakeSid(kUnix, {2, static_cast<DWORD>(gid)});
    who.groups.push_back(who.primaryGroup);
    bool administrator = uid == 0;
    *settled = true;
    // Uid 0 skips the disk, so its identity is settled even before the prefix exists.
    if (!administrator) {
        // The owner of both the prefix and its registry: the one who could change them
        // on the disk anyway.
        administrator = true;
        for (const std::string& path : {prefix, prefix + "/registry.db"}) {
            struct stat info {};
            const bool found = kordlls::os::Stat(path.c_str(), &info) == 0;
            *settled = *settled && found;
            // No early exit: settled must reflect both paths, even once the first has ruled the
            // administrator out.
            administrator = administrator && found && info.st_uid == uid;
        }
    }
    if (administrator) {
        who.groups.push_back(MakeSid(kNt, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS}));
    }
    who.administrator = administrator;
    return who;
}

// A single slot for the latest uid, gid and prefix; lock guards the other fields.
struct KeptIdentity {
    std::mutex lock;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string prefix;
    std::shared_ptr<const Identity> who;  // null while nothing is kept
};

}  // namespace

std::shared_ptr<const Identity> CurrentIdentity() {
    static KeptIdentity* const kept = new KeptIdentity;  // for the life of the process
    const uid_t uid = kordlls::os::GetEUid();
    const gid_t gid = kordlls::os::GetEGid();
    const std::string prefix = kordlls::paths::PrefixLocation();
    {
        // Released before the identity is computed, so no Stat runs under the lock. Two threads
        // may both compute; the later store wins and each returns its own result.
        std::lock_guard<std::mutex> guard(kept->lock);
        if (kept->who != nullptr && kept->uid == uid && kept->gid == gid &&
            kept->prefix == prefix) {
            return kept->who;
        }
    }
    bool settled = false;
    auto who = std::make_shared<const Identity>(computeIdentity(uid, gid, prefix, &settled));
    if (settled) {
        std::lock_guard<std::mutex> guard(kept->lock);
        kept->who = nullptr;  // stays so if the copy of the prefix runs out of memory
        kept->prefix = prefix;
        kept->uid = uid;
        kept->gid = gid;
        kept->who = who;
    }
    return who;
}

ACCESS_MASK MapKeyAccess(ACCESS_MASK desired) {
    // Other bits pass through, MAXIMUM_ALLOWED among them: GENERIC_READ | KEY_SET_VALUE becomes
    // KEY_READ | KEY_SET_VALUE.
    ACCESS_MASK mapped = desired & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
    if (desired & GENERIC_READ) {
        mapped |= KEY_READ;
    }
    if (desired & GENERIC_WRITE) {
        mapped |= KEY_WRITE;
    }
    if (desired & GENERIC_EXECUTE) {
        mapped |= KEY_EXECUTE;
    }
    if (desired & GENERIC_ALL) {
        mapped |= KEY_ALL_ACCESS;
    }
    return mapped;
}

LONG CheckAccess(const Descriptor& descriptor, const Identity& who, ACCESS_MASK desired,
                 ACCESS_MASK* granted) {
    desired = MapKeyAccess(desired);
    const bool maximum = (desired & MAXIMUM_ALLOWED) != 0;
    desired = WithoutBits(desired, MAXIMUM_ALLOWED);
    // The system audit right is a privilege, not something an access list gives.
    if ((desired & ACCESS_SYSTEM_SECURITY) && !who.administrator) {
        return ERROR_ACCESS_DENIED;
    }
    const ACCESS_MASK privileged = desired & ACCESS_SYSTEM_SECURITY;
    desired = WithoutBits(desired, ACCESS_SYSTEM_SECURITY);

    // A list with a header and no entries is 8 bytes long, not empty: it goes through the walk
    // below and yields nothing beyond the owner's rights.
    if (!descriptor.daclPresent || descriptor.dacl.empty()) {
        *granted = (maximum ? kAllKeyRights : 0) | desired | privileged;
        return ERROR_SUCCESS;
    }
    ACCESS_MASK allowed = 0;
    ACCESS_MASK denied = 0;
    // Granted before the walk, so a later deny entry cannot take these two rights from the owner.
    if (!descriptor.owner.empty() && who.Holds(descriptor.owner)) {
        allowed |= READ_CONTROL | WRITE_DAC;
    }
    const Bytes& acl = descriptor.dacl;
    WORD count;
    std::memcpy(&count, acl.data() + 4, sizeof count);
    size_t at = sizeof(ACL);
    for (WORD i = 0; i < count && at + sizeof(ACE_HEADER) <= acl.size(); ++i) {
        const BYTE type = acl[at];
        const BYTE flags = acl[at + 1];
        WORD size;
        std::memcpy(&size, acl.data() + at + 2, sizeof size);
        if ((type == ACCESS_ALLOWED_ACE_TYPE || type == ACCESS_DENIED_ACE_TYPE) &&
            (flags & INHERIT_ONLY_ACE) == 0) {
            const size_t sidAt = at + offsetof(ACCESS_ALLOWED_ACE, SidStart);
            // The limit is what the entry has left after its header and mask: a 20-byte entry
            // leaves 12 bytes for the SID.
            const size_t sidLength = SidLength(acl.data() + sidAt, at + size - sidAt);
            const Bytes sid(acl.begin() + static_cast<long>(sidAt),
                            acl.begin() + static_cast<long>(sidAt + sidLength));
            if (who.Holds(sid)) {
                const ACCESS_MASK mask = MapKeyAccess(readDword(acl.data() + at + 4));
                if (type == ACCESS_ALLOWED_ACE_TYPE) {
                    // Order decides. Deny KEY_SET_VALUE (0x2) followed by allow KEY_ALL_ACCESS
                    // (0xF003F) leaves 0xF003D; the other way round, the deny changes nothing.
                    allowed |= mask & ~denied;
                } else {
                    denied |= mask & ~allowed;
                }
            }
        }
        // Bits already allowed cannot be lost later, so a satisfied request can stop.
        // MAXIMUM_ALLOWED has to see the whole list.
        if (!maximum && (desired & ~allowed) == 0) {
            break;
        }
        at += size;
    }
    // Bits that no entry mentions fail here just like denied ones. Rights named beside
    // MAXIMUM_ALLOWED are still required.
    if ((desired & ~allowed) != 0) {
        return ERROR_ACCESS_DENIED;
    }
    // MAXIMUM_ALLOWED alone is refused when it finds no right, instead of succeeding with an empty
    // grant.
    if (maximum && (allowed & ~privileged) == 0 && desired == 0) {
        return ERROR_ACCESS_DENIED;
    }
    *granted = (maximum ? allowed : desired) | privileged;
    return ERROR_SUCCESS;
}

}  // namespace kordlls::security
