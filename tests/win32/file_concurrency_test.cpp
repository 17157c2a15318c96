// Share modes between threads racing to open one file: never two holders where the
// share mode admits one, and every refusal is a sharing violation.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_folder.h"
#include "win32/errors.h"
#include "win32/file.h"
#include "win32/handleapi.h"

namespace {

TEST(ShareMode, RacingWritersNeverHoldTogether) {
    TempFolder folder;
    const std::string path = (folder.path() / "contended").string();
    constexpr int kThreads = 8;
    constexpr int kTries = 300;
    std::atomic<int> holders{0};
    std::atomic<int> together{0};
    std::atomic<int> admitted{0};
    std::atomic<int> otherErrors{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kTries; ++i) {
                HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                          OPEN_ALWAYS, 0, nullptr);
                if (file == INVALID_HANDLE_VALUE) {
                    if (GetLastError() != ERROR_SHARING_VIOLATION) {
                        ++otherErrors;
                    }
                    continue;
                }
                if (++holders != 1) {
                    ++together;
                }
                ++admitted;
                DWORD written = 0;
                WriteFile(file, "x", 1, &written, nullptr);
                --holders;
                CloseHandle(file);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(together, 0);
    EXPECT_EQ(otherErrors, 0);
    EXPECT_GT(admitted, 0);
}

}  // namespace
