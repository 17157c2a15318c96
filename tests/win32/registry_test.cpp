#include <gtest/gtest.h>

#include <sys/stat.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "win32/errors.h"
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

// The code of a BOOL function as a registry function gives it.
LONG codeOf(BOOL ok) {
    return ok ? ERROR_SUCCESS : static_cast<LONG>(GetLastError());
}

bool keyExists(HKEY parent, const char* path) {
    HKEY key = nullptr;
    const LONG rc = RegOpenKeyExA(parent, path, 0, KEY_READ, &key);
    EXPECT_TRUE(rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) << rc;
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

// The descriptor bytes of a key, for the parts asked for.
std::vector<BYTE> keySecurity(HKEY key, SECURITY_INFORMATION what) {
    DWORD size = 0;
    EXPECT_EQ(RegGetKeySecurity(key, what, nullptr, &size), ERROR_INSUFFICIENT_BUFFER);
    std::vector<BYTE> bytes(size);
    EXPECT_EQ(RegGetKeySecurity(key, what, bytes.data(), &size), ERROR_SUCCESS);
    return bytes;
}

struct Behaviour {
    const char* what;
    std::function<LONG()> call;
    LONG expected;
};

TEST(Registry, WindowsBehaviours) {
    RegCloseKey(create(HKEY_LOCAL_MACHINE, "SOFTWARE\\RegistryTest\\Parent\\Child"));
    SECURITY_DESCRIPTOR absolute;
    ASSERT_TRUE(InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION));
    const Behaviour behaviours[] = {
        {"an empty path deletes the key of the handle when it has no subkeys",
         [] {
             HKEY leaf = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\RegistryTest\\Leaf");
             const LONG rc = RegDeleteKeyA(leaf, "");
             EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\RegistryTest\\Leaf"));
             const BYTE one = 1;
             EXPECT_EQ(RegSetValueExA(leaf, "v", 0, REG_BINARY, &one, 1), ERROR_KEY_DELETED);
             EXPECT_EQ(RegCloseKey(leaf), ERROR_SUCCESS);
             return rc;
         },
         ERROR_SUCCESS},
        {"an empty path keeps a key that has subkeys",
         [] {
             HKEY parent = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\RegistryTest\\Parent");
             const LONG rc = RegDeleteKeyA(parent, "");
             RegCloseKey(parent);
             EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\RegistryTest\\Parent\\Child"));
             return rc;
         },
         ERROR_ACCESS_DENIED},
        {"an empty path needs a handle opened with DELETE",
         [] {
             HKEY reader = nullptr;
             EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\RegistryTest\\Parent\\Child", 0,
                                     KEY_READ, &reader),
                       ERROR_SUCCESS);
             const LONG rc = RegDeleteKeyA(reader, "");
             RegCloseKey(reader);
             EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\RegistryTest\\Parent\\Child"));
             return rc;
         },
         ERROR_ACCESS_DENIED},
        {"a root is never deleted", [] { return RegDeleteKeyA(HKEY_USERS, ""); },
         ERROR_ACCESS_DENIED},
        {"open of a path that starts with a backslash",
         [] {
             HKEY key = nullptr;
             return RegOpenKeyExA(HKEY_LOCAL_MACHINE, "\\SOFTWARE", 0, KEY_READ, &key);
         },
         ERROR_BAD_PATHNAME},
        {"create of a path that starts with a backslash",
         [] {
             HKEY key = nullptr;
             return RegCreateKeyExA(HKEY_LOCAL_MACHINE, "\\SOFTWARE\\RegistryTest", 0, nullptr, 0,
                                    KEY_ALL_ACCESS, nullptr, &key, nullptr);
         },
         ERROR_BAD_PATHNAME},
        {"delete of a path that starts with a backslash",
         [] {
             return RegDeleteKeyA(HKEY_LOCAL_MACHINE, "\\SOFTWARE\\RegistryTest\\Parent\\Child");
         },
         ERROR_BAD_PATHNAME},
        {"MakeSelfRelativeSD gives the size needed when the buffer is too small",
         [&absolute] {
             BYTE small[8];
             DWORD size = sizeof small;
             const LONG rc = codeOf(MakeSelfRelativeSD(&absolute, small, &size));
             EXPECT_EQ(size, 20u);  // the header alone: the descriptor has no parts
             return rc;
         },
         ERROR_INSUFFICIENT_BUFFER},
        {"MakeSelfRelativeSD leaves the size alone when the descriptor fits",
         [&absolute] {
             alignas(8) BYTE relative[64];
             DWORD size = sizeof relative;
             const LONG rc = codeOf(MakeSelfRelativeSD(&absolute, relative, &size));
             EXPECT_EQ(size, sizeof relative);
             EXPECT_EQ(GetSecurityDescriptorLength(relative), 20u);
             return rc;
         },
         ERROR_SUCCESS},
        {"MakeSelfRelativeSD refuses a descriptor that is already self-relative",
         [&absolute] {
             alignas(8) BYTE relative[64];
             DWORD size = sizeof relative;
             EXPECT_TRUE(MakeSelfRelativeSD(&absolute, relative, &size));
             alignas(8) BYTE again[64];
             size = sizeof again;
             const LONG rc = codeOf(MakeSelfRelativeSD(relative, again, &size));
             EXPECT_EQ(size, sizeof again);
             return rc;
         },
         ERROR_BAD_DESCRIPTOR_FORMAT},
    };
    for (const Behaviour& behaviour : behaviours) {
        SCOPED_TRACE(behaviour.what);
        EXPECT_EQ(behaviour.call(), behaviour.expected);
    }
}

