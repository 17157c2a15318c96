/*
 * Implements the Win32 calls that build, inspect and pack SIDs, access lists and security
 * descriptors in the caller's memory. The functions in unguarded do the work, mostly reporting
 * errors through fail, and lean on SidLength, AclLength and ReadAny, so they accept the same forms
 * as the registry's checks. A descriptor starts in absolute form with
 * InitializeSecurityDescriptor; the Set calls then store the caller's pointers without copying,
 * and MakeSelfRelativeSD copies the parts into one block. The Get calls read both forms. Several
 * calls also consult ShouldFail under their own name and report failure when it says so.
 */
#include "win32/security.h"

#include <cstdlib>
#include <cstring>

#include "win32/core/entry_guard.h"
#include "win32/core/entry_points.inc"
#include "win32/core/fault_points.h"
#include "win32/core/flag_bits.h"
#include "win32/errors.h"
#include "win32/faults.h"
#include "win32/security/binary_forms.h"

using kordlls::faults::ShouldFail;
using kordlls::security::AclLength;
using kordlls::security::SidLength;

namespace {

// A bare PSID comes without a buffer size, so the largest SID, 8 + 4 * 15 = 68 bytes, serves as
// the limit. SidLength itself reads just the first two bytes.
constexpr size_t kMaxSidLength = 8 + 4 * SID_MAX_SUB_AUTHORITIES;

// Returns FALSE so that a caller can set the error and leave in one statement.
BOOL fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

// Control lies at the same offset in both forms, so the cast works for either. The pointer must
// not be null.
bool isSelfRelative(const void* descriptor) {
    return (static_cast<const SECURITY_DESCRIPTOR*>(descriptor)->Control & SE_SELF_RELATIVE) != 0;
}

// The absolute descriptor a Set function may change, or null with the last error set.
SECURITY_DESCRIPTOR* changeable(PSECURITY_DESCRIPTOR descriptor) {
    if (descriptor == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* sd = static_cast<SECURITY_DESCRIPTOR*>(descriptor);
    if (sd->Revision != SECURITY_DESCRIPTOR_REVISION) {
        SetLastError(ERROR_UNKNOWN_REVISION);
        return nullptr;
    }
    // This form holds 32-bit offsets where the absolute one holds pointers, so storing a pointer
    // would overwrite neighbouring fields.
    if (isSelfRelative(sd)) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return nullptr;
    }
    return sd;
}

DWORD readOffset(const void* descriptor, size_t at) {
    DWORD offset;
    std::memcpy(&offset, static_cast<const BYTE*>(descriptor) + at, sizeof offset);
    return offset;
}

// A part of a descriptor in either form: the pointer, or the offset turned into one.
void* part(PSECURITY_DESCRIPTOR descriptor, size_t absoluteMember, size_t relativeMember) {
    // The result points into the descriptor itself and lives only as long as it does. Offset 0
    // means the part is not set. The offset is not compared with a size, as none is known here.
    if (isSelfRelative(descriptor)) {
        const DWORD offset = readOffset(descriptor, relativeMember);
        return offset == 0 ? nullptr : static_cast<BYTE*>(descriptor) + offset;
    }
    void* pointer;
    std::memcpy(&pointer, static_cast<BYTE*>(descriptor) + absoluteMember, sizeof pointer);
    return pointer;
}

BOOL getPart(PSECURITY_DESCRIPTOR descriptor, void** out, LPBOOL defaulted, size_t absoluteMember,
             size_t relativeMember, WORD defaultedBit) {
    // The outputs are written only after these checks, so a failed call leaves them as they were.
    if (descriptor == nullptr || out == nullptr || defaulted == nullptr) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    const auto* sd = static_cast<const SECURITY_DESCRIPTOR*>(descriptor);
    if (sd->Revision != SECURITY_DESCRIPTOR_REVISION) {
        return fail(ERROR_UNKNOWN_REVISION);
    }
    *out = part(descriptor, absoluteMember, relativeMember);
    *defaulted = (sd->Control & defaultedBit) != 0;
    return TRUE;
}

BOOL setSidPart(PSECURITY_DESCRIPTOR descriptor, PSID sid, BOOL defaulted,
                PSID SECURITY_DESCRIPTOR::*member, WORD defaultedBit) {
    SECURITY_DESCRIPTOR* sd = changeable(descriptor);
    if (sd == nullptr) {
        return FALSE;
    }
    // Only the pointer is kept: the SID must outlive the descriptor's use. It is not validated
    // here, and null clears the part.
    sd->*member = sid;
    sd->Control = defaulted ? (sd->Control | defaultedBit) : (sd->Control & ~defaultedBit);
    return TRUE;
}

BOOL addAce(PACL acl, DWORD revision, BYTE type, DWORD flags, DWORD mask, PSID sid) {
    if (acl == nullptr) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    // Later steps rest on this check: it lets the walk below follow AceSize without bounds tests
    // and guarantees that used never exceeds AclSize.
    if (AclLength(reinterpret_cast<const BYTE*>(acl), acl->AclSize) == 0) {
        return fail(ERROR_INVALID_ACL);
    }
    if (revision < ACL_REVISION || revision > ACL_REVISION_DS) {
        return fail(ERROR_UNKNOWN_REVISION);
    }
    // Covers a null SID too, for which SidLength returns 0.
    const size_t sidLength = SidLength(static_cast<const BYTE*>(sid), kMaxSidLength);
    if (sidLength == 0) {
        return fail(ERROR_INVALID_SID);
    }
    // Only inheritance flags may be set. They all fit in the low byte, so the cast to BYTE below
    // loses nothing.
    if (kordlls::WithoutBits(flags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE |
                                        NO_PROPAGATE_INHERIT_ACE | INHERIT_ONLY_ACE |
                                        INHERITED_ACE) != 0) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    BYTE* base = reinterpret_cast<BYTE*>(acl);
    size_t used = sizeof(ACL);
    // New entries go right after the last one. The header does not store that position, so it is
    // found by adding up the entry sizes.
    for (WORD i = 0; i < acl->AceCount; ++i) {
        used += reinterpret_cast<const ACE_HEADER*>(base + used)->AceSize;
    }
    const size_t aceSize = offsetof(ACCESS_ALLOWED_ACE, SidStart) + sidLength;
    // In a 64-byte list with one 20-byte entry, used is 28 and 36 bytes are free; a 16-byte SID
    // needs 24 and fits, leaving 12.
    if (aceSize > acl->AclSize - used) {
        return fail(ERROR_ALLOTTED_SPACE_EXCEEDED);
    }
    ACE_HEADER header{type, static_cast<BYTE>(flags), static_cast<WORD>(aceSize)};
    std::memcpy(base + used, &header, sizeof header);
    std::memcpy(base + used + offsetof(ACCESS_ALLOWED_ACE, Mask), &mask, sizeof mask);
    std::memcpy(base + used + offsetof(ACCESS_ALLOWED_ACE, SidStart), sid, sidLength);
    // Raised once the entry is complete. All failures return before the first write, so a refused
    // entry leaves the list unchanged.
    acl->AceCount++;
    // The list's revision is only ever raised, so adding an entry with an older revision does not
    // lower it.
    if (revision > acl->AclRevision) {
        acl->AclRevision = static_cast<BYTE>(revision);
    }
    return TRUE;
}

}  // namespace

