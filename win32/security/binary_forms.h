// Reading and writing the binary forms of SIDs, access lists and descriptors, for the
// security functions and the registry store. Everything read from a byte range is checked
// against that range: a self-relative descriptor handed in by a caller never makes this
// code read outside it.
#pragma once

#include <cstddef>
#include <vector>

#include "win32/security.h"

namespace kordlls::security {

typedef std::vector<BYTE> Bytes;

// A descriptor taken apart. An empty owner or group means none is set; a present access
// list that is empty is a null list (everyone is granted everything).
struct Descriptor {
    SECURITY_DESCRIPTOR_CONTROL control = 0;  // without SE_SELF_RELATIVE
    Bytes owner;
    Bytes group;
    bool daclPresent = false;
    Bytes dacl;
    bool saclPresent = false;
    Bytes sacl;
};

// The length of the valid SID at data within limit bytes, or 0.
size_t SidLength(const BYTE* data, size_t limit);
// The size of the valid access list at data within limit bytes, or 0.
size_t AclLength(const BYTE* data, size_t limit);

// A self-relative descriptor of at most limit bytes; false when it is not valid. length,
// when given, receives how far its parts reach.
bool ReadSelfRelative(const BYTE* data, size_t limit, Descriptor* out, size_t* length);
// A descriptor in either form, from a caller who vouches for its memory as on Windows:
// the self-relative form is read with no limit but its own offsets. ERROR_SUCCESS, or
// ERROR_INVALID_SECURITY_DESCR / ERROR_UNKNOWN_REVISION.
LONG ReadAny(PSECURITY_DESCRIPTOR descriptor, Descriptor* out);
Bytes WriteSelfRelative(const Descriptor& descriptor);

// SIDs from their parts, for the identities and the registry's own descriptors.
Bytes MakeSid(const BYTE authority[6], std::initializer_list<DWORD> subAuthorities);
// An access list of allowed entries, each (SID, mask), no inheritance flags.
Bytes MakeAllowList(const std::vector<std::pair<Bytes, ACCESS_MASK>>& entries);

}  // namespace kordlls::security
