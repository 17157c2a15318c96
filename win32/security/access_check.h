// Who the caller is and what a descriptor grants them, for the registry's checks.
//
// The identity comes from the operating system: the user SID S-1-22-1-<uid> (the usual
// mapping of Unix users), the groups Everyone (S-1-1-0), Users (S-1-5-32-545) and
// S-1-22-2-<gid>, and Administrators (S-1-5-32-544) when the effective uid is 0 or owns
// the prefix folder.
//
// The check is Windows' own: generic rights are mapped to the key rights; a descriptor
// without an access list, or with a null one, grants everything; the owner is granted
// READ_CONTROL and WRITE_DAC; the entries are read in order, each deciding the bits that
// no earlier entry decided (deny or allow), entries marked INHERIT_ONLY_ACE skipped.
// ACCESS_SYSTEM_SECURITY is granted to Administrators only.
#pragma once

#include <memory>
#include <vector>

#include "win32/security/binary_forms.h"

namespace kordlls::security {

struct Identity {
    Bytes user;
    std::vector<Bytes> groups;
    Bytes primaryGroup;  // the effective group, S-1-22-2-gid, which new keys get as group
    bool administrator = false;

    bool Holds(const Bytes& sid) const;
};

// The calling process's identity. It is worked out once for each effective uid and gid
// (read at every call, as they may change) and prefix, and kept once the prefix and its
// registry exist: their owners, which decide the administrator, change only by a
// privileged chown, which the store does not expect under a running process either.
std::shared_ptr<const Identity> CurrentIdentity();

// GENERIC_READ, _WRITE, _EXECUTE and _ALL as the key rights they stand for.
ACCESS_MASK MapKeyAccess(ACCESS_MASK desired);

// ERROR_SUCCESS and the rights granted (the desired ones, or with MAXIMUM_ALLOWED every
// right the descriptor grants), or ERROR_ACCESS_DENIED.
LONG CheckAccess(const Descriptor& descriptor, const Identity& who, ACCESS_MASK desired,
                 ACCESS_MASK* granted);

}  // namespace kordlls::security
