// Security identifiers, access lists and security descriptors, in the binary layouts
// Windows defines for them: a SID is revision 1, a count, a 6-byte authority and the
// 32-bit sub-authorities; an ACL is an 8-byte header followed by its entries; an entry
// (ACE) is a 4-byte header, a 32-bit mask and a SID. A descriptor is absolute (pointers
// to its parts, as built by InitializeSecurityDescriptor and the Set functions) or
// self-relative (one block, offsets from its start, SE_SELF_RELATIVE set), which is the
// form the registry stores and hands out.
//
// Failures set the last error as Windows does: ERROR_UNKNOWN_REVISION for a revision
// this layer does not know, ERROR_INVALID_SECURITY_DESCR for a self-relative descriptor
// given to a function that changes an absolute one, ERROR_INVALID_ACL, ERROR_INVALID_SID,
// ERROR_ALLOTTED_SPACE_EXCEEDED when an entry does not fit the list, and
// ERROR_INSUFFICIENT_BUFFER (with the size needed) and ERROR_BAD_DESCRIPTOR_FORMAT (for
// a descriptor already self-relative) from MakeSelfRelativeSD.
//
// AllocateAndInitializeSid, InitializeSecurityDescriptor, InitializeAcl,
// AddAccessAllowedAce, SetSecurityDescriptorDacl and SetSecurityDescriptorOwner can be
// made to fail through KorFailNextCalls (win32/faults.h).
#pragma once

#include "win32/export.h"
#include "win32/types.h"

typedef DWORD ACCESS_MASK;
typedef DWORD SECURITY_INFORMATION;
typedef WORD SECURITY_DESCRIPTOR_CONTROL;
typedef void* PSID;
typedef void* PSECURITY_DESCRIPTOR;

struct SID_IDENTIFIER_AUTHORITY {
    BYTE Value[6];
};
typedef SID_IDENTIFIER_AUTHORITY* PSID_IDENTIFIER_AUTHORITY;

struct SID {
    BYTE Revision;
    BYTE SubAuthorityCount;
    SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
    DWORD SubAuthority[1];
};

struct ACL {
    BYTE AclRevision;
    BYTE Sbz1;
    WORD AclSize;
    WORD AceCount;
    WORD Sbz2;
};
typedef ACL* PACL;

struct ACE_HEADER {
    BYTE AceType;
    BYTE AceFlags;
    WORD AceSize;
};

struct ACCESS_ALLOWED_ACE {
    ACE_HEADER Header;
    ACCESS_MASK Mask;
    DWORD SidStart;
};
typedef ACCESS_ALLOWED_ACE ACCESS_DENIED_ACE;

// The absolute form: 40 bytes here (four 64-bit pointers after 8 bytes of header), 20 on
// 32-bit Windows; SECURITY_DESCRIPTOR_MIN_LENGTH follows it. The self-relative form
// below holds offsets, and is 20 bytes on both.
struct SECURITY_DESCRIPTOR {
    BYTE Revision;
    BYTE Sbz1;
    SECURITY_DESCRIPTOR_CONTROL Control;
    PSID Owner;
    PSID Group;
    PACL Sacl;
    PACL Dacl;
};

struct SECURITY_DESCRIPTOR_RELATIVE {
    BYTE Revision;
    BYTE Sbz1;
    SECURITY_DESCRIPTOR_CONTROL Control;
    DWORD Owner;
    DWORD Group;
    DWORD Sacl;
    DWORD Dacl;
};

static_assert(sizeof(SID) == 12, "SID header and one sub-authority");
static_assert(sizeof(ACL) == 8, "ACL header");
static_assert(sizeof(ACCESS_ALLOWED_ACE) == 12, "ACE with the first word of its SID");
static_assert(sizeof(SECURITY_DESCRIPTOR_RELATIVE) == 20, "self-relative header");

#define SID_REVISION 1
#define SID_MAX_SUB_AUTHORITIES 15
#define SECURITY_NULL_SID_AUTHORITY \
    {                               \
        { 0, 0, 0, 0, 0, 0 }        \
    }
#define SECURITY_WORLD_SID_AUTHORITY \
    {                                \
        { 0, 0, 0, 0, 0, 1 }         \
    }
#define SECURITY_NT_AUTHORITY \
    {                         \
        { 0, 0, 0, 0, 0, 5 }  \
    }
#define SECURITY_WORLD_RID 0
#define SECURITY_BUILTIN_DOMAIN_RID 32
#define DOMAIN_ALIAS_RID_ADMINS 544
#define DOMAIN_ALIAS_RID_USERS 545

#define SECURITY_DESCRIPTOR_REVISION 1
#define SECURITY_DESCRIPTOR_MIN_LENGTH (sizeof(SECURITY_DESCRIPTOR))
#define ACL_REVISION 2
#define ACL_REVISION_DS 4