namespace unguarded {

BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD sub0,
                              DWORD sub1, DWORD sub2, DWORD sub3, DWORD sub4, DWORD sub5,
                              DWORD sub6, DWORD sub7, PSID* sid) {
    // Eight is the number of sub-authority arguments. A count of 0 is allowed and makes an 8-byte
    // SID.
    if (sid == nullptr || authority == nullptr || count > 8) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    *sid = nullptr;
    if (ShouldFail("AllocateAndInitializeSid")) {
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    // Must stay paired with FreeSid, which releases the block with free.
    auto* made = static_cast<SID*>(std::calloc(1, 8 + 4 * static_cast<size_t>(count)));
    if (made == nullptr) {
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    made->Revision = SID_REVISION;
    made->SubAuthorityCount = count;
    made->IdentifierAuthority = *authority;
    const DWORD subs[8] = {sub0, sub1, sub2, sub3, sub4, sub5, sub6, sub7};
    // Takes the first count values and ignores the remaining arguments: with count 2, 8 bytes are
    // copied behind the 8-byte head.
    std::memcpy(reinterpret_cast<BYTE*>(made) + 8, subs, 4 * static_cast<size_t>(count));
    *sid = made;
    return TRUE;
}

BOOL IsValidSid(PSID sid) {
    return SidLength(static_cast<const BYTE*>(sid), kMaxSidLength) != 0;
}

// Returns 0 for a null or malformed SID and leaves the last error alone; EqualSid and CopySid use
// that 0 as their validity test.
DWORD GetLengthSid(PSID sid) {
    return static_cast<DWORD>(SidLength(static_cast<const BYTE*>(sid), kMaxSidLength));
}

BOOL EqualSid(PSID a, PSID b) {
    const size_t length = GetLengthSid(a);
    if (length == 0 || GetLengthSid(b) == 0) {
        return fail(ERROR_INVALID_SID);
    }
    // FALSE can mean unequal or invalid. Clearing the error here lets the caller tell them apart,
    // since an invalid SID leaves ERROR_INVALID_SID.
    SetLastError(ERROR_SUCCESS);
    // The lengths are compared first, so memcmp never reads past the end of a shorter SID.
    return length == GetLengthSid(b) && std::memcmp(a, b, length) == 0;
}

BOOL CopySid(DWORD size, PSID destination, PSID source) {
    const DWORD length = GetLengthSid(source);
    if (length == 0 || destination == nullptr) {
        return fail(ERROR_INVALID_SID);
    }
    if (size < length) {
        return fail(ERROR_INSUFFICIENT_BUFFER);
    }
    // The source's own length is copied, not size, and memmove allows the two buffers to overlap.
    std::memmove(destination, source, length);
    return TRUE;
}

BOOL InitializeAcl(PACL acl, DWORD size, DWORD revision) {
    if (acl == nullptr) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    if (ShouldFail("InitializeAcl")) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    // AclLength rejects a size that is not a multiple of 4, so it is rounded down first: 30
    // becomes 28, while 7 becomes 4 and fails the next test.
    size &= ~3u;
    if (size < sizeof(ACL)) {
        return fail(ERROR_INSUFFICIENT_BUFFER);
    }
    // AclSize is a 16-bit field. After rounding, 65532 is the largest size that passes.
    if (size > 0xFFFF) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    if (revision < ACL_REVISION || revision > ACL_REVISION_DS) {
        return fail(ERROR_UNKNOWN_REVISION);
    }
    *acl = ACL{static_cast<BYTE>(revision), 0, static_cast<WORD>(size), 0, 0};
    return TRUE;
}

BOOL IsValidAcl(PACL acl) {
    // The null test must come first, because AclSize is read from the list to serve as the limit.
    return acl != nullptr && AclLength(reinterpret_cast<const BYTE*>(acl), acl->AclSize) != 0;
}

BOOL AddAccessAllowedAce(PACL acl, DWORD revision, DWORD mask, PSID sid) {
    if (ShouldFail("AddAccessAllowedAce")) {
        return fail(ERROR_ALLOTTED_SPACE_EXCEEDED);
    }
    // With flags 0 the entry applies to the object itself and is not inherited.
    return addAce(acl, revision, ACCESS_ALLOWED_ACE_TYPE, 0, mask, sid);
}

BOOL AddAccessAllowedAceEx(PACL acl, DWORD revision, DWORD flags, DWORD mask, PSID sid) {
    return addAce(acl, revision, ACCESS_ALLOWED_ACE_TYPE, flags, mask, sid);
}

// The entry is appended, and CheckAccess lets the first entry that names a bit decide it. A denial
// therefore has to be added before the entries that allow the same rights.
BOOL AddAccessDeniedAce(PACL acl, DWORD revision, DWORD mask, PSID sid) {
    return addAce(acl, revision, ACCESS_DENIED_ACE_TYPE, 0, mask, sid);
}

BOOL GetAce(PACL acl, DWORD index, LPVOID* ace) {
    // The validity check is what allows the walk below to follow the AceSize fields unchecked.
    if (acl == nullptr || ace == nullptr || !unguarded::IsValidAcl(acl)) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    if (index >= acl->AceCount) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    // The caller receives a pointer into the list, not a copy, so writing through it changes the
    // list.
    BYTE* at = reinterpret_cast<BYTE*>(acl) + sizeof(ACL);
    for (DWORD i = 0; i < index; ++i) {
        at += reinterpret_cast<const ACE_HEADER*>(at)->AceSize;
    }
    *ace = at;
    return TRUE;
}

// Resets all fields: no owner, group or lists, and a control word of 0, which marks the absolute
// form. Pointers stored earlier are dropped, not freed.
BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision) {
    if (descriptor == nullptr) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    if (ShouldFail("InitializeSecurityDescriptor")) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    if (revision != SECURITY_DESCRIPTOR_REVISION) {
        return fail(ERROR_UNKNOWN_REVISION);
    }
    *static_cast<SECURITY_DESCRIPTOR*>(descriptor) =
        SECURITY_DESCRIPTOR{SECURITY_DESCRIPTOR_REVISION, 0, 0, nullptr, nullptr, nullptr, nullptr};
    return TRUE;
}

BOOL IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor) {
    kordlls::security::Descriptor ignored;
    // Validates by parsing the whole descriptor and discarding the result. ReadAny's code becomes
    // the last error, so null reports ERROR_INVALID_SECURITY_DESCR.
    const LONG code = kordlls::security::ReadAny(descriptor, &ignored);
    return code == ERROR_SUCCESS ? TRUE : fail(static_cast<DWORD>(code));
}

