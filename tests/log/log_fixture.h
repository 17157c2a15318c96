// What the queued-log tests share: the settings of an application key in the registry,
// the file's bytes, and a stand-in for the "write" system call
// that holds the writer inside its first write until the test lets it go.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/memory.h"
#include "log/CCommonLog.h"
#include "win32/core/system_calls.h"
#include "tests/support/wait_until.h"
#include "win32/debug.h"
#include "win32/errors.h"
#include "win32/faults.h"
#include "win32/file.h"
#include "win32/handleapi.h"
#include "win32/registry.h"
#include "win32/tick.h"

inline std::string SettingsPath(const std::string& applicationKey) {
    return "SOFTWARE\\Korvane\\Velmora\\" + applicationKey + "\\Logging Options";
}

struct StoredValue {
    LONG status = -1;
    DWORD type = 0;
    std::vector<BYTE> bytes;
};

inline StoredValue ReadSetting(const std::string& applicationKey, const char* name) {
    StoredValue result;
    HKEY key = nullptr;
    result.status =
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, SettingsPath(applicationKey).c_str(), 0, KEY_READ, &key);
    if (result.status != ERROR_SUCCESS) {
        return result;
    }
    DWORD size = 0;
    result.status = RegQueryValueExA(key, name, nullptr, &result.type, nullptr, &size);
    result.bytes.resize(size);
    if (result.status == ERROR_SUCCESS && size != 0) {
        result.status = RegQueryValueExA(key, name, nullptr, nullptr, result.bytes.data(), &size);
    }
    RegCloseKey(key);
    return result;
}

// Stores "Log File" (as REG_SZ) and "Logging Level" for applicationKey.
inline void WriteSettings(const std::string& applicationKey, const std::string& file, DWORD level) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, SettingsPath(applicationKey).c_str(), 0, nullptr,
                              0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(
        RegSetValueExA(key, "Log File", 0, REG_SZ, reinterpret_cast<const BYTE*>(file.c_str()),
                       static_cast<DWORD>(file.size() + 1)),
        ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(key, "Logging Level", 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&level), sizeof level),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

inline bool Exists(const std::string& path) {
    return std::ifstream(path).good();
}

inline std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

inline size_t CountOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// While it lives, the first "write" system call of the process waits inside until
// Release; it counts the lines ("\r\n") that first write carried.
class StalledFirstWrite {
public:
    StalledFirstWrite() {
        Instance() = this;
        kordlls::os::SetSystemCall("write", reinterpret_cast<void*>(&Write));
    }
    ~StalledFirstWrite() {
        Release();
        kordlls::os::SetSystemCall("write", nullptr);
        Instance() = nullptr;
    }
    StalledFirstWrite(const StalledFirstWrite&) = delete;
    StalledFirstWrite& operator=(const StalledFirstWrite&) = delete;

    // True once the first write is waiting.
    bool WaitEntered() {
        return WaitUntil([this] { return entered_.load(); });
    }
    void Release() { released_ = true; }
    size_t FirstWriteLines() const { return firstLines_.load(); }

private:
    using WriteCall = ssize_t (*)(int, const void*, size_t);

    static StalledFirstWrite*& Instance() {
        static StalledFirstWrite* instance = nullptr;
        return instance;
    }
    static ssize_t Write(int fd, const void* data, size_t size) {
        StalledFirstWrite* self = Instance();
        if (self != nullptr && !self->taken_.exchange(true)) {
            self->firstLines_ = CountOf(std::string(static_cast<const char*>(data), size), "\r\n");
            self->entered_ = true;
            WaitUntil([self] { return self->released_.load(); });
        }
        auto real = reinterpret_cast<WriteCall>(kordlls::os::DefaultSystemCall("write"));
        return real(fd, data, size);
    }

    std::atomic<bool> taken_{false};
    std::atomic<bool> entered_{false};
    std::atomic<bool> released_{false};
    std::atomic<size_t> firstLines_{0};
};

// A folder of the test's own for log files, below the test's prefix.
inline std::string LogFolder() {
    std::string folder = std::string(std::getenv("KORDLLS_PREFIX")) + "-logs";
    std::filesystem::create_directories(folder);
    return folder;
}
