#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "win32/wsprintf.h"

namespace {

TEST(wsprintfA, PrintsTheTickPrefixWithWindowsWidths) {
    char buffer[KORDLLS_WSPRINTF_LIMIT];
    struct Case {
        int32_t tick;
        const char* expected;
    };
    for (const Case& c :
         {Case{0, "[       0] "}, Case{12345, "[   12345] "}, Case{-1, "[      -1] "},
          Case{INT32_MIN, "[-2147483648] "}, Case{123456789, "[123456789] "}}) {
        int stored = wsprintfA(buffer, "[%8ld] ", c.tick);
        EXPECT_STREQ(buffer, c.expected);
        EXPECT_EQ(stored, static_cast<int>(std::strlen(c.expected)));
    }
}

TEST(wsprintfA, StopsAtItsLimit) {
    char buffer[KORDLLS_WSPRINTF_LIMIT + 64];
    std::memset(buffer, 'x', sizeof buffer);
    std::string big(3000, 'a');
    int stored = wsprintfA(buffer, "%s", big.c_str());
    EXPECT_EQ(stored, KORDLLS_WSPRINTF_LIMIT - 1);
    EXPECT_EQ(buffer[KORDLLS_WSPRINTF_LIMIT - 1], '\0');
    EXPECT_EQ(buffer[KORDLLS_WSPRINTF_LIMIT], 'x') << "nothing written past the limit";
}

TEST(wsprintfA, NeverHonoursPercentN) {
    char buffer[64];
    int target = 5;
    wsprintfA(buffer, "a%nb", &target);
    EXPECT_STREQ(buffer, "a%nb");
    EXPECT_EQ(target, 5);
}

TEST(wsprintfA, PrintsAPointerAsWindowsDoes) {
    char buffer[64];
    const void* pointer = reinterpret_cast<const void*>(uintptr_t{0x1234abcd});
    struct Case {
        const char* format;
        const char* expected;
    };
    for (const Case& c : {Case{"%p", "000000001234ABCD"}, Case{"[%20p]", "[    000000001234ABCD]"},
                          Case{"[%-18p]", "[000000001234ABCD  ]"}}) {
        wsprintfA(buffer, c.format, pointer);
        EXPECT_STREQ(buffer, c.expected) << c.format;
    }
    wsprintfA(buffer, "%p", static_cast<const void*>(nullptr));
    EXPECT_STREQ(buffer, "0000000000000000");
}

}  // namespace
