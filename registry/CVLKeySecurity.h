// The one security descriptor the module gives the registry keys it makes: full access
// (KEY_ALL_ACCESS) for the built-in Administrators group (S-1-5-32-544) and no one else,
// that group as owner. Built in the constructor, in absolute form, pointing into this
// object: valid while the object lives unchanged. Users make one for a single call.
//
// The build runs eight steps; the first that fails ends it and leaves its code in the
// status: -100 group identifier, -200 descriptor block, -300 InitializeSecurityDescriptor,
// -400 access-list block, -500 InitializeAcl, -600 AddAccessAllowedAce,
// -700 SetSecurityDescriptorDacl, -800 SetSecurityDescriptorOwner. The attributes are
// filled whatever the outcome (null descriptor when the block was not obtained). The
// blocks start zeroed: a descriptor whose initialisation failed, which users still pass
// on, is then refused by the registry as malformed instead of being read as garbage.
//
// Copies are deep: a copy owns blocks and an identifier of its own, with the same bytes
// and status, and its descriptor points into the copy. Copying the three pointers as
// they lie would release each block twice and leave one object pointing at freed memory.
#pragma once

#include "win32/export.h"
#include "win32/security.h"
#include "win32/types.h"

class KORDLLS_API CVLKeySecurity {
public:
    CVLKeySecurity();
    CVLKeySecurity(const CVLKeySecurity& other);
    ~CVLKeySecurity();
    CVLKeySecurity& operator=(const CVLKeySecurity& other);

    int Created() const { return m_status == 0 ? 1 : 0; }
    SECURITY_ATTRIBUTES* GetKeySecurity() { return &m_attributes; }
    void* GetSD() const { return m_descriptor; }
    // The build's status: 0, or the code of the step that failed.
    LONG GetStatus() const { return m_status; }

private:
    void build();
    void copyFrom(const CVLKeySecurity& other);
    bool copyGroup(PSID group);
    void release();
    void fillAttributes();

    SID_IDENTIFIER_AUTHORITY m_authority;
    PSID m_adminGroup;
    LONG m_status;
    PSECURITY_DESCRIPTOR m_descriptor;
    PACL m_acl;
    DWORD m_aclSize;
    SECURITY_ATTRIBUTES m_attributes;
};
