// Spooler ports in the test's registry, in the layout Windows keeps them:
// HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\Print\Monitors\<monitor>\Ports\<port>.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "win32/registry.h"
#include "win32/security.h"

inline const std::string kSpoolerMonitors = "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\";

// Creates path below HKEY_LOCAL_MACHINE, with a "Description" when text is not null and
// the descriptor of attributes for every key the call makes.
inline void SetSpoolerKey(const std::string& path, const char* text,
                          const SECURITY_ATTRIBUTES* attributes = nullptr) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              attributes, &key, nullptr),
              ERROR_SUCCESS);
    if (text != nullptr) {
        ASSERT_EQ(RegSetValueExA(key, "Description", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                                 static_cast<DWORD>(std::strlen(text) + 1)),
                  ERROR_SUCCESS);
    }
    RegCloseKey(key);
}

// A port of monitor, with a description of its own unless description is null.
inline void AddSpoolerPort(const std::string& monitor, const std::string& port,
                           const char* description) {
    SetSpoolerKey(kSpoolerMonitors + monitor + "\\Ports\\" + port, description);
}

// A port whose key, and every key the call makes on its way, nobody may read (an empty
// access list).
inline void AddUnreadableSpoolerPort(const std::string& monitor, const std::string& port) {
    SECURITY_DESCRIPTOR descriptor;
    ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
    alignas(8) BYTE aclBytes[64];
    PACL acl = reinterpret_cast<PACL>(aclBytes);
    ASSERT_TRUE(InitializeAcl(acl, sizeof aclBytes, ACL_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE));
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
    SetSpoolerKey(kSpoolerMonitors + monitor + "\\Ports\\" + port, nullptr, &attributes);
}
