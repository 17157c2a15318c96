// Key handles live in the layer's one handle table: a handle of another kind, a closed
// one or a forged one never reaches a key, a key handle never reaches another kind, and a
// handle closed on one thread while another uses it ends cleanly.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "win32/core/handle_table.h"
#include "win32/errors.h"
#include "win32/registry.h"
#include "win32/window.h"

namespace handles = kordlls::handles;

namespace {

struct Thing : handles::Object {};

HKEY create(const char* path) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    return key;
}

TEST(RegistryHandles, AHandleOfAnotherKindIsNoKeyAndStaysOpen) {
    HKEY key = create("SOFTWARE\\HandleTest");
    for (handles::Kind kind : {handles::Kind::Window, handles::Kind::File, handles::Kind::Mutex,
                               handles::Kind::Event, handles::Kind::Thread}) {
        SCOPED_TRACE(static_cast<int>(kind));
        void* other = handles::Add(kind, std::make_shared<Thing>());
        ASSERT_NE(other, nullptr);
        const HKEY asKey = static_cast<HKEY>(other);
        const BYTE one = 1;
        EXPECT_EQ(RegSetValueExA(asKey, "v", 0, REG_BINARY, &one, 1), ERROR_INVALID_HANDLE);
        HKEY below = nullptr;
        EXPECT_EQ(RegOpenKeyExA(asKey, "", 0, KEY_READ, &below), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegCloseKey(asKey), ERROR_INVALID_HANDLE);
        // Closing it as a key left it alone.
        EXPECT_NE(handles::Find(other, handles::Mask(kind)), nullptr);
        // And the key is not found as that kind.
        EXPECT_EQ(handles::Find(key, handles::Mask(kind)), nullptr);
        handles::Remove(other, handles::Mask(kind));
    }
    handles::Kind kind{};
    ASSERT_TRUE(handles::KindOf(key, &kind));
    EXPECT_EQ(kind, handles::Kind::Key);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_FALSE(handles::KindOf(key, &kind));
}

// Windows and keys come from the same table: neither reaches the other, whichever is made
// first and however many there are.
TEST(RegistryHandles, AWindowIsNoKeyAndAKeyIsNoWindow) {
    std::vector<HWND> windows;
    std::vector<HKEY> keys;
    for (int i = 0; i < 8; ++i) {
        windows.push_back(CreateWindowExA(0, "KorAlerts", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                          nullptr, nullptr));
        ASSERT_NE(windows.back(), nullptr);
        keys.push_back(create("SOFTWARE\\HandleTest"));
    }
    const BYTE one = 1;
    for (HWND window : windows) {
        const HKEY asKey = reinterpret_cast<HKEY>(window);
        EXPECT_EQ(RegSetValueExA(asKey, "v", 0, REG_BINARY, &one, 1), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegQueryValueExA(asKey, "v", nullptr, nullptr, nullptr, nullptr),
                  ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegCloseKey(asKey), ERROR_INVALID_HANDLE);
        EXPECT_TRUE(IsWindow(window));
    }
    for (HKEY key : keys) {
        const HWND asWindow = reinterpret_cast<HWND>(key);
        EXPECT_FALSE(IsWindow(asWindow));
        SetLastError(0);
        EXPECT_FALSE(PostMessageA(asWindow, WM_USER, 0, 0));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
        EXPECT_FALSE(DestroyWindow(asWindow));
        EXPECT_EQ(RegSetValueExA(key, "v", 0, REG_BINARY, &one, 1), ERROR_SUCCESS);
        EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    }
    for (HWND window : windows) {
        EXPECT_TRUE(DestroyWindow(window));
    }
}

TEST(RegistryHandles, AClosedHandleNeverComesToMeanAnotherKey) {
    HKEY first = create("SOFTWARE\\HandleTest\\First");
    const BYTE one = 1;
    ASSERT_EQ(RegSetValueExA(first, "v", 0, REG_BINARY, &one, 1), ERROR_SUCCESS);
    ASSERT_EQ(RegCloseKey(first), ERROR_SUCCESS);
    std::set<HKEY> seen{first};
    for (int i = 0; i < 200; ++i) {
        HKEY key = create("SOFTWARE\\HandleTest\\Second");
        EXPECT_TRUE(seen.insert(key).second) << "handle given out twice";
        EXPECT_EQ(RegQueryValueExA(first, "v", nullptr, nullptr, nullptr, nullptr),
                  ERROR_INVALID_HANDLE);
        RegCloseKey(key);
    }
}

// Threads use their keys while a closer ends the handles the others publish: every call
// gives success or 6, never another key's data, and nothing is freed under a user.
TEST(RegistryHandles, AHandleClosedWhileInUseEndsCleanly) {
    constexpr int kUsers = 8;
    constexpr int kRounds = 150;
    std::vector<std::atomic<HKEY>> published(kUsers);
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::thread closer([&] {
        while (!done.load()) {
            for (auto& slot : published) {
                if (HKEY key = slot.exchange(nullptr)) {
                    const LONG rc = RegCloseKey(key);
                    if (rc != ERROR_SUCCESS && rc != ERROR_INVALID_HANDLE) {
                        ++wrong;
                    }
                }
            }
        }
    });
    std::vector<std::thread> users;
    for (int u = 0; u < kUsers; ++u) {
        users.emplace_back([&, u] {
            const std::string path = "SOFTWARE\\HandleTest\\User" + std::to_string(u);
            const DWORD mine = static_cast<DWORD>(u);
            for (int round = 0; round < kRounds; ++round) {
                HKEY key = nullptr;
                if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                    nullptr, &key, nullptr) != ERROR_SUCCESS) {
                    ++wrong;
                    continue;
                }
                published[static_cast<size_t>(u)].store(key);
                LONG rc = RegSetValueExA(key, "owner", 0, REG_DWORD,
                                         reinterpret_cast<const BYTE*>(&mine), sizeof mine);
                DWORD read = mine;
                DWORD size = sizeof read;
                if (rc == ERROR_SUCCESS) {
                    rc = RegQueryValueExA(key, "owner", nullptr, nullptr,
                                          reinterpret_cast<BYTE*>(&read), &size);
                }
                if ((rc != ERROR_SUCCESS && rc != ERROR_INVALID_HANDLE) || read != mine) {
                    ++wrong;
                }
                if (HKEY still = published[static_cast<size_t>(u)].exchange(nullptr)) {
                    RegCloseKey(still);
                }
            }
        });
    }
    for (std::thread& user : users) {
        user.join();
    }
    done.store(true);
    closer.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
