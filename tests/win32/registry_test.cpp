#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "win32/registry.h"
#include "win32/security.h"

namespace {

const char kBase[] = "SOFTWARE\\RegistryTest";

HKEY create(HKEY parent, const char* path, DWORD* disposition = nullptr,
            SECURITY_ATTRIBUTES* attributes = nullptr) {
    HKEY key = nullptr;
    EXPECT_EQ(
        RegCreateKeyExA(parent, path, 0, nullptr, 0, KEY_ALL_ACCESS, attributes, &key, disposition),
        ERROR_SUCCESS)
        << path;
    return key;
}

std::vector<std::string> subkeys(HKEY key) {
    std::vector<std::string> names;
    char name[256];
    for (DWORD i = 0;; ++i) {
        const LONG rc = RegEnumKeyA(key, i, name, sizeof name);
        if (rc != ERROR_SUCCESS) {
            EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
            return names;
        }
        names.push_back(name);
    }
}

TEST(Registry, PrefixAndDatabaseAreMadePrivate) {
    HKEY key = create(HKEY_LOCAL_MACHINE, kBase);
    RegCloseKey(key);
    const std::string prefix = std::getenv("KORDLLS_PREFIX");
    struct stat info {};
    ASSERT_EQ(stat(prefix.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((prefix + "/registry.db").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(Registry, CreateMakesMissingLevelsAndReportsDisposition) {
    DWORD disposition = 0;
    HKEY key = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\RegistryTest\\A\\B\\C", &disposition);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    HKEY again = create(HKEY_LOCAL_MACHINE, "software\\registrytest\\a\\b\\c", &disposition);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    HKEY middle = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\REGISTRYTEST\\A", 0, KEY_READ, &middle),
              ERROR_SUCCESS);
    // Case is kept as created.
    EXPECT_EQ(subkeys(middle), std::vector<std::string>{"B"});
    HKEY missing = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\RegistryTest\\X", 0, KEY_READ, &missing),
              ERROR_FILE_NOT_FOUND);
    // Handles are distinct from each other and from the roots.
    EXPECT_NE(key, again);
    EXPECT_NE(key, HKEY_LOCAL_MACHINE);
    for (HKEY h : {key, again, middle}) {
        EXPECT_EQ(RegCloseKey(h), ERROR_SUCCESS);
    }
}

TEST(Registry, QueryValueSizesFollowWindows) {
    HKEY key = create(HKEY_LOCAL_MACHINE, kBase);
    const BYTE bytes[] = {'a', 'b', 'c', 0};
    ASSERT_EQ(RegSetValueExA(key, "Text", 0, REG_SZ, bytes, 4), ERROR_SUCCESS);

    DWORD type = 0, size = 0;
    EXPECT_EQ(RegQueryValueExA(key, "TEXT", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(size, 4u);

    BYTE small[3] = {9, 9, 9};
    size = sizeof small;
    EXPECT_EQ(RegQueryValueExA(key, "text", nullptr, nullptr, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 4u);

    BYTE exact[4] = {};
    size = sizeof exact;
    EXPECT_EQ(RegQueryValueExA(key, "Text", nullptr, nullptr, exact, &size), ERROR_SUCCESS);
    EXPECT_EQ(0, std::memcmp(exact, bytes, 4));

    EXPECT_EQ(RegQueryValueExA(key, "Text", nullptr, nullptr, exact, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueExA(key, "absent", nullptr, nullptr, exact, &size),
              ERROR_FILE_NOT_FOUND);

    // Type and bytes are kept exactly, also an empty value and the default value.
    ASSERT_EQ(RegSetValueExA(key, nullptr, 0, 77, nullptr, 0), ERROR_SUCCESS);
    size = 8;
    EXPECT_EQ(RegQueryValueExA(key, "", nullptr, &type, exact, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, 77u);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(RegSetValueExA(key, "x", 0, REG_BINARY, nullptr, 3), ERROR_NOACCESS);
    RegCloseKey(key);
}

TEST(Registry, DeleteValueAndKey) {
    HKEY key = create(HKEY_LOCAL_MACHINE, kBase);
    HKEY child = create(key, "Child\\Grandchild");
    const BYTE one = 1;
    ASSERT_EQ(RegSetValueExA(key, "v", 0, REG_BINARY, &one, 1), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(key, "V"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(key, "V"), ERROR_FILE_NOT_FOUND);

    EXPECT_EQ(RegDeleteKeyA(key, "Child"), ERROR_ACCESS_DENIED);  // it has a subkey
    EXPECT_EQ(RegDeleteKeyA(key, "child\\grandchild"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyA(key, "Child\\Grandchild"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyA(key, "Child"), ERROR_SUCCESS);
    EXPECT_TRUE(subkeys(key).empty());

    // The handle to the deleted key now says so, and never reaches another key.
    EXPECT_EQ(RegSetValueExA(child, "v", 0, REG_BINARY, &one, 1), ERROR_KEY_DELETED);
    DWORD size = 1;
    BYTE out = 0;
    EXPECT_EQ(RegQueryValueExA(child, "v", nullptr, nullptr, &out, &size), ERROR_KEY_DELETED);
    char name[16];
    EXPECT_EQ(RegEnumKeyA(child, 0, name, sizeof name), ERROR_KEY_DELETED);
    HKEY below = nullptr;
    EXPECT_EQ(
        RegCreateKeyExA(child, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &below, nullptr),
        ERROR_KEY_DELETED);
    HKEY again = create(key, "Child\\Grandchild");
    EXPECT_EQ(RegSetValueExA(child, "v", 0, REG_BINARY, &one, 1), ERROR_KEY_DELETED);
    for (HKEY h : {key, child, again}) {
        RegCloseKey(h);
    }
}

TEST(Registry, SubkeysListInTheOrderOfTheirUpperCasedNames) {
    HKEY key = create(HKEY_LOCAL_MACHINE, kBase);
    for (const char* name : {"b", "A", "c", "aa", "B1", "_x"}) {
        RegCloseKey(create(key, name));
    }
    EXPECT_EQ(subkeys(key), (std::vector<std::string>{"A", "aa", "b", "B1", "c", "_x"}));

    // Reading out of order, or again at the same index, still gives the index's name.
    char name[8];
    EXPECT_EQ(RegEnumKeyA(key, 4, name, sizeof name), ERROR_SUCCESS);
    EXPECT_STREQ(name, "c");
    EXPECT_EQ(RegEnumKeyA(key, 4, name, sizeof name), ERROR_SUCCESS);
    EXPECT_STREQ(name, "c");
    EXPECT_EQ(RegEnumKeyA(key, 1, name, sizeof name), ERROR_SUCCESS);
    EXPECT_STREQ(name, "aa");
    // A change between two reads is seen.
    EXPECT_EQ(RegDeleteKeyA(key, "b"), ERROR_SUCCESS);
    EXPECT_EQ(RegEnumKeyA(key, 2, name, sizeof name), ERROR_SUCCESS);
    EXPECT_STREQ(name, "B1");

    char tiny[2] = {'z', 0};
    EXPECT_EQ(RegEnumKeyA(key, 1, tiny, sizeof tiny), ERROR_MORE_DATA);
    EXPECT_STREQ(tiny, "z");
    DWORD length = sizeof name;
    char keyClass[8];
    DWORD classLength = sizeof keyClass;
    FILETIME written{};
    EXPECT_EQ(RegEnumKeyExA(key, 0, name, &length, nullptr, keyClass, &classLength, &written),
              ERROR_SUCCESS);
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(classLength, 0u);
    EXPECT_NE(written.dwHighDateTime, 0u);
    RegCloseKey(key);

    // A predefined root lists its subkeys the same way, beside the standard Software.
    for (const char* top : {"b", "A", "_x"}) {
        RegCloseKey(create(HKEY_CURRENT_USER, top));
    }
    EXPECT_EQ(subkeys(HKEY_CURRENT_USER), (std::vector<std::string>{"A", "b", "Software", "_x"}));
    EXPECT_EQ(RegEnumKeyA(HKEY_CURRENT_USER, 0, name, sizeof name), ERROR_SUCCESS);
    EXPECT_STREQ(name, "A");
}

TEST(Registry, ValuesListInTheOrderWritten) {
    HKEY key = create(HKEY_LOCAL_MACHINE, kBase);
    const DWORD numbers[] = {3, 1, 2};
    for (DWORD n : numbers) {
        const std::string name = "v" + std::to_string(n);
        ASSERT_EQ(
            RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), 4),
            ERROR_SUCCESS);
    }
    char name[8];
    DWORD data = 0;
    for (DWORD i = 0; i < 3; ++i) {
        DWORD length = sizeof name, type = 0, size = sizeof data;
        ASSERT_EQ(RegEnumValueA(key, i, name, &length, nullptr, &type,
                                reinterpret_cast<BYTE*>(&data), &size),
                  ERROR_SUCCESS);
        EXPECT_EQ(name, "v" + std::to_string(numbers[i]));
        EXPECT_EQ(data, numbers[i]);
        EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    }
    DWORD length = sizeof name;
    EXPECT_EQ(RegEnumValueA(key, 3, name, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);

    RegCloseKey(create(key, "LongerName"));
    DWORD subKeys = 0, maxSubKey = 0, values = 0, maxValueName = 0, maxValue = 0, sdLength = 0;
    EXPECT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr,
                               &values, &maxValueName, &maxValue, &sdLength, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 1u);
    EXPECT_EQ(maxSubKey, 10u);
    EXPECT_EQ(values, 3u);
    EXPECT_EQ(maxValueName, 2u);
    EXPECT_EQ(maxValue, 4u);
    EXPECT_GT(sdLength, 20u);
    EXPECT_EQ(RegFlushKey(key), ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST(Registry, BadHandlesAndBadNamesGiveTheirCodes) {
    HKEY key = create(HKEY_LOCAL_MACHINE, kBase);
    HKEY other = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Other");
    ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    const BYTE one = 1;
    EXPECT_EQ(RegSetValueExA(key, "v", 0, REG_BINARY, &one, 1), ERROR_INVALID_HANDLE);
    const HKEY forged = reinterpret_cast<HKEY>(reinterpret_cast<uintptr_t>(other) + 1);
    EXPECT_EQ(RegSetValueExA(forged, "v", 0, REG_BINARY, &one, 1), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegSetValueExA(reinterpret_cast<HKEY>(~uintptr_t{0}), "v", 0, REG_BINARY, &one, 1),
              ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueExA(other, "v", nullptr, nullptr, nullptr, nullptr),
              ERROR_FILE_NOT_FOUND);
    HKEY out = nullptr;
    EXPECT_EQ(RegOpenKeyExA(key, "x", 0, KEY_READ, &out), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegOpenKeyExA(other, "x", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(
        RegCreateKeyExA(other, nullptr, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out, nullptr),
        ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegEnumKeyA(other, 0, nullptr, 10), ERROR_INVALID_PARAMETER);

    const std::string longest(255, 'k');
    const std::string tooLong(256, 'k');
    EXPECT_EQ(RegCreateKeyExA(other, longest.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out,
                              nullptr),
              ERROR_SUCCESS);
    RegCloseKey(out);
    for (const std::string& bad : {tooLong, std::string("a\\\\b")}) {
        EXPECT_EQ(RegCreateKeyExA(other, bad.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out,
                                  nullptr),
                  ERROR_INVALID_PARAMETER)
            << bad;
        EXPECT_EQ(RegOpenKeyExA(other, bad.c_str(), 0, KEY_READ, &out), ERROR_INVALID_PARAMETER);
    }
    const std::string longValue(16384, 'v');
    EXPECT_EQ(RegSetValueExA(other, longValue.c_str(), 0, REG_BINARY, &one, 1),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegSetValueExA(other, longValue.c_str() + 1, 0, REG_BINARY, &one, 1), ERROR_SUCCESS);
    RegCloseKey(other);
}

// Descriptors: what a created key stores, who may give an owner, and the checks on open.
struct Acl1024 {
    alignas(8) BYTE bytes[1024];
    PACL get() { return reinterpret_cast<PACL>(bytes); }
};

TEST(RegistrySecurity, CreatedKeyKeepsTheGivenDescriptorOrInheritsTheList) {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID admins = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, 32, 544, 0, 0, 0, 0, 0, 0, &admins));
    Acl1024 acl;
    ASSERT_TRUE(InitializeAcl(acl.get(), sizeof acl.bytes, ACL_REVISION));
    ASSERT_TRUE(AddAccessAllowedAce(acl.get(), ACL_REVISION, KEY_ALL_ACCESS, admins));
    SECURITY_DESCRIPTOR sd;
    ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, acl.get(), FALSE));
    ASSERT_TRUE(SetSecurityDescriptorOwner(&sd, admins, FALSE));
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), &sd, TRUE};

    // The test process owns its prefix, so it counts as an administrator.
    HKEY key = create(HKEY_LOCAL_MACHINE, kBase, nullptr, &attributes);
    HKEY child = create(key, "Inherits");
    for (HKEY h : {key, child}) {
        DWORD size = 0;
        EXPECT_EQ(RegGetKeySecurity(h, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                    nullptr, &size),
                  ERROR_INSUFFICIENT_BUFFER);
        std::vector<BYTE> stored(size);
        ASSERT_EQ(RegGetKeySecurity(h, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                    stored.data(), &size),
                  ERROR_SUCCESS);
        BOOL present = FALSE, defaulted = FALSE;
        PACL dacl = nullptr;
        ASSERT_TRUE(GetSecurityDescriptorDacl(stored.data(), &present, &dacl, &defaulted));
        ASSERT_TRUE(present && dacl != nullptr);
        EXPECT_EQ(0, std::memcmp(dacl, acl.get(), sizeof acl.bytes));
        PSID owner = nullptr;
        ASSERT_TRUE(GetSecurityDescriptorOwner(stored.data(), &owner, &defaulted));
        ASSERT_NE(owner, nullptr);
        // The given owner for the key; the caller's own SID for the inheriting child.
        EXPECT_EQ(EqualSid(owner, admins), h == key);
    }

    // Replacing only the list keeps the owner.
    Acl1024 open;
    ASSERT_TRUE(InitializeAcl(open.get(), sizeof open.bytes, ACL_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, open.get(), FALSE));
    ASSERT_TRUE(SetSecurityDescriptorOwner(&sd, nullptr, FALSE));
    EXPECT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &sd), ERROR_SUCCESS);
    HKEY reopened = nullptr;
    // An empty list grants nothing, but the owner may still read and change the descriptor.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kBase, 0, KEY_QUERY_VALUE, &reopened),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kBase, 0, READ_CONTROL | WRITE_DAC, &reopened),
              ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExA(reopened, "v", nullptr, nullptr, nullptr, nullptr),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegSetKeySecurity(reopened, OWNER_SECURITY_INFORMATION, &sd), ERROR_ACCESS_DENIED);
    for (HKEY h : {key, child, reopened}) {
        RegCloseKey(h);
    }
    FreeSid(admins);
}

TEST(RegistrySecurity, AnOwnerTheCallerIsNotIsRefused) {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID system = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 1, 18, 0, 0, 0, 0, 0, 0, 0, &system));
    SECURITY_DESCRIPTOR sd;
    ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorOwner(&sd, system, FALSE));
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), &sd, TRUE};
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kBase, 0, nullptr, 0, KEY_ALL_ACCESS, &attributes,
                              &key, nullptr),
              ERROR_INVALID_OWNER);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kBase, 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    key = create(HKEY_LOCAL_MACHINE, kBase);
    EXPECT_EQ(RegSetKeySecurity(key, OWNER_SECURITY_INFORMATION, &sd), ERROR_INVALID_OWNER);

    BYTE garbage[24] = {1, 0, 0x04, 0x80, 200};
    EXPECT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, garbage),
              ERROR_INVALID_SECURITY_DESCR);
    EXPECT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, nullptr), ERROR_INVALID_PARAMETER);
    RegCloseKey(key);
    FreeSid(system);
}

}  // namespace
