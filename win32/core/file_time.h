// FILETIME counts 100 ns steps since 1601-01-01; the system's clocks count from 1970.
#pragma once

#include <time.h>

#include <cstdint>

namespace kordlls {

constexpr int64_t kUnixEpochInFiletime = 116444736000000000LL;

// The FILETIME ticks of a time of the system's clocks.
constexpr int64_t FileTimeTicks(const timespec& time) {
    return kUnixEpochInFiletime + static_cast<int64_t>(time.tv_sec) * 10000000 + time.tv_nsec / 100;
}

}  // namespace kordlls
