#include <gtest/gtest.h>
#include <time.h>

#include "win32/faults.h"
#include "win32/tick.h"
#include "win32/window.h"

namespace {

DWORD bootMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<DWORD>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                              static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

TEST(TickCount, CountsMillisecondsSinceBootInThirtyTwoBits) {
    const DWORD before = bootMilliseconds();
    const DWORD tick = GetTickCount();
    const DWORD after = bootMilliseconds();
    // Differences in 32 bits hold across the wrap.
    EXPECT_LE(static_cast<DWORD>(tick - before), static_cast<DWORD>(after - before));
}

TEST(TickCount, AFixedTickReachesEveryCaller) {
    for (DWORD fixed : {0u, 1234u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(fixed);
        KorFixTickCount(TRUE, fixed);
        EXPECT_EQ(GetTickCount(), fixed);
        HWND window =
            CreateWindowExA(0, "Kor", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        ASSERT_TRUE(PostMessageA(window, WM_USER, 0, 0));
        MSG msg{};
        ASSERT_TRUE(PeekMessageA(&msg, window, 0, 0, PM_REMOVE));
        EXPECT_EQ(msg.time, fixed) << "messages are stamped with the tick count";
        DestroyWindow(window);
    }
    KorFixTickCount(FALSE, 0);
    const DWORD before = bootMilliseconds();
    EXPECT_LE(static_cast<DWORD>(GetTickCount() - before), 1000u) << "back to the clock";
}

TEST(TickCount, StandsStillRatherThanFallingToZeroWhenTheClockFails) {
    const DWORD last = GetTickCount();
    KorFailNextCalls("clock_gettime", 1);
    EXPECT_EQ(GetTickCount(), last);
}

}  // namespace
