#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <kordlls/kordlls.h>

#include "tests/support/debug_capture.h"

namespace {

bool exists(const char* path, HKEY root = HKEY_LOCAL_MACHINE) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

HKEY closedHandle() {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Gone", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    return key;
}

TEST(CRegKey, MissingPathIsCreatedWithItsLevels) {
    CRegKey key("SOFTWARE\\Korvane\\New\\Deep", HKEY_LOCAL_MACHINE);
    EXPECT_EQ(key.isKeyOpen(), 1);
    EXPECT_EQ(key.GetLastResult(), ERROR_SUCCESS);
    EXPECT_TRUE(exists("SOFTWARE\\Korvane\\New\\Deep"));
}

TEST(CRegKey, NextReadsEachSubkeyThenStopsAndKeepsTheName) {
    CRegKey key("SOFTWARE\\Korvane\\Enum", HKEY_LOCAL_MACHINE);
    CRegKey b("SOFTWARE\\Korvane\\Enum\\B", HKEY_LOCAL_MACHINE);
    CRegKey a("SOFTWARE\\Korvane\\Enum\\A", HKEY_LOCAL_MACHINE);
    CString name = "start";
    EXPECT_EQ(key.Next(name), ERROR_SUCCESS);
    EXPECT_EQ(name, "A");
    EXPECT_EQ(key.Next(name), ERROR_SUCCESS);
    EXPECT_EQ(name, "B");
    EXPECT_EQ(key.Next(name), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(name, "B");
    EXPECT_EQ(key.GetIndex(), 3);
    EXPECT_EQ(key.GetLastResult(), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(key.Next(name), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(key.GetIndex(), 4);

    // A copy has its own handle and the index it was copied with.
    key.ResetIndex();
    EXPECT_EQ(key.Next(name), ERROR_SUCCESS);
    auto* copy = new CRegKey(key);
    EXPECT_EQ(copy->GetIndex(), 1);
    EXPECT_EQ(copy->Next(name), ERROR_SUCCESS);
    EXPECT_EQ(name, "B");
    delete copy;
    CRegKey assigned("SOFTWARE\\Korvane\\Other", HKEY_LOCAL_MACHINE);
    assigned = key;
    EXPECT_EQ(key.Next(name), ERROR_SUCCESS);
    EXPECT_EQ(name, "B");
    assigned.ResetIndex();
    EXPECT_EQ(assigned.Next(name), ERROR_SUCCESS);
    EXPECT_EQ(name, "A");
}

TEST(CRegKey, IndexWrapsAfter65535) {
    CRegKey key("SOFTWARE\\Korvane\\Wrap", HKEY_LOCAL_MACHINE);
    CString name;
    for (int i = 0; i < 65536; ++i) {
        key.Next(name);
    }
    EXPECT_EQ(key.GetIndex(), 0);
}

TEST(CRegKey, WithNoKeyOpenCallsFailWithTheHandleError) {
    DebugCapture debug;
    CRegKey key("Sub", closedHandle());
    EXPECT_EQ(key.isKeyOpen(), 0);
    EXPECT_EQ(key.GetLastResult(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(key.DeleteKey("Anything"), ERROR_SUCCESS);
    CString name = "kept";
    EXPECT_EQ(key.Next(name), ERROR_INVALID_HANDLE);
    EXPECT_EQ(name, "kept");
    EXPECT_EQ(key.GetIndex(), 1);
    EXPECT_EQ(key.ResetSecurity(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(debug.texts(), std::vector<std::string>{" RegSetKeySecurity rc = 6"});
}

TEST(CRegKey, ResetSecurityReplacesOnlyTheList) {
    // A key with a permissive list and the caller as owner.
    HKEY raw = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Korvane\\Open", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &raw, nullptr),
              ERROR_SUCCESS);
    DebugCapture debug;
    CRegKey key("SOFTWARE\\Korvane\\Open", HKEY_LOCAL_MACHINE);
    EXPECT_EQ(key.ResetSecurity(), ERROR_SUCCESS);
    EXPECT_TRUE(debug.texts().empty());
    BYTE sd[2048];
    DWORD size = sizeof sd;
    ASSERT_EQ(
        RegGetKeySecurity(raw, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, sd, &size),
        ERROR_SUCCESS);
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
    ASSERT_NE(dacl, nullptr);
    EXPECT_EQ(dacl->AceCount, 1);
    PSID owner = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorOwner(sd, &owner, &defaulted));
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID admins = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, 32, 544, 0, 0, 0, 0, 0, 0, &admins));
    EXPECT_FALSE(EqualSid(owner, admins));  // the owner stayed the creator's
    FreeSid(admins);
    RegCloseKey(raw);
}

TEST(CRegKey, CascadeDeleteRemovesTheWholeTreeAndNothingBeside) {
    for (const char* path :
         {"SOFTWARE\\Korvane\\Tree\\A\\A1\\A11", "SOFTWARE\\Korvane\\Tree\\A\\A2",
          "SOFTWARE\\Korvane\\Tree\\B\\B1\\B11", "SOFTWARE\\Korvane\\Tree\\C",
          "SOFTWARE\\Korvane\\Beside\\X"}) {
        CRegKey make(path, HKEY_LOCAL_MACHINE);
        ASSERT_EQ(make.isKeyOpen(), 1);
    }
    CRegKey tree("SOFTWARE\\Korvane\\Tree", HKEY_LOCAL_MACHINE);
    EXPECT_EQ(tree.CascadeDelete(), ERROR_SUCCESS);
    EXPECT_FALSE(exists("SOFTWARE\\Korvane\\Tree"));
    EXPECT_TRUE(exists("SOFTWARE\\Korvane\\Beside\\X"));
    EXPECT_TRUE(exists("SOFTWARE\\Korvane"));
    // The object keeps its handle, to a key that is gone.
    EXPECT_EQ(tree.isKeyOpen(), 1);
    CString name;
    EXPECT_EQ(tree.Next(name), ERROR_KEY_DELETED);
}

TEST(CRegKey, CascadeDeleteOfAKeyDirectlyBelowTheRoot) {
    HKEY root = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Root", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &root, nullptr),
              ERROR_SUCCESS);
    { CRegKey make("Top\\Child", root); }
    { CRegKey keep("Keep", root); }
    CRegKey top("Top", root);
    EXPECT_EQ(top.CascadeDelete(), ERROR_SUCCESS);
    EXPECT_FALSE(exists("Top", root));
    EXPECT_TRUE(exists("Keep", root));
    RegCloseKey(root);
}

TEST(CRegKey, CascadeDeleteOfADeepChainAndOfTheRootItself) {
    std::string path = "SOFTWARE\\Korvane\\Deep";
    for (int level = 0; level < 400; ++level) {
        path += "\\L";
    }
    { CRegKey make(path.c_str(), HKEY_LOCAL_MACHINE); }
    CRegKey deep("SOFTWARE\\Korvane\\Deep", HKEY_LOCAL_MACHINE);
    EXPECT_EQ(deep.CascadeDelete(), ERROR_SUCCESS);
    EXPECT_FALSE(exists("SOFTWARE\\Korvane\\Deep"));
    EXPECT_TRUE(exists("SOFTWARE\\Korvane"));
    CRegKey root("", HKEY_LOCAL_MACHINE);
    EXPECT_EQ(root.CascadeDelete(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(exists("SOFTWARE\\Korvane"));
}

TEST(CRegKey, CascadeDeleteEndsAtASubkeyItMayNotDelete) {
    { CRegKey make("SOFTWARE\\Korvane\\Locked\\Free\\Leaf", HKEY_LOCAL_MACHINE); }
    // A subkey that grants everyone reading only: it can be neither opened for all
    // access nor deleted.
    SECURITY_DESCRIPTOR sd;
    ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    alignas(8) BYTE block[64];
    auto* acl = reinterpret_cast<PACL>(block);
    ASSERT_TRUE(InitializeAcl(acl, sizeof block, ACL_REVISION));
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&world, 1, 0, 0, 0, 0, 0, 0, 0, 0, &everyone));
    ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, KEY_READ, everyone));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE));
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), &sd, TRUE};
    HKEY locked = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Korvane\\Locked\\Stuck", 0, nullptr, 0,
                              KEY_ALL_ACCESS, &attributes, &locked, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(locked);
    FreeSid(everyone);

    CRegKey key("SOFTWARE\\Korvane\\Locked", HKEY_LOCAL_MACHINE);
    EXPECT_EQ(key.CascadeDelete(), ERROR_ACCESS_DENIED);
    // What came before the stuck key in the listing is gone; the stuck key and its
    // parent remain.
    EXPECT_FALSE(exists("SOFTWARE\\Korvane\\Locked\\Free"));
    EXPECT_TRUE(exists("SOFTWARE\\Korvane\\Locked\\Stuck"));
    EXPECT_TRUE(exists("SOFTWARE\\Korvane\\Locked"));
}

}  // namespace
