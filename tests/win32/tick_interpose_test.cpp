// A program that brings its own GetTickCount: the layer's own callers reach it through the
// dynamic symbol, as those of every library above the layer do.
#include <gtest/gtest.h>

#include "win32/tick.h"
#include "win32/window.h"

extern "C" DWORD GetTickCount(void) {
    return 0x12345678u;
}

namespace {

TEST(TickCount, AProgramsOwnDefinitionServesTheLibrary) {
    HWND window =
        CreateWindowExA(0, "Kor", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_TRUE(PostMessageA(window, WM_USER, 0, 0));
    MSG msg{};
    ASSERT_TRUE(PeekMessageA(&msg, window, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.time, 0x12345678u);
    DestroyWindow(window);
}

}  // namespace