DWORD GetSecurityDescriptorLength(PSECURITY_DESCRIPTOR descriptor) {
    kordlls::security::Descriptor parts;
    if (kordlls::security::ReadAny(descriptor, &parts) != ERROR_SUCCESS) {
        return 0;
    }
    // An absolute descriptor counts the structure plus its separate parts. A self-relative one is
    // measured as WriteSelfRelative would pack it, so gaps in the caller's layout do not count.
    if (!isSelfRelative(descriptor)) {
        return static_cast<DWORD>(sizeof(SECURITY_DESCRIPTOR) + parts.owner.size() +
                                  parts.group.size() + parts.dacl.size() + parts.sacl.size());
    }
    return static_cast<DWORD>(kordlls::security::WriteSelfRelative(parts).size());
}

BOOL GetSecurityDescriptorControl(PSECURITY_DESCRIPTOR descriptor,
                                  SECURITY_DESCRIPTOR_CONTROL* control, LPDWORD revision) {
    if (descriptor == nullptr || control == nullptr || revision == nullptr) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    // Works for both forms. The control word is returned unfiltered, SE_SELF_RELATIVE included, so
    // the caller can tell which form it holds.
    const auto* sd = static_cast<const SECURITY_DESCRIPTOR*>(descriptor);
    *revision = sd->Revision;
    *control = sd->Control;
    return TRUE;
}

BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL dacl,
                               BOOL defaulted) {
    SECURITY_DESCRIPTOR* sd = changeable(descriptor);
    if (sd == nullptr) {
        return FALSE;
    }
    if (ShouldFail("SetSecurityDescriptorDacl")) {
        return fail(ERROR_INVALID_SECURITY_DESCR);
    }
    // Without a list, dacl and defaulted are ignored and any earlier pointer is forgotten.
    if (!present) {
        sd->Control = kordlls::WithoutBits(sd->Control, SE_DACL_PRESENT | SE_DACL_DEFAULTED);
        sd->Dacl = nullptr;
        return TRUE;
    }
    sd->Control |= SE_DACL_PRESENT;
    sd->Control = defaulted ? kordlls::WithBits(sd->Control, SE_DACL_DEFAULTED)
                            : kordlls::WithoutBits(sd->Control, SE_DACL_DEFAULTED);
    // A null dacl stored as present is a null list, which grants everything; a list with no
    // entries grants nothing beyond the owner's rights. The pointer is kept, so the list must
    // outlive the descriptor's use.
    sd->Dacl = dacl;
    return TRUE;
}

BOOL GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, LPBOOL present, PACL* dacl,
                               LPBOOL defaulted) {
    if (descriptor == nullptr || present == nullptr || dacl == nullptr || defaulted == nullptr) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    void* list = nullptr;
    // Both member offsets are passed because Dacl lies at a different place in each form; getPart
    // picks the one that applies. TRUE in present with a null dacl means a null list, unlike
    // FALSE, which means no list at all.
    if (!getPart(descriptor, &list, defaulted, offsetof(SECURITY_DESCRIPTOR, Dacl),
                 offsetof(SECURITY_DESCRIPTOR_RELATIVE, Dacl), SE_DACL_DEFAULTED)) {
        return FALSE;
    }
    *present =
        (static_cast<const SECURITY_DESCRIPTOR*>(descriptor)->Control & SE_DACL_PRESENT) != 0;
    *dacl = *present ? static_cast<PACL>(list) : nullptr;
    return TRUE;
}

