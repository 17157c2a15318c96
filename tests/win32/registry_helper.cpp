// A second process for the registry tests: it writes, reads or opens keys of the prefix
// in $KORDLLS_PREFIX and says on stdout what happened, one line per step.
//
//   registry_helper write PATH NAME FIRST COUNT   values NAME<i> = i, i from FIRST; COUNT 0
//                                                 writes until killed; prints i once acknowledged
//   registry_helper same PATH NAME TAG COUNT      the one value NAME, COUNT times TAG*1000000+i
//   registry_helper read PATH NAME                prints the DWORD value, or "error <code>"
//   registry_helper open PATH                     prints the result of opening for all access
//   registry_helper change PATH OP NAME           OP: setvalue (REG_BINARY, "NAME elsewhere"),
//                                                 deletevalue, createkey or deletekey NAME;
//                                                 prints the result
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "win32/registry.h"

namespace {

HKEY createKey(const char* path) {
    HKEY key = nullptr;
    const LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS,
                                    nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) {
        std::printf("error %d\n", rc);
        std::exit(1);
    }
    return key;
}

int writeValues(const char* path, const char* name, DWORD first, DWORD count) {
    HKEY key = createKey(path);
    for (DWORD i = first; count == 0 || i < first + count; ++i) {
        const std::string valueName = name + std::to_string(i);
        // Sizes vary, so that pages split and the log grows in uneven steps.
        std::string data(sizeof(DWORD) + i % 300, static_cast<char>('a' + i % 26));
        std::memcpy(data.data(), &i, sizeof i);
        const LONG rc = RegSetValueExA(key, valueName.c_str(), 0, REG_BINARY,
                                       reinterpret_cast<const BYTE*>(data.data()),
                                       static_cast<DWORD>(data.size()));
        if (rc != ERROR_SUCCESS) {
            std::printf("error %d\n", rc);
            return 1;
        }
        std::printf("%u\n", i);
        std::fflush(stdout);
    }
    RegCloseKey(key);
    return 0;
}

int writeSame(const char* path, const char* name, DWORD tag, DWORD count) {
    HKEY key = createKey(path);
    for (DWORD i = 0; i < count; ++i) {
        const DWORD value = tag * 1000000 + i;
        const LONG rc = RegSetValueExA(key, name, 0, REG_DWORD,
                                       reinterpret_cast<const BYTE*>(&value), sizeof value);
        if (rc != ERROR_SUCCESS) {
            std::printf("error %d\n", rc);
            return 1;
        }
    }
    std::printf("done\n");
    RegCloseKey(key);
    return 0;
}

int readValue(const char* path, const char* name) {
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key);
    DWORD value = 0;
    DWORD size = sizeof value;
    if (rc == ERROR_SUCCESS) {
        rc = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    }
    if (rc != ERROR_SUCCESS) {
        std::printf("error %d\n", rc);
        return 1;
    }
    std::printf("%u\n", value);
    return 0;
}

int openKey(const char* path) {
    HKEY key = nullptr;
    const LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_ALL_ACCESS, &key);
    std::printf("%d\n", rc);
    return 0;
}

// For a store this user may only read: the open of path for reading, then a create of a
// key below it.
int readOnly(const char* path) {
    HKEY key = nullptr;
    const LONG opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key);
    RegCloseKey(key);
    HKEY made = nullptr;
    const LONG created = RegCreateKeyExA(HKEY_LOCAL_MACHINE, (std::string(path) + "\\New").c_str(),
                                         0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &made, nullptr);
    RegCloseKey(made);
    std::printf("%d %d\n", opened, created);
    return 0;
}

int change(const char* path, const std::string& op, const char* name) {
    HKEY key = createKey(path);
    LONG rc = ERROR_INVALID_PARAMETER;
    if (op == "setvalue") {
        const std::string data = std::string(name) + " elsewhere";
        rc = RegSetValueExA(key, name, 0, REG_BINARY, reinterpret_cast<const BYTE*>(data.data()),
                            static_cast<DWORD>(data.size()));
    } else if (op == "deletevalue") {
        rc = RegDeleteValueA(key, name);
    } else if (op == "createkey") {
        HKEY made = nullptr;
        rc = RegCreateKeyExA(key, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &made, nullptr);
        RegCloseKey(made);
    } else if (op == "deletekey") {
        rc = RegDeleteKeyA(key, name);
    }
    RegCloseKey(key);
    std::printf("%d\n", rc);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "write" && argc == 6) {
        return writeValues(argv[2], argv[3], std::strtoul(argv[4], nullptr, 10),
                           std::strtoul(argv[5], nullptr, 10));
    }
    if (mode == "same" && argc == 6) {
        return writeSame(argv[2], argv[3], std::strtoul(argv[4], nullptr, 10),
                         std::strtoul(argv[5], nullptr, 10));
    }
    if (mode == "read" && argc == 4) {
        return readValue(argv[2], argv[3]);
    }
    if (mode == "open" && argc == 3) {
        return openKey(argv[2]);
    }
    if (mode == "readonly" && argc == 3) {
        return readOnly(argv[2]);
    }
    if (mode == "change" && argc == 5) {
        return change(argv[2], argv[3], argv[4]);
    }
    std::fprintf(stderr, "usage: registry_helper write|same|read|open|readonly|change ...\n");
    return 2;
}
