#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "win32/core/system_calls.h"
#include "win32/errors.h"
#include "win32/faults.h"
#include "win32/files/machine_paths.h"
#include "win32/registry.h"
#include "win32/security.h"
#include "win32/security/access_check.h"
#include "win32/security/binary_forms.h"

namespace sec = kordlls::security;

namespace {

const BYTE kNt[6] = {0, 0, 0, 0, 0, 5};
const BYTE kWorld[6] = {0, 0, 0, 0, 0, 1};
const BYTE kUnix[6] = {0, 0, 0, 0, 0, 22};

sec::Bytes admins() {
    return sec::MakeSid(kNt, {32, 544});
}
sec::Bytes everyone() {
    return sec::MakeSid(kWorld, {0});
}
sec::Bytes user(DWORD uid) {
    return sec::MakeSid(kUnix, {1, uid});
}

TEST(SecurityDescriptor, AbsoluteFormBuildsAndBecomesSelfRelative) {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID group = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, 32, 544, 0, 0, 0, 0, 0, 0, &group));
    const BYTE expectedSid[] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};
    ASSERT_EQ(GetLengthSid(group), sizeof expectedSid);
    EXPECT_EQ(0, std::memcmp(group, expectedSid, sizeof expectedSid));

    alignas(8) BYTE aclBlock[64];
    auto* acl = reinterpret_cast<PACL>(aclBlock);
    ASSERT_TRUE(InitializeAcl(acl, sizeof aclBlock, ACL_REVISION));
    ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, KEY_ALL_ACCESS, group));
    EXPECT_EQ(acl->AceCount, 1);
    // 4-byte header, mask, and the 16-byte SID.
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(acl, 0, &ace));
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(allowed->Header.AceFlags, 0);
    EXPECT_EQ(allowed->Header.AceSize, 24);
    EXPECT_EQ(allowed->Mask, 0xF003Fu);
    EXPECT_TRUE(EqualSid(const_cast<DWORD*>(&allowed->SidStart), group));
    EXPECT_FALSE(GetAce(acl, 1, &ace));

    SECURITY_DESCRIPTOR sd;
    ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE));
    ASSERT_TRUE(SetSecurityDescriptorOwner(&sd, group, FALSE));
    EXPECT_TRUE(IsValidSecurityDescriptor(&sd));

    DWORD size = 0;
    EXPECT_FALSE(MakeSelfRelativeSD(&sd, nullptr, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // Header 20, the whole 64-byte list as its size says (as Windows copies it), owner 16.
    ASSERT_EQ(size, 100u);
    std::vector<BYTE> relative(size);
    ASSERT_TRUE(MakeSelfRelativeSD(&sd, relative.data(), &size));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(relative.data(), &control, &revision));
    EXPECT_EQ(control, SE_SELF_RELATIVE | SE_DACL_PRESENT);
    EXPECT_EQ(GetSecurityDescriptorLength(relative.data()), 100u);

    BOOL present = FALSE, defaulted = TRUE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(relative.data(), &present, &dacl, &defaulted));
    EXPECT_TRUE(present);
    EXPECT_FALSE(defaulted);
    ASSERT_NE(dacl, nullptr);
    EXPECT_EQ(0, std::memcmp(dacl, acl, acl->AclSize));
    PSID owner = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorOwner(relative.data(), &owner, &defaulted));
    EXPECT_TRUE(EqualSid(owner, group));
    PSID primary = &owner;
    ASSERT_TRUE(GetSecurityDescriptorGroup(relative.data(), &primary, &defaulted));
    EXPECT_EQ(primary, nullptr);

    // A self-relative descriptor is not one the Set functions may change.
    EXPECT_FALSE(SetSecurityDescriptorOwner(relative.data(), group, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SECURITY_DESCR));
    EXPECT_EQ(FreeSid(group), nullptr);
}

