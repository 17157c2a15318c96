#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/support/thread_asleep.h"
#include "tests/support/wait_until.h"
#include "win32/errors.h"
#include "win32/window.h"

namespace {

HWND makeWindow() {
    return CreateWindowExA(0, "KorAlerts", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                           nullptr);
}

const HWND threadMessages = reinterpret_cast<HWND>(static_cast<INT_PTR>(-1));

TEST(MessageWindow, OnlyMessageOnlyWindowsCanBeMade) {
    SetLastError(0);
    EXPECT_EQ(
        CreateWindowExA(0, "KorAlerts", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr),
        nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    HWND first = makeWindow();
    HWND second = makeWindow();
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, second);
    EXPECT_TRUE(IsWindow(first));
    EXPECT_FALSE(IsWindow(nullptr));
}

TEST(MessageWindow, PeekReadsInOrderAndHonoursTheFilters) {
    HWND a = makeWindow();
    HWND b = makeWindow();
    ASSERT_TRUE(PostMessageA(a, WM_USER + 1, 11, -1));
    ASSERT_TRUE(PostMessageA(b, WM_USER + 2, 22, 0));
    ASSERT_TRUE(PostMessageA(nullptr, WM_APP, 33, 0));
    ASSERT_TRUE(PostMessageA(a, WM_USER + 3, 44, 0));

    MSG msg{};
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.hwnd, a);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 1));
    EXPECT_EQ(msg.wParam, 11u);
    EXPECT_EQ(msg.lParam, -1);

    ASSERT_TRUE(PeekMessageA(&msg, b, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 22u) << "window filter";
    ASSERT_TRUE(PeekMessageA(&msg, threadMessages, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, nullptr);
    EXPECT_EQ(msg.wParam, 33u) << "messages posted to no window";
    ASSERT_TRUE(PeekMessageA(&msg, a, WM_USER + 3, WM_USER + 9, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 44u) << "range filter passes over the earlier message";
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 11u);
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) << "the queue is empty";
}

TEST(MessageWindow, QuitPassesEveryFilterAndEndsGetMessage) {
    HWND window = makeWindow();
    PostQuitMessage(7);
    MSG msg{};
    ASSERT_TRUE(PeekMessageA(&msg, window, WM_USER, WM_USER, PM_NOREMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(GetMessageA(&msg, window, WM_USER, WM_USER), 0);
    EXPECT_EQ(msg.wParam, 7u);
}

TEST(MessageWindow, GetMessageWaitsForAPostFromAnotherThread) {
    HWND window = makeWindow();
    const pid_t reader = ThisThreadId();
    std::thread engine([window, reader] {
        // Posted once GetMessageA sleeps, so that the post is what wakes it.
        EXPECT_TRUE(WaitUntil([reader] { return ThreadAsleep(reader); }));
        PostMessageA(window, WM_USER + 5, 1, 2);
    });
    MSG msg{};
    EXPECT_EQ(GetMessageA(&msg, window, 0, 0), 1);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 5));
    EXPECT_EQ(msg.lParam, 2);
    engine.join();
}

TEST(MessageWindow, KeepsEachPostersOrderUnderConcurrentPosts) {
    HWND window = makeWindow();
    constexpr int kPosters = 4;
    constexpr int kEach = 2000;
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([window, p] {
            for (int i = 0; i < kEach; ++i) {
                PostMessageA(window, WM_USER + static_cast<UINT>(p), static_cast<WPARAM>(i), 0);
            }
        });
    }
    std::vector<WPARAM> next(kPosters, 0);
    MSG msg{};
    for (int received = 0; received < kPosters * kEach; ++received) {
        ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), 1);
        UINT poster = msg.message - WM_USER;
        ASSERT_LT(poster, static_cast<UINT>(kPosters));
        ASSERT_EQ(msg.wParam, next[poster]++) << "poster " << poster;
    }
    for (std::thread& poster : posters) {
        poster.join();
    }
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST(MessageWindow, DestroyDropsQueuedMessagesAndStaleHandlesFail) {
    HWND doomed = makeWindow();
    HWND kept = makeWindow();
    PostMessageA(doomed, WM_USER, 1, 0);
    PostMessageA(kept, WM_USER, 2, 0);
    ASSERT_TRUE(DestroyWindow(doomed));
    EXPECT_FALSE(IsWindow(doomed));
    MSG msg{};
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 2u);
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));

    SetLastError(0);
    EXPECT_FALSE(PostMessageA(doomed, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_FALSE(DestroyWindow(doomed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_EQ(GetMessageA(&msg, doomed, 0, 0), -1);
    EXPECT_FALSE(PeekMessageA(&msg, doomed, 0, 0, PM_REMOVE));
}

TEST(MessageWindow, BelongsToTheThreadThatMadeIt) {
    HWND mine = makeWindow();
    HWND theirs = nullptr;
    BOOL destroyedMine = TRUE;
    DWORD refusal = 0;
    std::thread other([&] {
        theirs = makeWindow();
        destroyedMine = DestroyWindow(mine);
        refusal = GetLastError();
        PostMessageA(mine, WM_USER, 9, 0);
    });
    other.join();
    EXPECT_FALSE(destroyedMine);
    EXPECT_EQ(refusal, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(IsWindow(theirs)) << "a thread that ends takes its windows with it";
    MSG msg{};
    ASSERT_TRUE(PeekMessageA(&msg, mine, 0, 0, PM_REMOVE)) << "posted from the other thread";
    EXPECT_EQ(msg.wParam, 9u);
}

}  // namespace
