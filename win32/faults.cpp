#include "win32/faults.h"
#include "win32/faultpoints.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

namespace {
std::mutex lock;
std::map<std::string, unsigned> pending;  // guarded by lock
std::atomic<bool> anyPending{false};
}  // namespace

extern "C" void KorFailNextCalls(const char* function, unsigned count) {
    if (function == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> guard(lock);
    if (count == 0) {
        pending.erase(function);
    } else {
        pending[function] = count;
    }
    anyPending.store(!pending.empty());
}

namespace kordlls::faults {
bool ShouldFail(const char* function) {
    if (!anyPending.load(std::memory_order_relaxed)) {
        return false;
    }
    std::lock_guard<std::mutex> guard(lock);
    auto found = pending.find(function);
    if (found == pending.end()) {
        return false;
    }
    if (--found->second == 0) {
        pending.erase(found);
        anyPending.store(!pending.empty());
    }
    return true;
}
}  // namespace kordlls::faults
