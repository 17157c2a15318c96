#include "win32/faults.h"

#include <atomic>
#include <cerrno>
#include <map>
#include <string>

#include "win32/core/checked_mutex.h"
#include "win32/core/entry_guard.h"
#include "win32/core/entry_points.inc"
#include "win32/core/fault_points.h"

namespace {

struct Pending {
    unsigned after = 0;  // calls still to succeed before the failures
    unsigned count = 0;  // calls to fail
    int error = EIO;
};

kordlls::CheckedMutex lock;
std::map<std::string, Pending> pending GUARDED_BY(lock);
std::atomic<bool> anyPending{false};

}  // namespace

namespace unguarded {

void KorFailCalls(const char* function, unsigned after, unsigned count, int error) {
    if (function == nullptr) {
        return;
    }
    kordlls::MutexLock guard(lock);
    if (count == 0) {
        pending.erase(function);
    } else {
        pending[function] = Pending{after, count, error};
    }
    anyPending.store(!pending.empty());
}

void KorFailNextCalls(const char* function, unsigned count) {
    KorFailCalls(function, 0, count, EIO);
}

}  // namespace unguarded

namespace kordlls::faults {
bool ShouldFail(const char* function, int* error) {
    if (!anyPending.load(std::memory_order_relaxed)) {
        return false;
    }
    kordlls::MutexLock guard(lock);
    auto found = pending.find(function);
    if (found == pending.end()) {
        return false;
    }
    if (found->second.after > 0) {
        --found->second.after;
        return false;
    }
    *error = found->second.error;
    if (--found->second.count == 0) {
        pending.erase(found);
        anyPending.store(!pending.empty());
    }
    return true;
}

bool ShouldFail(const char* function) {
    int ignored = 0;
    return ShouldFail(function, &ignored);
}
}  // namespace kordlls::faults

// The exported entry points: this file's part of entry_points.inc.
KORDLLS_FAULT_ENTRIES(KORDLLS_GUARDED_ENTRY)