TEST(SecurityDescriptor, FunctionsRefuseBadInputWithWindowsCodes) {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID sid = nullptr;
    EXPECT_FALSE(AllocateAndInitializeSid(&nt, 9, 0, 0, 0, 0, 0, 0, 0, 0, &sid));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    alignas(8) BYTE block[32];
    auto* acl = reinterpret_cast<PACL>(block);
    EXPECT_FALSE(InitializeAcl(acl, 7, ACL_REVISION));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_FALSE(InitializeAcl(acl, sizeof block, 1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_REVISION));
    ASSERT_TRUE(InitializeAcl(acl, sizeof block, ACL_REVISION));
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, 32, 544, 0, 0, 0, 0, 0, 0, &sid));
    BYTE badSid[12] = {2, 1};
    EXPECT_FALSE(AddAccessAllowedAce(acl, ACL_REVISION, 1, badSid));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SID));
    // 32 bytes hold the header and one 24-byte entry, not two.
    EXPECT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, 1, sid));
    EXPECT_FALSE(AddAccessDeniedAce(acl, ACL_REVISION, 1, sid));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALLOTTED_SPACE_EXCEEDED));
    EXPECT_EQ(acl->AceCount, 1);

    SECURITY_DESCRIPTOR sd;
    EXPECT_FALSE(InitializeSecurityDescriptor(&sd, 2));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_REVISION));
    FreeSid(sid);
}

TEST(SecurityDescriptor, InjectedFailuresChangeNothing) {
    SECURITY_DESCRIPTOR sd;
    ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    alignas(8) BYTE block[16];
    KorFailNextCalls("SetSecurityDescriptorDacl", 1);
    EXPECT_FALSE(SetSecurityDescriptorDacl(&sd, TRUE, reinterpret_cast<PACL>(block), FALSE));
    EXPECT_EQ(sd.Control, 0);
    EXPECT_EQ(sd.Dacl, nullptr);
    EXPECT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, reinterpret_cast<PACL>(block), FALSE));
}

struct ReadCase {
    const char* what;
    std::vector<BYTE> bytes;
    bool valid;
};

class SelfRelativeReading : public ::testing::TestWithParam<ReadCase> {};

// A valid descriptor: header, owner S-1-5-32-544 at 20, null list flagged present.
std::vector<BYTE> ownerOnly() {
    return {1, 0, 0x04, 0x80, 20, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0,    0, 0, 0,
            0, 0, 1,    2,    0,  0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};
}

std::vector<BYTE> with(std::vector<BYTE> bytes, size_t at, BYTE value) {
    bytes[at] = value;
    return bytes;
}

std::vector<BYTE> cut(std::vector<BYTE> bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

TEST_P(SelfRelativeReading, ChecksEveryOffsetAgainstTheBytes) {
    const ReadCase& c = GetParam();
    sec::Descriptor out;
    size_t reach = 0;
    EXPECT_EQ(sec::ReadSelfRelative(c.bytes.data(), c.bytes.size(), &out, &reach), c.valid);
    if (c.valid) {
        EXPECT_LE(reach, c.bytes.size());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SelfRelativeReading,
    ::testing::Values(
        ReadCase{"owner and null list", ownerOnly(), true},
        ReadCase{"header only", cut(ownerOnly(), 20), false},
        ReadCase{"short header", cut(ownerOnly(), 19), false},
        ReadCase{"sid cut short", cut(ownerOnly(), 35), false},
        ReadCase{"not self relative", with(ownerOnly(), 3, 0), false},
        ReadCase{"wrong revision", with(ownerOnly(), 0, 2), false},
        ReadCase{"owner offset past the end", with(ownerOnly(), 4, 200), false},
        ReadCase{"owner offset inside the header", with(ownerOnly(), 4, 4), false},
        ReadCase{"too many sub authorities", with(ownerOnly(), 21, 16), false},
        ReadCase{"list offset past the end", with(with(ownerOnly(), 16, 36), 17, 0), false},
        ReadCase{"list at the owner is not a list", with(ownerOnly(), 16, 20), false}),
    CaseName<ReadCase>);

TEST(SelfRelativeReading, ListWhoseEntryOverrunsItIsRefused) {
    sec::Descriptor sd;
    sd.daclPresent = true;
    sd.dacl = sec::MakeAllowList({{everyone(), KEY_READ}});
    sec::Bytes bytes = sec::WriteSelfRelative(sd);
    ASSERT_TRUE(sec::ReadSelfRelative(bytes.data(), bytes.size(), nullptr, nullptr));
    bytes[20 + 8 + 2] = 0x40;  // the entry's size, now beyond the list
    EXPECT_FALSE(sec::ReadSelfRelative(bytes.data(), bytes.size(), nullptr, nullptr));
}

struct AccessCase {
    const char* what;
    sec::Descriptor descriptor;
    bool administrator;
    ACCESS_MASK desired;
    LONG expected;
    ACCESS_MASK granted;
};

sec::Descriptor described(sec::Bytes owner, std::vector<std::pair<sec::Bytes, ACCESS_MASK>> allow) {
    sec::Descriptor sd;
    sd.owner = std::move(owner);
    sd.daclPresent = true;
    sd.dacl = sec::MakeAllowList(allow);
    return sd;
}

sec::Descriptor denyFirst() {
    // Deny Everyone KEY_SET_VALUE, then allow Everyone all: the deny decides its bit.
    sec::Descriptor sd = described(admins(), {{everyone(), KEY_ALL_ACCESS}});
    sd.dacl.resize(64, 0);
    auto* acl = reinterpret_cast<PACL>(sd.dacl.data());
    acl->AclSize = 64;
    acl->AceCount = 0;
    sec::Bytes world = everyone();
    EXPECT_TRUE(AddAccessDeniedAce(acl, ACL_REVISION, KEY_SET_VALUE, world.data()));
    EXPECT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, KEY_ALL_ACCESS, world.data()));
    return sd;
}

