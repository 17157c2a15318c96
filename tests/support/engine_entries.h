// What tests of any engine share: an entry point called directly, and the records an
// enumeration hands to its callback.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "module/engine/PRTINFO.h"
#include "win32/dynlib.h"

// An entry point called directly, without the engine client in between.
template <typename Proc>
Proc Entry(HMODULE library, const char* name) {
    FARPROC found = GetProcAddress(library, name);
    EXPECT_NE(found, nullptr) << name;
    return reinterpret_cast<Proc>(reinterpret_cast<void (*)(void)>(found));
}

// Enumeration callbacks have no context argument: records land here.
inline std::vector<PRTINFO>& EnumeratedRecords() {
    static std::vector<PRTINFO> records;
    return records;
}

inline uint16_t CollectRecord(PRTINFO* info) {
    EnumeratedRecords().push_back(*info);
    return 1;
}
