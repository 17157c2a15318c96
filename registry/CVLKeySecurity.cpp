#include "registry/CVLKeySecurity.h"

#include <cstring>

#include "framework/memory.h"
#include "win32/core/flag_bits.h"
#include "win32/registry.h"

namespace {
constexpr DWORD kAclSize = 1024;
}

CVLKeySecurity::CVLKeySecurity()
    : m_authority(SECURITY_NT_AUTHORITY),
      m_adminGroup(nullptr),
      m_status(0),
      m_descriptor(nullptr),
      m_acl(nullptr),
      m_aclSize(kAclSize),
      m_attributes{} {
    build();
    fillAttributes();
}

CVLKeySecurity::CVLKeySecurity(const CVLKeySecurity& other)
    : m_authority(other.m_authority),
      m_adminGroup(nullptr),
      m_status(0),
      m_descriptor(nullptr),
      m_acl(nullptr),
      m_aclSize(kAclSize),
      m_attributes{} {
    copyFrom(other);
}

CVLKeySecurity::~CVLKeySecurity() {
    release();
}

CVLKeySecurity& CVLKeySecurity::operator=(const CVLKeySecurity& other) {
    if (this != &other) {
        release();
        copyFrom(other);
    }
    return *this;
}

void CVLKeySecurity::build() {
    if (!AllocateAndInitializeSid(&m_authority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                  DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &m_adminGroup)) {
        m_adminGroup = nullptr;
        m_status = -100;
        return;
    }
    m_descriptor = new (afxNoThrow) unsigned char[SECURITY_DESCRIPTOR_MIN_LENGTH]();
    if (m_descriptor == nullptr) {
        m_status = -200;
        return;
    }
    if (!InitializeSecurityDescriptor(m_descriptor, SECURITY_DESCRIPTOR_REVISION)) {
        m_status = -300;
        return;
    }
    m_acl = reinterpret_cast<PACL>(new (afxNoThrow) unsigned char[m_aclSize]());
    if (m_acl == nullptr) {
        m_status = -400;
        return;
    }
    if (!InitializeAcl(m_acl, m_aclSize, ACL_REVISION)) {
        m_status = -500;
        return;
    }
    if (!AddAccessAllowedAce(m_acl, ACL_REVISION, KEY_ALL_ACCESS, m_adminGroup)) {
        m_status = -600;
        return;
    }
    if (!SetSecurityDescriptorDacl(m_descriptor, TRUE, m_acl, FALSE)) {
        m_status = -700;
        return;
    }
    if (!SetSecurityDescriptorOwner(m_descriptor, m_adminGroup, FALSE)) {
        m_status = -800;
    }
}

void CVLKeySecurity::copyFrom(const CVLKeySecurity& other) {
    m_authority = other.m_authority;
    m_aclSize = other.m_aclSize;
    m_status = other.m_status;
    // Parts are copied in the order the build makes them; a copy that cannot get one
    // stops there with that step's status, as a build would.
    if (other.m_adminGroup != nullptr && !copyGroup(other.m_adminGroup)) {
        m_status = -100;
    } else if (other.m_descriptor != nullptr &&
               (m_descriptor = new (afxNoThrow) unsigned char[SECURITY_DESCRIPTOR_MIN_LENGTH]) ==
                   nullptr) {
        m_status = -200;
    } else if (other.m_acl != nullptr &&
               (m_acl = reinterpret_cast<PACL>(new (afxNoThrow) unsigned char[m_aclSize])) ==
                   nullptr) {
        m_status = -400;
    }
    if (m_acl != nullptr) {
        std::memcpy(m_acl, other.m_acl, m_aclSize);
    }
    if (m_descriptor != nullptr) {
        std::memcpy(m_descriptor, other.m_descriptor, SECURITY_DESCRIPTOR_MIN_LENGTH);
        auto* sd = static_cast<SECURITY_DESCRIPTOR*>(m_descriptor);
        const auto* from = static_cast<const SECURITY_DESCRIPTOR*>(other.m_descriptor);
        sd->Dacl = from->Dacl == nullptr ? nullptr : m_acl;
        sd->Owner = from->Owner == nullptr ? nullptr : m_adminGroup;
        if (from->Dacl != nullptr && m_acl == nullptr) {
            sd->Control = kordlls::WithoutBits(sd->Control, SE_DACL_PRESENT);
        }
    }
    fillAttributes();
}

bool CVLKeySecurity::copyGroup(PSID group) {
    const auto* sid = static_cast<const SID*>(group);
    DWORD subs[8] = {};
    std::memcpy(subs, sid->SubAuthority, 4 * static_cast<size_t>(sid->SubAuthorityCount));
    SID_IDENTIFIER_AUTHORITY authority = sid->IdentifierAuthority;
    if (!AllocateAndInitializeSid(&authority, sid->SubAuthorityCount, subs[0], subs[1], subs[2],
                                  subs[3], subs[4], subs[5], subs[6], subs[7], &m_adminGroup)) {
        m_adminGroup = nullptr;
        return false;
    }
    return true;
}

void CVLKeySecurity::release() {
    delete[] static_cast<unsigned char*>(m_descriptor);
    delete[] reinterpret_cast<unsigned char*>(m_acl);
    if (m_adminGroup != nullptr) {
        FreeSid(m_adminGroup);
    }
    m_descriptor = nullptr;
    m_acl = nullptr;
    m_adminGroup = nullptr;
}

void CVLKeySecurity::fillAttributes() {
    m_attributes.nLength = sizeof(SECURITY_ATTRIBUTES);
    m_attributes.lpSecurityDescriptor = m_descriptor;
    m_attributes.bInheritHandle = TRUE;
}