#define SE_OWNER_DEFAULTED 0x0001
#define SE_GROUP_DEFAULTED 0x0002
#define SE_DACL_PRESENT 0x0004
#define SE_DACL_DEFAULTED 0x0008
#define SE_SACL_PRESENT 0x0010
#define SE_SACL_DEFAULTED 0x0020
#define SE_SELF_RELATIVE 0x8000

#define ACCESS_ALLOWED_ACE_TYPE 0
#define ACCESS_DENIED_ACE_TYPE 1
#define SYSTEM_AUDIT_ACE_TYPE 2
#define OBJECT_INHERIT_ACE 0x01
#define CONTAINER_INHERIT_ACE 0x02
#define NO_PROPAGATE_INHERIT_ACE 0x04
#define INHERIT_ONLY_ACE 0x08
#define INHERITED_ACE 0x10

#define OWNER_SECURITY_INFORMATION 0x00000001
#define GROUP_SECURITY_INFORMATION 0x00000002
#define DACL_SECURITY_INFORMATION 0x00000004
#define SACL_SECURITY_INFORMATION 0x00000008

#define DELETE 0x00010000
#define READ_CONTROL 0x00020000
#define WRITE_DAC 0x00040000
#define WRITE_OWNER 0x00080000
#define SYNCHRONIZE 0x00100000
#define STANDARD_RIGHTS_REQUIRED 0x000F0000
#define ACCESS_SYSTEM_SECURITY 0x01000000
#define MAXIMUM_ALLOWED 0x02000000
#define GENERIC_ALL 0x10000000
#define GENERIC_EXECUTE 0x20000000
#define GENERIC_WRITE 0x40000000
#define GENERIC_READ 0x80000000

extern "C" {
KORDLLS_API BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count,
                                          DWORD sub0, DWORD sub1, DWORD sub2, DWORD sub3,
                                          DWORD sub4, DWORD sub5, DWORD sub6, DWORD sub7,
                                          PSID* sid);
// Returns null, as Windows does on success.
KORDLLS_API PVOID FreeSid(PSID sid);
KORDLLS_API BOOL IsValidSid(PSID sid);
KORDLLS_API DWORD GetLengthSid(PSID sid);
KORDLLS_API BOOL EqualSid(PSID a, PSID b);
KORDLLS_API BOOL CopySid(DWORD size, PSID destination, PSID source);

// size is rounded down to a multiple of 4; it must be at least sizeof(ACL) and at most
// 65535.
KORDLLS_API BOOL InitializeAcl(PACL acl, DWORD size, DWORD revision);
KORDLLS_API BOOL IsValidAcl(PACL acl);
// The entries go at the end of the list.
KORDLLS_API BOOL AddAccessAllowedAce(PACL acl, DWORD revision, DWORD mask, PSID sid);
KORDLLS_API BOOL AddAccessAllowedAceEx(PACL acl, DWORD revision, DWORD flags, DWORD mask, PSID sid);
KORDLLS_API BOOL AddAccessDeniedAce(PACL acl, DWORD revision, DWORD mask, PSID sid);
KORDLLS_API BOOL GetAce(PACL acl, DWORD index, LPVOID* ace);

KORDLLS_API BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision);
KORDLLS_API BOOL IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor);
KORDLLS_API DWORD GetSecurityDescriptorLength(PSECURITY_DESCRIPTOR descriptor);
KORDLLS_API BOOL GetSecurityDescriptorControl(PSECURITY_DESCRIPTOR descriptor,
                                              SECURITY_DESCRIPTOR_CONTROL* control,
                                              LPDWORD revision);
KORDLLS_API BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL dacl,
                                           BOOL defaulted);
KORDLLS_API BOOL GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, LPBOOL present,
                                           PACL* dacl, LPBOOL defaulted);
KORDLLS_API BOOL SetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR descriptor, PSID owner,
                                            BOOL defaulted);
KORDLLS_API BOOL GetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR descriptor, PSID* owner,
                                            LPBOOL defaulted);
KORDLLS_API BOOL SetSecurityDescriptorGroup(PSECURITY_DESCRIPTOR descriptor, PSID group,
                                            BOOL defaulted);
KORDLLS_API BOOL GetSecurityDescriptorGroup(PSECURITY_DESCRIPTOR descriptor, PSID* group,
                                            LPBOOL defaulted);
// From an absolute descriptor. *size is the space at relative; only when that is too
// small does it receive the length needed (122), as on Windows. A descriptor that is
// already self-relative gives ERROR_BAD_DESCRIPTOR_FORMAT.
KORDLLS_API BOOL MakeSelfRelativeSD(PSECURITY_DESCRIPTOR absolute, PSECURITY_DESCRIPTOR relative,
                                    LPDWORD size);
}
