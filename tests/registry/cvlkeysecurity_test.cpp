#include <gtest/gtest.h>

#include <kordlls/kordlls.h>

#include "tests/support/case_name.h"

namespace {

PSID adminsSid() {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID sid = nullptr;
    EXPECT_TRUE(AllocateAndInitializeSid(&nt, 2, 32, 544, 0, 0, 0, 0, 0, 0, &sid));
    return sid;
}

// The descriptor as a full build leaves it: one allowed entry, all key rights, for the
// Administrators group, which is also the owner.
void expectModuleDescriptor(void* sd) {
    ASSERT_NE(sd, nullptr);
    EXPECT_TRUE(IsValidSecurityDescriptor(sd));
    BOOL present = FALSE, defaulted = TRUE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
    ASSERT_TRUE(present);
    ASSERT_NE(dacl, nullptr);
    EXPECT_FALSE(defaulted);
    EXPECT_EQ(dacl->AclSize, 1024);
    ASSERT_EQ(dacl->AceCount, 1);
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, 0, &ace));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(allowed->Header.AceFlags, 0);
    EXPECT_EQ(allowed->Mask, 0xF003Fu);
    PSID admins = adminsSid();
    EXPECT_TRUE(EqualSid(&allowed->SidStart, admins));
    PSID owner = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorOwner(sd, &owner, &defaulted));
    ASSERT_NE(owner, nullptr);
    EXPECT_TRUE(EqualSid(owner, admins));
    EXPECT_FALSE(defaulted);
    PSID group = admins;
    ASSERT_TRUE(GetSecurityDescriptorGroup(sd, &group, &defaulted));
    EXPECT_EQ(group, nullptr);
    FreeSid(admins);
}

TEST(CVLKeySecurity, FullBuildGivesTheAdministratorsOnlyDescriptor) {
    CVLKeySecurity security;
    EXPECT_EQ(security.GetStatus(), 0);
    EXPECT_EQ(security.Created(), 1);
    expectModuleDescriptor(security.GetSD());
    SECURITY_ATTRIBUTES* attributes = security.GetKeySecurity();
    EXPECT_EQ(attributes->nLength, sizeof(SECURITY_ATTRIBUTES));
    EXPECT_EQ(attributes->bInheritHandle, 1);
    EXPECT_EQ(attributes->lpSecurityDescriptor, security.GetSD());
}

struct StepCase {
    const char* what;
    const char* failingCall;  // null: an allocation fails instead
    unsigned allocationsBefore;
    LONG status;
    bool hasDescriptor;
    bool hasList;
    bool hasOwner;
};

class CVLKeySecurityStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(CVLKeySecurityStep, FirstFailingStepSetsItsCodeAndEndsTheBuild) {
    const StepCase& c = GetParam();
    if (c.failingCall != nullptr) {
        KorFailNextCalls(c.failingCall, 1);
    } else {
        AfxFailAllocationsAfter(c.allocationsBefore, 1);
    }
    CVLKeySecurity security;
    KorFailNextCalls(c.failingCall == nullptr ? "" : c.failingCall, 0);
    AfxFailNextAllocations(0);
    EXPECT_EQ(security.GetStatus(), c.status);
    EXPECT_EQ(security.Created(), 0);
    EXPECT_EQ(security.GetSD() != nullptr, c.hasDescriptor);
    EXPECT_EQ(security.GetKeySecurity()->lpSecurityDescriptor, security.GetSD());
    EXPECT_EQ(security.GetKeySecurity()->bInheritHandle, 1);
    if (security.GetSD() != nullptr) {
        auto* sd = static_cast<SECURITY_DESCRIPTOR*>(security.GetSD());
        EXPECT_EQ(sd->Dacl != nullptr, c.hasList);
        EXPECT_EQ((sd->Control & SE_DACL_PRESENT) != 0, c.hasList);
        EXPECT_EQ(sd->Owner != nullptr, c.hasOwner);
    }
    // What users do whatever the status: create a key with the attributes. A descriptor
    // that was never initialised is refused, not read; the others are used as built.
    HKEY key = nullptr;
    const LONG created = RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Step", 0, nullptr, 0,
                                         KEY_ALL_ACCESS, security.GetKeySecurity(), &key, nullptr);
    EXPECT_EQ(created, c.status == -300 ? ERROR_INVALID_SECURITY_DESCR : ERROR_SUCCESS);
    if (created == ERROR_SUCCESS) {
        RegCloseKey(key);
    }
    // Destruction releases only what was obtained (the sanitizer build watches).
}

INSTANTIATE_TEST_SUITE_P(
    Steps, CVLKeySecurityStep,
    ::testing::Values(
        StepCase{"group identifier", "AllocateAndInitializeSid", 0, -100, false, false, false},
        StepCase{"descriptor block", nullptr, 0, -200, false, false, false},
        StepCase{"initialize descriptor", "InitializeSecurityDescriptor", 0, -300, true, false,
                 false},
        StepCase{"list block", nullptr, 1, -400, true, false, false},
        StepCase{"initialize list", "InitializeAcl", 0, -500, true, false, false},
        StepCase{"add entry", "AddAccessAllowedAce", 0, -600, true, false, false},
        StepCase{"set list", "SetSecurityDescriptorDacl", 0, -700, true, false, false},
        StepCase{"set owner", "SetSecurityDescriptorOwner", 0, -800, true, true, false}),
    CaseName<StepCase>);

TEST(CVLKeySecurity, CopiesOwnTheirPartsAndOutliveTheOriginal) {
    auto* original = new CVLKeySecurity;
    CVLKeySecurity copied(*original);
    CVLKeySecurity assigned;
    assigned = *original;
    EXPECT_NE(copied.GetSD(), original->GetSD());
    EXPECT_NE(assigned.GetSD(), original->GetSD());
    delete original;
    for (CVLKeySecurity* security : {&copied, &assigned}) {
        EXPECT_EQ(security->GetStatus(), 0);
        expectModuleDescriptor(security->GetSD());
        EXPECT_EQ(security->GetKeySecurity()->lpSecurityDescriptor, security->GetSD());
    }
    const CVLKeySecurity& itself = assigned;
    assigned = itself;
    expectModuleDescriptor(assigned.GetSD());

    // A copy of a failed build carries its status and only the parts it had.
    KorFailNextCalls("SetSecurityDescriptorDacl", 1);
    CVLKeySecurity failed;
    CVLKeySecurity failedCopy(failed);
    EXPECT_EQ(failedCopy.GetStatus(), -700);
    ASSERT_NE(failedCopy.GetSD(), nullptr);
    EXPECT_EQ(static_cast<SECURITY_DESCRIPTOR*>(failedCopy.GetSD())->Dacl, nullptr);
}

TEST(CVLKeySecurity, CopyThatCannotGetAPartReportsThatStep) {
    CVLKeySecurity original;
    AfxFailAllocationsAfter(1, 1);  // the descriptor block is copied, the list block is not
    CVLKeySecurity copied(original);
    AfxFailNextAllocations(0);
    EXPECT_EQ(copied.GetStatus(), -400);
    ASSERT_NE(copied.GetSD(), nullptr);
    auto* sd = static_cast<SECURITY_DESCRIPTOR*>(copied.GetSD());
    EXPECT_EQ(sd->Dacl, nullptr);
    EXPECT_EQ(sd->Control & SE_DACL_PRESENT, 0);
}

}  // namespace
