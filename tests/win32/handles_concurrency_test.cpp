// Eight threads open, use and close handles of every kind in shared slots while the others
// close them under their feet: a use gives success or an invalid-handle code, a close of a
// handle taken out of its slot always succeeds, and nothing reaches another object.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "win32/errors.h"
#include "win32/file.h"
#include "win32/handleapi.h"
#include "win32/registry.h"
#include "win32/sync.h"
#include "win32/thread.h"
#include "win32/window.h"

namespace {

constexpr int kThreads = 8;
constexpr int kSteps = 4000;
constexpr size_t kSlots = 8;

enum Kind { kKey, kFile, kMutex, kEvent, kThread, kKinds };

DWORD quick(LPVOID) {
    return 3;
}

struct Shared {
    std::array<std::array<std::atomic<void*>, kSlots>, kKinds> slots{};
    // Each thread's windows, used by all and destroyed by their maker only.
    std::array<std::array<std::atomic<HWND>, kSlots>, kThreads> windows{};
    std::atomic<int> unexpected{0};
    std::atomic<int> uses{0};
};

void* open(Kind kind, int thread, int step) {
    switch (kind) {
        case kKey: {
            HKEY key = nullptr;
            const std::string path = "Software\\KorConcurrency\\" + std::to_string(thread) + "-" +
                                     std::to_string(step % 4);
            RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr);
            return key;
        }
        case kFile: {
            const std::string path = "C:\\concurrency-" + std::to_string(step % 4) + ".txt";
            HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            return file == INVALID_HANDLE_VALUE ? nullptr : file;
        }
        case kMutex:
            return CreateMutexA(nullptr, step % 2, nullptr);
        case kEvent:
            return CreateEventA(nullptr, step % 2, FALSE, nullptr);
        case kThread:
            return CreateThread(nullptr, 0, quick, nullptr, 0, nullptr);
        default:
            return nullptr;
    }
}

bool close(Kind kind, void* handle) {
    return kind == kKey ? RegCloseKey(static_cast<HKEY>(handle)) == ERROR_SUCCESS
                        : CloseHandle(handle) != FALSE;
}

// True when the use gave success or said the handle is gone.
bool use(Kind kind, void* handle) {
    const DWORD gone = ERROR_INVALID_HANDLE;
    switch (kind) {
        case kKey: {
            const DWORD data = 1;
            const LONG result = RegSetValueExA(static_cast<HKEY>(handle), "n", 0, REG_DWORD,
                                               reinterpret_cast<const BYTE*>(&data), sizeof data);
            return result == ERROR_SUCCESS || static_cast<DWORD>(result) == gone;
        }
        case kFile: {
            DWORD written = 0;
            return WriteFile(handle, "kor\n", 4, &written, nullptr) ? written == 4
                                                                    : GetLastError() == gone;
        }
        case kMutex: {
            const DWORD waited = WaitForSingleObject(handle, 0);
            if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
                return ReleaseMutex(handle) || GetLastError() == gone;
            }
            return waited == WAIT_TIMEOUT || GetLastError() == gone;
        }
        case kEvent: {
            if (!SetEvent(handle) && GetLastError() != gone) {
                return false;
            }
            const DWORD waited = WaitForSingleObject(handle, 0);
            return waited == WAIT_OBJECT_0 || waited == WAIT_TIMEOUT || GetLastError() == gone;
        }
        case kThread: {
            DWORD code = 0;
            if (!GetExitCodeThread(handle, &code)) {
                return GetLastError() == gone;
            }
            return code == STILL_ACTIVE || code == 3;
        }
        default:
            return false;
    }
}

void work(Shared& shared, int me) {
    std::mt19937 random(static_cast<unsigned>(me) * 7919u + 1);
    auto& mine = shared.windows[static_cast<size_t>(me)];
    for (int step = 0; step < kSteps; ++step) {
        const auto kind = static_cast<Kind>(random() % kKinds);
        auto& slot = shared.slots[kind][random() % kSlots];
        switch (random() % 4) {
            case 0: {
                void* opened = open(kind, me, step);
                if (opened == nullptr) {
                    ++shared.unexpected;
                }
                if (void* old = slot.exchange(opened)) {
                    if (!close(kind, old)) {
                        ++shared.unexpected;
                    }
                }
                break;
            }
            case 1:
                if (void* old = slot.exchange(nullptr)) {
                    if (!close(kind, old)) {
                        ++shared.unexpected;
                    }
                }
                break;
            default:
                if (void* handle = slot.load()) {
                    ++shared.uses;
                    if (!use(kind, handle)) {
                        ++shared.unexpected;
                    }
                }
        }
        // Windows: made and destroyed here, posted to from everywhere.
        auto& window = mine[random() % kSlots];
        if (HWND old = window.exchange(CreateWindowExA(0, "K", "", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                                       nullptr, nullptr, nullptr))) {
            if (!DestroyWindow(old)) {
                ++shared.unexpected;
            }
        }
        HWND other = shared.windows[random() % kThreads][random() % kSlots].load();
        if (other != nullptr && !PostMessageA(other, WM_USER, 0, 0) &&
            GetLastError() != ERROR_INVALID_WINDOW_HANDLE) {
            ++shared.unexpected;
        }
        MSG msg{};
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
    }
    for (auto& window : mine) {
        if (HWND old = window.exchange(nullptr)) {
            DestroyWindow(old);
        }
    }
}

TEST(HandleTableConcurrency, EveryKindOpenedUsedAndClosedFromEightThreads) {
    Shared shared;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back(work, std::ref(shared), i);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int kind = 0; kind < kKinds; ++kind) {
        for (auto& slot : shared.slots[static_cast<size_t>(kind)]) {
            if (void* left = slot.exchange(nullptr)) {
                EXPECT_TRUE(close(static_cast<Kind>(kind), left));
            }
        }
    }
    EXPECT_EQ(shared.unexpected.load(), 0);
    EXPECT_GT(shared.uses.load(), kThreads * kSteps / 8) << "the threads did meet";
}

}  // namespace
