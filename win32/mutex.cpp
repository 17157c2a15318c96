#include "win32/mutex.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "win32/sync.h"
#include "win32/thread.h"

namespace kordlls::sync {
namespace {

using Held = std::vector<std::shared_ptr<handles::Object>>;

void abandon(Held& held) {
    Held ending;
    ending.swap(held);
    for (auto& each : ending) {
        static_cast<Mutex*>(each.get())->Abandon();
    }
}

// The mutexes the calling thread owns, each with a reference that keeps it alive.
struct OwnedMutexes {
    Held held;
    ~OwnedMutexes() { abandon(held); }
};

OwnedMutexes& owned() {
    thread_local OwnedMutexes mine;
    return mine;
}

}  // namespace

DWORD Mutex::Wait(DWORD milliseconds, std::shared_ptr<handles::Object>& self) {
    const DWORD me = GetCurrentThreadId();
    if (owner_.load(std::memory_order_relaxed) == me) {
        ++recursion_;
        return WAIT_OBJECT_0;
    }
    const auto take = [this, me] {
        DWORD free = 0;
        return owner_.compare_exchange_strong(free, me, std::memory_order_seq_cst);
    };
    if (take()) {
        return acquired(self);
    }
    if (milliseconds == 0) {
        return WAIT_TIMEOUT;
    }
    std::unique_lock<std::mutex> guard(lock_);
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    const bool taken = WaitFor(freed_, guard, milliseconds, take);
    sleepers_.fetch_sub(1, std::memory_order_relaxed);
    guard.unlock();
    return taken ? acquired(self) : WAIT_TIMEOUT;
}

DWORD Mutex::acquired(std::shared_ptr<handles::Object>& self) {
    recursion_ = 1;
    owned().held.push_back(std::move(self));
    if (abandoned_.load(std::memory_order_relaxed) &&
        abandoned_.exchange(false, std::memory_order_relaxed)) {
        return WAIT_ABANDONED;
    }
    return WAIT_OBJECT_0;
}

bool Mutex::Release() {
    if (owner_.load(std::memory_order_relaxed) != GetCurrentThreadId()) {
        return false;
    }
    if (--recursion_ > 0) {
        return true;
    }
    // The caller holds a reference of its own, so dropping the owner's here frees nothing
    // this function still uses.
    auto& held = owned().held;
    auto mine = std::find_if(held.begin(), held.end(),
                             [this](const auto& each) { return each.get() == this; });
    if (mine != held.end()) {
        std::swap(*mine, held.back());
        held.pop_back();
    }
    owner_.store(0, std::memory_order_seq_cst);
    wakeOne();
    return true;
}

void Mutex::Abandon() {
    abandoned_.store(true, std::memory_order_relaxed);
    recursion_ = 0;
    owner_.store(0, std::memory_order_seq_cst);
    wakeOne();
}

// A sleeper counts itself in before it tries the owner word, and the owner word is cleared
// before the count is read (both in one total order), so one of the two sees the other.
void Mutex::wakeOne() {
    if (sleepers_.load(std::memory_order_seq_cst) != 0) {
        std::lock_guard<std::mutex> guard(lock_);
        freed_.notify_one();
    }
}

void AbandonOwnedMutexes() {
    abandon(owned().held);
}

}  // namespace kordlls::sync