BOOL SetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR descriptor, PSID owner, BOOL defaulted) {
    // Checked here as well as in setSidPart, so that a bad descriptor reports its own error before
    // the fault point is consulted.
    if (changeable(descriptor) == nullptr) {
        return FALSE;
    }
    if (ShouldFail("SetSecurityDescriptorOwner")) {
        return fail(ERROR_INVALID_SECURITY_DESCR);
    }
    return setSidPart(descriptor, owner, defaulted, &SECURITY_DESCRIPTOR::Owner,
                      SE_OWNER_DEFAULTED);
}

BOOL GetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR descriptor, PSID* owner, LPBOOL defaulted) {
    // A descriptor without an owner still succeeds and yields a null pointer.
    return getPart(descriptor, owner, defaulted, offsetof(SECURITY_DESCRIPTOR, Owner),
                   offsetof(SECURITY_DESCRIPTOR_RELATIVE, Owner), SE_OWNER_DEFAULTED);
}

BOOL SetSecurityDescriptorGroup(PSECURITY_DESCRIPTOR descriptor, PSID group, BOOL defaulted) {
    return setSidPart(descriptor, group, defaulted, &SECURITY_DESCRIPTOR::Group,
                      SE_GROUP_DEFAULTED);
}

BOOL GetSecurityDescriptorGroup(PSECURITY_DESCRIPTOR descriptor, PSID* group, LPBOOL defaulted) {
    return getPart(descriptor, group, defaulted, offsetof(SECURITY_DESCRIPTOR, Group),
                   offsetof(SECURITY_DESCRIPTOR_RELATIVE, Group), SE_GROUP_DEFAULTED);
}

BOOL MakeSelfRelativeSD(PSECURITY_DESCRIPTOR absolute, PSECURITY_DESCRIPTOR relative,
                        LPDWORD size) {
    if (absolute == nullptr || size == nullptr) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    // Tested before ReadAny, which would accept a self-relative descriptor as well.
    if (isSelfRelative(absolute)) {
        return fail(ERROR_BAD_DESCRIPTOR_FORMAT);
    }
    kordlls::security::Descriptor parts;
    const LONG code = kordlls::security::ReadAny(absolute, &parts);
    if (code != ERROR_SUCCESS) {
        return fail(static_cast<DWORD>(code));
    }
    const kordlls::security::Bytes bytes = kordlls::security::WriteSelfRelative(parts);
    // Supports the usual two calls: the first, with a null or short buffer, fails but stores the
    // needed size; the second copies. A 16-byte owner and a 28-byte DACL need 20 + 28 + 16 = 64
    // bytes. On success size is left as it was.
    if (relative == nullptr || *size < bytes.size()) {
        *size = static_cast<DWORD>(bytes.size());
        return fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(relative, bytes.data(), bytes.size());
    return TRUE;
}

}  // namespace unguarded

// The exported entry points: this file's part of entry_points.inc.
KORDLLS_SECURITY_ENTRIES(KORDLLS_GUARDED_ENTRY)

// Cannot fail, and frees without allocating: no guard.
extern "C" PVOID FreeSid(PSID sid) {
    // Expects a block from AllocateAndInitializeSid; null is accepted, as free ignores it. The
    // null result signals success.
    std::free(sid);
    return nullptr;
}
