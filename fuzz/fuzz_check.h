// A property a fuzz target checks: a violation stops the run as a crash, which libFuzzer
// reports with the input that caused it.
#pragma once

inline void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}