TEST(RegistrySecurity, AKeyWhoseDescriptorNamesNoGroupGetsTheCreatorsPrimaryGroup) {
    SID_IDENTIFIER_AUTHORITY unix = {{0, 0, 0, 0, 0, 22}};
    PSID primary = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&unix, 2, 2, static_cast<DWORD>(getegid()), 0, 0, 0, 0, 0,
                                         0, &primary));
    PSID user = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&unix, 2, 1, static_cast<DWORD>(geteuid()), 0, 0, 0, 0, 0,
                                         0, &user));
    SECURITY_DESCRIPTOR ownerOnly;
    ASSERT_TRUE(InitializeSecurityDescriptor(&ownerOnly, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorOwner(&ownerOnly, user, FALSE));
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), &ownerOnly, FALSE};
    // Given a descriptor without a group, and given none at all.
    for (SECURITY_ATTRIBUTES* given : {&attributes, static_cast<SECURITY_ATTRIBUTES*>(nullptr)}) {
        SCOPED_TRACE(given == nullptr ? "no descriptor" : "a descriptor without a group");
        HKEY key = create(HKEY_LOCAL_MACHINE, given == nullptr ? "SOFTWARE\\Plain" : kBase, nullptr,
                          given);
        std::vector<BYTE> bytes = keySecurity(key, GROUP_SECURITY_INFORMATION);
        PSID group = nullptr;
        BOOL defaulted = TRUE;
        ASSERT_TRUE(GetSecurityDescriptorGroup(bytes.data(), &group, &defaulted));
        ASSERT_NE(group, nullptr);
        EXPECT_TRUE(EqualSid(group, primary));
        EXPECT_FALSE(defaulted);
        RegCloseKey(key);
    }
    FreeSid(user);
    FreeSid(primary);
}

// A module key made first with a restrictive descriptor must not give that descriptor to
// the standard key above it, or other programs could no longer create beside it.
TEST(RegistrySecurity, StandardKeysStayOpenToEveryProgram) {
    const char* const standard[] = {"SOFTWARE",
                                    "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors"};
    const std::vector<BYTE> rootList = keySecurity(HKEY_LOCAL_MACHINE, DACL_SECURITY_INFORMATION);
    for (const char* path : standard) {
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key), ERROR_SUCCESS)
            << path;
        EXPECT_EQ(keySecurity(key, DACL_SECURITY_INFORMATION), rootList) << path;
        RegCloseKey(key);
    }

    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID system = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 1, 18, 0, 0, 0, 0, 0, 0, 0, &system));
    Acl1024 acl;
    ASSERT_TRUE(InitializeAcl(acl.get(), sizeof acl.bytes, ACL_REVISION));
    ASSERT_TRUE(AddAccessAllowedAce(acl.get(), ACL_REVISION, KEY_ALL_ACCESS, system));
    SECURITY_DESCRIPTOR restrictive;
    ASSERT_TRUE(InitializeSecurityDescriptor(&restrictive, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&restrictive, TRUE, acl.get(), FALSE));
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), &restrictive, FALSE};
    RegCloseKey(create(HKEY_CURRENT_USER, "Software\\Vendor\\Module", nullptr, &attributes));

    HKEY software = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, READ_CONTROL, &software),
              ERROR_SUCCESS);
    EXPECT_EQ(keySecurity(software, DACL_SECURITY_INFORMATION), rootList);
    RegCloseKey(software);
    HKEY other = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Other", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &other, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(other);
    // The module's own levels keep what they were made with.
    HKEY vendor = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Vendor", 0, KEY_CREATE_SUB_KEY, &vendor),
              ERROR_ACCESS_DENIED);
    FreeSid(system);
}

TEST(Registry, CallsLeaveTheLastErrorAlone) {
    HKEY key = create(HKEY_LOCAL_MACHINE, kBase);
    const BYTE data[] = {1, 2, 3, 4};
    ASSERT_EQ(RegSetValueExA(key, "v", 0, REG_BINARY, data, sizeof data), ERROR_SUCCESS);
    HKEY closed = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Closed");
    RegCloseKey(closed);
    const Behaviour calls[] = {
        {"a closed handle", [&] { return RegSetValueExA(closed, "v", 0, REG_BINARY, data, 1); },
         ERROR_INVALID_HANDLE},
        {"a missing value",
         [&] { return RegQueryValueExA(key, "absent", nullptr, nullptr, nullptr, nullptr); },
         ERROR_FILE_NOT_FOUND},
        {"too small a buffer",
         [&] {
             BYTE small[2];
             DWORD size = sizeof small;
             return RegQueryValueExA(key, "v", nullptr, nullptr, small, &size);
         },
         ERROR_MORE_DATA},
        {"a bad path",
         [&] {
             HKEY out = nullptr;
             return RegOpenKeyExA(key, "a\\\\b", 0, KEY_READ, &out);
         },
         ERROR_INVALID_PARAMETER},
        {"past the last subkey",
         [&] {
             char name[8];
             return RegEnumKeyA(key, 0, name, sizeof name);
         },
         ERROR_NO_MORE_ITEMS},
        {"a call that succeeds", [&] { return RegDeleteValueA(key, "v"); }, ERROR_SUCCESS},
    };
    for (const Behaviour& call : calls) {
        SCOPED_TRACE(call.what);
        SetLastError(0xBEEF);
        EXPECT_EQ(call.call(), call.expected);
        EXPECT_EQ(GetLastError(), 0xBEEFu);
    }
    RegCloseKey(key);
}

}  // namespace