sec::Descriptor nullList() {
    sec::Descriptor sd;
    sd.daclPresent = true;
    return sd;
}

sec::Descriptor inheritOnly() {
    sec::Descriptor sd = described(admins(), {});
    sd.dacl.resize(64, 0);
    auto* acl = reinterpret_cast<PACL>(sd.dacl.data());
    acl->AclSize = 64;
    sec::Bytes world = everyone();
    EXPECT_TRUE(AddAccessAllowedAceEx(acl, ACL_REVISION, INHERIT_ONLY_ACE | CONTAINER_INHERIT_ACE,
                                      KEY_ALL_ACCESS, world.data()));
    return sd;
}

class AccessCheck : public ::testing::TestWithParam<AccessCase> {};

TEST_P(AccessCheck, GrantsAsWindowsDoes) {
    const AccessCase& c = GetParam();
    sec::Identity who;
    who.user = user(1000);
    who.groups = {everyone()};
    if (c.administrator) {
        who.groups.push_back(admins());
    }
    who.administrator = c.administrator;
    ACCESS_MASK granted = 0xDEAD;
    EXPECT_EQ(sec::CheckAccess(c.descriptor, who, c.desired, &granted), c.expected);
    if (c.expected == ERROR_SUCCESS) {
        EXPECT_EQ(granted, c.granted);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AccessCheck,
    ::testing::Values(
        AccessCase{"module key admin", described(admins(), {{admins(), KEY_ALL_ACCESS}}), true,
                   KEY_ALL_ACCESS, ERROR_SUCCESS, KEY_ALL_ACCESS},
        AccessCase{"module key user", described(admins(), {{admins(), KEY_ALL_ACCESS}}), false,
                   KEY_ALL_ACCESS, ERROR_ACCESS_DENIED, 0},
        AccessCase{"module key user reading", described(admins(), {{admins(), KEY_ALL_ACCESS}}),
                   false, KEY_QUERY_VALUE, ERROR_ACCESS_DENIED, 0},
        AccessCase{"permissive key user", described(admins(), {{everyone(), KEY_ALL_ACCESS}}),
                   false, KEY_ALL_ACCESS, ERROR_SUCCESS, KEY_ALL_ACCESS},
        AccessCase{"generic read maps to key read", described(admins(), {{everyone(), KEY_READ}}),
                   false, GENERIC_READ, ERROR_SUCCESS, KEY_READ},
        AccessCase{"generic all in the entry", described(admins(), {{everyone(), GENERIC_ALL}}),
                   false, KEY_SET_VALUE, ERROR_SUCCESS, KEY_SET_VALUE},
        AccessCase{"read only key refuses write", described(admins(), {{everyone(), KEY_READ}}),
                   false, KEY_WRITE, ERROR_ACCESS_DENIED, 0},
        AccessCase{"owner gets read control and write dac", described(user(1000), {}), false,
                   READ_CONTROL | WRITE_DAC, ERROR_SUCCESS, READ_CONTROL | WRITE_DAC},
        AccessCase{"owner gets no more", described(user(1000), {}), false, KEY_QUERY_VALUE,
                   ERROR_ACCESS_DENIED, 0},
        AccessCase{"empty list refuses all", described(admins(), {}), true, KEY_QUERY_VALUE,
                   ERROR_ACCESS_DENIED, 0},
        AccessCase{"null list grants all", nullList(), false, KEY_ALL_ACCESS, ERROR_SUCCESS,
                   KEY_ALL_ACCESS},
        AccessCase{"no list grants all", sec::Descriptor{}, false, KEY_WRITE, ERROR_SUCCESS,
                   KEY_WRITE},
        AccessCase{"deny before allow", denyFirst(), false, KEY_SET_VALUE, ERROR_ACCESS_DENIED, 0},
        AccessCase{"deny leaves other bits", denyFirst(), false, KEY_QUERY_VALUE, ERROR_SUCCESS,
                   KEY_QUERY_VALUE},
        AccessCase{"maximum allowed without the denied bit", denyFirst(), false, MAXIMUM_ALLOWED,
                   ERROR_SUCCESS, KEY_ALL_ACCESS & ~KEY_SET_VALUE},
        AccessCase{"inherit only entries do not apply", inheritOnly(), false, KEY_QUERY_VALUE,
                   ERROR_ACCESS_DENIED, 0},
        AccessCase{"system security needs an administrator",
                   described(admins(), {{everyone(), KEY_ALL_ACCESS}}), false,
                   ACCESS_SYSTEM_SECURITY, ERROR_ACCESS_DENIED, 0},
        AccessCase{"nothing asked, nothing granted", described(admins(), {}), false, 0,
                   ERROR_SUCCESS, 0}),
    CaseName<AccessCase>);

}  // namespace

