#include "win32/tick.h"

#include <atomic>

#include "win32/core/system_calls.h"

namespace {

// Bit 32 says the tick is fixed, the low 32 bits hold it: one word, so a reader never sees
// the flag of one setting with the tick of another.
constexpr uint64_t kFixed = uint64_t{1} << 32;
std::atomic<uint64_t> fixedTick{0};

// clock_gettime cannot fail for this clock on a kernel that runs us; should it all the
// same, the count stands still rather than jumping to 0.
std::atomic<DWORD> lastTick{0};

}  // namespace

// Neither function can fail or allocate: they need no guard.
extern "C" DWORD GetTickCount(void) {
    const uint64_t fixed = fixedTick.load(std::memory_order_relaxed);
    if (fixed & kFixed) {
        return static_cast<DWORD>(fixed);
    }
    timespec now{};
    if (kordlls::os::ClockGetTime(CLOCK_BOOTTIME, &now) != 0) {
        return lastTick.load(std::memory_order_relaxed);
    }
    const auto tick = static_cast<DWORD>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                                         static_cast<uint64_t>(now.tv_nsec) / 1000000u);
    if (lastTick.load(std::memory_order_relaxed) != tick) {  // a store per tick, not per call
        lastTick.store(tick, std::memory_order_relaxed);
    }
    return tick;
}

extern "C" void KorFixTickCount(BOOL fixed, DWORD tick) {
    fixedTick.store(fixed ? kFixed | tick : 0, std::memory_order_relaxed);
}
