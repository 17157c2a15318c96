// How a test waits for something another thread or process does: it asks again and again
// whether it has happened. The deadline only keeps a broken run from hanging; it is far
// longer than anything waited for takes, even on a loaded machine, so reaching it means
// the awaited thing never happened.
#pragma once

#include <chrono>
#include <thread>

constexpr std::chrono::milliseconds kHangGuard{30000};

// True once holds() returns true; false when it still does not after deadline.
template <class Predicate>
bool WaitUntil(Predicate holds, std::chrono::milliseconds deadline = kHangGuard) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!holds()) {
        if (std::chrono::steady_clock::now() >= end) {
            return holds();
        }
        // Asks often enough to add no noticeable delay, rarely enough to leave the CPU to
        // the thread being waited for.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