namespace {

// Who owns the prefix and its registry, as the stat row tells the layer, for a caller
// that is not root (the geteuid row says so even when the tests run as root). The layer's
// own checks of its files are made before, on the true owners.
struct Owners {
    const char* what;
    bool ownsPrefix;
    bool ownsDatabase;
};

Owners& ownersSeen() {
    static Owners owners;
    return owners;
}
std::string& prefixSeen() {
    static std::string prefix;
    return prefix;
}
const uid_t kCaller = geteuid() == 0 ? 4242 : geteuid();

uid_t callerUid() {
    return kCaller;
}

int statWithOwners(const char* path, struct stat* info) {
    using Stat = int (*)(const char*, struct stat*);
    const int result = reinterpret_cast<Stat>(kordlls::os::DefaultSystemCall("stat"))(path, info);
    const std::string name = path;
    if (result == 0 && name == prefixSeen()) {
        info->st_uid = ownersSeen().ownsPrefix ? kCaller : kCaller + 1;
    } else if (result == 0 && name == prefixSeen() + "/registry.db") {
        info->st_uid = ownersSeen().ownsDatabase ? kCaller : kCaller + 1;
    }
    return result;
}

class AdministratorRule : public ::testing::TestWithParam<Owners> {};

// An administrator reads a key's system access list; anyone else is refused the privilege.
TEST_P(AdministratorRule, NeedsTheOwnerOfBothPrefixAndDatabase) {
    // The registry opens (and is made) before the owners change, so that its own checks
    // see the true ones; a call on a handle that is not open asks nobody who they are.
    ASSERT_EQ(
        RegQueryValueExA(reinterpret_cast<HKEY>(0x1000), "", nullptr, nullptr, nullptr, nullptr),
        ERROR_INVALID_HANDLE);
    prefixSeen() = kordlls::paths::PrefixLocation();
    ownersSeen() = GetParam();
    ASSERT_TRUE(kordlls::os::SetSystemCall("geteuid", reinterpret_cast<void*>(callerUid)));
    ASSERT_TRUE(kordlls::os::SetSystemCall("stat", reinterpret_cast<void*>(statWithOwners)));
    DWORD size = 0;
    const LONG code =
        RegGetKeySecurity(HKEY_CURRENT_USER, SACL_SECURITY_INFORMATION, nullptr, &size);
    kordlls::os::SetSystemCall("stat", nullptr);
    kordlls::os::SetSystemCall("geteuid", nullptr);
    const bool administrator = GetParam().ownsPrefix && GetParam().ownsDatabase;
    EXPECT_EQ(code, administrator ? ERROR_INSUFFICIENT_BUFFER : ERROR_PRIVILEGE_NOT_HELD);
}

INSTANTIATE_TEST_SUITE_P(Owners, AdministratorRule,
                         ::testing::Values(Owners{"both", true, true},
                                           Owners{"prefix only", true, false},
                                           Owners{"database only", false, true}),
                         CaseName<Owners>);

}  // namespace
