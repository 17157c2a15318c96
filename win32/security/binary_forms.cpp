/*
 * Converts SIDs, access lists and descriptors between packed bytes and the Descriptor struct,
 * which owns a copy of each part. SidLength and AclLength are the gate for reading: they give a
 * part's size, or 0 when it is malformed, and the readers copy exactly that many bytes. ReadAny
 * picks the form from the control word, sending self-relative input to ReadSelfRelative and
 * following the pointers of absolute input itself. WriteSelfRelative packs the parts again, while
 * MakeSid and MakeAllowList build theirs from values without checking them.
 */
#include "win32/security/binary_forms.h"

#include <cstring>
#include <limits>

#include "win32/core/flag_bits.h"
#include "win32/errors.h"

namespace kordlls::security {
namespace {

// Goes through memcpy because a field inside a byte range need not be aligned for its type.
WORD readWord(const BYTE* p) {
    WORD v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

DWORD readDword(const BYTE* p) {
    DWORD v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void writeDword(BYTE* p, DWORD v) {
    std::memcpy(p, &v, sizeof v);
}

bool aceIsValid(const BYTE* ace, size_t size) {
    const BYTE type = ace[0];
    if (type == ACCESS_ALLOWED_ACE_TYPE || type == ACCESS_DENIED_ACE_TYPE ||
        type == SYSTEM_AUDIT_ACE_TYPE) {
        const size_t sidOffset = offsetof(ACCESS_ALLOWED_ACE, SidStart);
        // The first test keeps the subtraction from wrapping. A SID shorter than the room left for
        // it is accepted, so an entry may carry trailing bytes.
        return size > sidOffset && SidLength(ace + sidOffset, size - sidOffset) != 0;
    }
    return true;  // kinds this layer does not evaluate are kept as they are
}

// Appends part at a 4-byte aligned offset and returns that offset.
DWORD appendPart(Bytes& out, const Bytes& part) {
    // SIDs, and lists that passed AclLength, are multiples of 4 long, so padding appears only
    // after parts of another length.
    while (out.size() % 4 != 0) {
        out.push_back(0);
    }
    const DWORD offset = static_cast<DWORD>(out.size());
    out.insert(out.end(), part.begin(), part.end());
    return offset;
}

bool readPart(const BYTE* data, size_t limit, DWORD offset, bool isAcl, Bytes* out, size_t* reach) {
    if (offset == 0) {
        out->clear();
        return true;
    }
    // An offset below 20 would point into the header itself, and one at or past limit would make
    // limit - offset wrap.
    if (offset < sizeof(SECURITY_DESCRIPTOR_RELATIVE) || offset >= limit) {
        return false;
    }
    const size_t length =
        isAcl ? AclLength(data + offset, limit - offset) : SidLength(data + offset, limit - offset);
    if (length == 0) {
        return false;
    }
    out->assign(data + offset, data + offset + length);
    // Keeps the furthest end, as parts may lie in any order: an owner at 20 to 36 and a list at 36
    // to 64 give 64, whichever is read first.
    if (offset + length > *reach) {
        *reach = offset + length;
    }
    return true;
}

// An absolute descriptor's parts sit in caller memory without a stated size: their own
// headers say how long they are.
bool copySid(const void* sid, Bytes* out) {
    if (sid == nullptr) {
        out->clear();
        return true;
    }
    const BYTE* p = static_cast<const BYTE*>(sid);
    // With the largest SID size as the limit, just the revision and the sub-authority count decide
    // whether the SID is valid.
    const size_t length = SidLength(p, 8 + 4 * SID_MAX_SUB_AUTHORITIES);
    if (length == 0) {
        return false;
    }
    out->assign(p, p + length);
    return true;
}

bool copyAcl(const ACL* acl, Bytes* out) {
    // A null pointer becomes an empty vector; together with the present flag that is how
    // Descriptor expresses a null list.
    if (acl == nullptr) {
        out->clear();
        return true;
    }
    const BYTE* p = reinterpret_cast<const BYTE*>(acl);
    // The list's own AclSize is the limit, so the entries are held to the size the header
    // declares.
    const size_t length = AclLength(p, acl->AclSize);
    if (length == 0) {
        return false;
    }
    out->assign(p, p + length);
    return true;
}

}  // namespace

size_t SidLength(const BYTE* data, size_t limit) {
    if (data == nullptr || limit < 8 || data[0] != SID_REVISION ||
        data[1] > SID_MAX_SUB_AUTHORITIES) {
        return 0;
    }
    // Two sub-authorities, as in S-1-5-32-544, make 8 + 4 * 2 = 16 bytes. A count of 0 is valid
    // and gives 8.
    const size_t length = 8 + 4 * static_cast<size_t>(data[1]);
    return length <= limit ? length : 0;
}

size_t AclLength(const BYTE* data, size_t limit) {
    if (data == nullptr || limit < sizeof(ACL)) {
        return 0;
    }
    const BYTE revision = data[0];
    const size_t size = readWord(data + 2);
    const size_t count = readWord(data + 4);
    if (revision < ACL_REVISION || revision > ACL_REVISION_DS || size < sizeof(ACL) ||
        size > limit || size % 4 != 0) {
        return 0;
    }
    // at never passes size: it starts at 8 with size at least 8 and grows by no more than size -
    // at. That keeps the subtractions below from wrapping.
    size_t at = sizeof(ACL);
    for (size_t i = 0; i < count; ++i) {
        if (size - at < sizeof(ACE_HEADER)) {
            return 0;
        }
        const size_t aceSize = readWord(data + at + 2);
        if (aceSize < sizeof(ACE_HEADER) || aceSize % 4 != 0 || aceSize > size - at ||
            !aceIsValid(data + at, aceSize)) {
            return 0;
        }
        at += aceSize;
    }
    // The declared size, which includes free space after the last entry, so a copied list keeps
    // its spare room.
    return size;
}

bool ReadSelfRelative(const BYTE* data, size_t limit, Descriptor* out, size_t* length) {
    if (data == nullptr || limit < sizeof(SECURITY_DESCRIPTOR_RELATIVE)) {
        return false;
    }
    const WORD control = readWord(data + 2);
    if (data[0] != SECURITY_DESCRIPTOR_REVISION || (control & SE_SELF_RELATIVE) == 0) {
        return false;
    }
    Descriptor result;
    // Descriptor does not record which form it came from; WriteSelfRelative sets the bit again.
    result.control = WithoutBits(control, SE_SELF_RELATIVE);
    size_t reach = sizeof(SECURITY_DESCRIPTOR_RELATIVE);
    if (!readPart(data, limit, readDword(data + 4), false, &result.owner, &reach) ||
        !readPart(data, limit, readDword(data + 8), false, &result.group, &reach)) {
        return false;
    }
    result.saclPresent = (control & SE_SACL_PRESENT) != 0;
    result.daclPresent = (control & SE_DACL_PRESENT) != 0;
    // A list's offset counts only when its present bit is set. Present with offset 0 leaves the
    // vector empty, which is the null list.
    if ((result.saclPresent &&
         !readPart(data, limit, readDword(data + 12), true, &result.sacl, &reach)) ||
        (result.daclPresent &&
         !readPart(data, limit, readDword(data + 16), true, &result.dacl, &reach))) {
        return false;
    }
    // Reached only after all parts proved valid, so a failed read leaves out and length untouched.
    // Either may be null.
    if (out != nullptr) {
        *out = std::move(result);
    }
    if (length != nullptr) {
        *length = reach;
    }
    return true;
}

LONG ReadAny(PSECURITY_DESCRIPTOR descriptor, Descriptor* out) {
    if (descriptor == nullptr) {
        return ERROR_INVALID_SECURITY_DESCR;
    }
    const BYTE* p = static_cast<const BYTE*>(descriptor);
    if (p[0] != SECURITY_DESCRIPTOR_REVISION) {
        return ERROR_UNKNOWN_REVISION;
    }
    // The control word sits at offset 2 in both forms, so it can be read before the form is known.
    if ((readWord(p + 2) & SE_SELF_RELATIVE) != 0) {
        return ReadSelfRelative(p, std::numeric_limits<size_t>::max() / 2, out, nullptr)
                   ? ERROR_SUCCESS
                   : ERROR_INVALID_SECURITY_DESCR;
    }
    const auto* sd = static_cast<const SECURITY_DESCRIPTOR*>(descriptor);
    Descriptor result;
    result.control = sd->Control;
    result.daclPresent = (sd->Control & SE_DACL_PRESENT) != 0;
    result.saclPresent = (sd->Control & SE_SACL_PRESENT) != 0;
    if (!copySid(sd->Owner, &result.owner) || !copySid(sd->Group, &result.group) ||
        (result.daclPresent && !copyAcl(sd->Dacl, &result.dacl)) ||
        (result.saclPresent && !copyAcl(sd->Sacl, &result.sacl))) {
        return ERROR_INVALID_SECURITY_DESCR;
    }
    *out = std::move(result);
    return ERROR_SUCCESS;
}

Bytes WriteSelfRelative(const Descriptor& descriptor) {
    // The header is reserved first and filled in last, once the offsets are known. A 28-byte DACL
    // with 16-byte owner and group puts them at 20, 48 and 64, for 80 bytes in total.
    Bytes out(sizeof(SECURITY_DESCRIPTOR_RELATIVE), 0);
    DWORD offsets[4] = {};  // owner, group, SACL, DACL
    // A present but empty list keeps offset 0 while its present bit is set below, so a null list
    // survives a write and a read.
    if (descriptor.saclPresent && !descriptor.sacl.empty()) {
        offsets[2] = appendPart(out, descriptor.sacl);
    }
    if (descriptor.daclPresent && !descriptor.dacl.empty()) {
        offsets[3] = appendPart(out, descriptor.dacl);
    }
    if (!descriptor.owner.empty()) {
        offsets[0] = appendPart(out, descriptor.owner);
    }
    if (!descriptor.group.empty()) {
        offsets[1] = appendPart(out, descriptor.group);
    }
    WORD control = WithBits(descriptor.control, SE_SELF_RELATIVE);
    // The present bits follow the two flags rather than the stored control word, so code that
    // changes daclPresent need not touch control as well.
    control = descriptor.daclPresent ? WithBits(control, SE_DACL_PRESENT)
                                     : WithoutBits(control, SE_DACL_PRESENT);
    control = descriptor.saclPresent ? WithBits(control, SE_SACL_PRESENT)
                                     : WithoutBits(control, SE_SACL_PRESENT);
    out[0] = SECURITY_DESCRIPTOR_REVISION;
    std::memcpy(out.data() + 2, &control, sizeof control);
    for (int i = 0; i < 4; ++i) {
        writeDword(out.data() + 4 + 4 * i, offsets[i]);
    }
    return out;
}

Bytes MakeSid(const BYTE authority[6], std::initializer_list<DWORD> subAuthorities) {
    Bytes sid(8 + 4 * subAuthorities.size());
    sid[0] = SID_REVISION;
    // SidLength rejects more than SID_MAX_SUB_AUTHORITIES, so the caller must stay within that
    // count.
    sid[1] = static_cast<BYTE>(subAuthorities.size());
    std::memcpy(sid.data() + 2, authority, 6);
    size_t at = 8;
    for (DWORD sub : subAuthorities) {
        writeDword(sid.data() + at, sub);
        at += 4;
    }
    return sid;
}

Bytes MakeAllowList(const std::vector<std::pair<Bytes, ACCESS_MASK>>& entries) {
    Bytes acl(sizeof(ACL), 0);
    for (const auto& [sid, mask] : entries) {
        // A 12-byte SID gives a 20-byte entry and, alone in the list, 28 bytes with the header.
        // Sizes are narrowed to 16 bits, so the whole list must stay below 65536 bytes.
        const size_t aceSize = offsetof(ACCESS_ALLOWED_ACE, SidStart) + sid.size();
        const size_t at = acl.size();
        // The zero fill also sets the flags byte, which is why the entries carry no inheritance
        // flags.
        acl.resize(at + aceSize, 0);
        acl[at] = ACCESS_ALLOWED_ACE_TYPE;
        const WORD size16 = static_cast<WORD>(aceSize);
        std::memcpy(acl.data() + at + 2, &size16, 2);
        writeDword(acl.data() + at + 4, mask);
        std::memcpy(acl.data() + at + 8, sid.data(), sid.size());
    }
    acl[0] = ACL_REVISION;
    const WORD size = static_cast<WORD>(acl.size());
    const WORD count = static_cast<WORD>(entries.size());
    std::memcpy(acl.data() + 2, &size, 2);
    std::memcpy(acl.data() + 4, &count, 2);
    return acl;
}

}  // namespace kordlls::security
