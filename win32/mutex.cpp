#include "win32/mutex.h"

#include <algorithm>
#include <new>
#include <vector>

#include "win32/errors.h"
#include "win32/sync.h"
#include "win32/threadid.h"

namespace kordlls::sync {
namespace {

// The word: bits 0-31 the owner's thread id (0: free); bit 32 set once the last reference
// has gone while a thread owned the mutex, which leaves it to that owner to delete; bits
// 33-63 the threads asleep on it, each of which holds a reference.
constexpr uint64_t kOwnerBits = 0xFFFFFFFFu;
constexpr uint64_t kOrphaned = uint64_t{1} << 32;
constexpr uint64_t kOneSleeper = uint64_t{1} << 33;

struct Hold {
    const void* handle;
    Mutex* mutex;
};
using Holds = std::vector<Hold>;

// The calling thread's holds, made at its first one. Plain and initial-exec, so the fast
// paths reach it with one load and no guard; the hook below runs at the thread's end.
struct ThreadHolds {
    Holds* list;
};
__thread ThreadHolds holds __attribute__((tls_model("initial-exec")));

struct ThreadEnd {
    bool armed = false;
    ~ThreadEnd() {
        if (holds.list != nullptr) {
            Mutex::AbandonAllHeld();
            delete holds.list;
            holds.list = nullptr;
        }
    }
};
thread_local ThreadEnd threadEnd;

Holds& held() {
    if (holds.list == nullptr) {
        holds.list = new Holds;
        threadEnd.armed = true;  // the first touch registers its end
    }
    return *holds.list;
}

void forget(Mutex* mutex) {
    Holds& list = *holds.list;  // an owner has a list
    auto found = std::find_if(list.begin(), list.end(),
                              [mutex](const Hold& each) { return each.mutex == mutex; });
    if (found != list.end()) {
        *found = list.back();
        list.pop_back();
    }
}

}  // namespace

std::shared_ptr<Mutex> Mutex::Make() {
    return std::shared_ptr<Mutex>(new Mutex, [](Mutex* mutex) { mutex->orphan(); });
}

bool Mutex::tryTake(DWORD me) {
    uint64_t word = word_.load(std::memory_order_relaxed);
    while ((word & kOwnerBits) == 0) {
        if (word_.compare_exchange_weak(word, word | me, std::memory_order_acquire,
                                        std::memory_order_relaxed)) {
            return true;
        }
    }
    return false;
}

DWORD Mutex::taken(const void* handle) {
    try {
        held().push_back(Hold{handle, this});
    } catch (const std::bad_alloc&) {
        giveBack();  // an owner that is not on its list could never give it back
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return WAIT_FAILED;
    }
    recursion_ = 1;
    if (abandoned_.load(std::memory_order_relaxed) &&
        abandoned_.exchange(false, std::memory_order_relaxed)) {
        return WAIT_ABANDONED;
    }
    return WAIT_OBJECT_0;
}

DWORD Mutex::TryWait(const void* handle) {
    return tryTake(threads::CurrentId()) ? taken(handle) : WAIT_TIMEOUT;
}

// A sleeper counts itself into the word before it tries to take the mutex, and the owner
// reads the count in the same step that frees it, so one of the two always sees the other.
DWORD Mutex::Wait(const void* handle, DWORD milliseconds) {
    const DWORD me = threads::CurrentId();
    std::unique_lock<std::mutex> guard(lock_);
    word_.fetch_add(kOneSleeper, std::memory_order_relaxed);
    const bool got = WaitFor(freed_, guard, milliseconds, [this, me] { return tryTake(me); });
    word_.fetch_sub(kOneSleeper, std::memory_order_relaxed);
    guard.unlock();
    return got ? taken(handle) : WAIT_TIMEOUT;
}

DWORD Mutex::Recurse() {
    ++recursion_;
    return WAIT_OBJECT_0;
}

DWORD Mutex::ReleaseHeld(const void* handle) {
    Holds* list = holds.list;
    auto hold = list == nullptr ? Holds::iterator() : list->begin();
    while (list != nullptr && hold != list->end() && hold->handle != handle) {
        ++hold;
    }
    handles::Kind kind{};
    const bool live = handles::KindOf(handle, &kind) && kind == handles::Kind::Mutex;
    if (list == nullptr || hold == list->end() || !live) {
        return live ? ERROR_NOT_OWNER : ERROR_INVALID_HANDLE;
    }
    Mutex* mutex = hold->mutex;
    if (--mutex->recursion_ == 0) {
        *hold = list->back();
        list->pop_back();
        mutex->giveBack();
    }
    return ERROR_SUCCESS;
}

// Nothing of the mutex is touched after the word is freed unless a sleeper's reference or
// the orphaned bit says that it still lives.
void Mutex::giveBack() {
    // The owner bits hold exactly the caller's id.
    const uint64_t word = word_.fetch_sub(threads::CurrentId(), std::memory_order_acq_rel);
    if (word & kOrphaned) {
        delete this;
    } else if (word >= kOneSleeper) {
        std::lock_guard<std::mutex> guard(lock_);
        freed_.notify_one();
    }
}

void Mutex::Abandon() {
    abandoned_.store(true, std::memory_order_relaxed);
    recursion_ = 0;
    giveBack();
}

// The last reference has gone: no handle and no sleeper can reach the mutex any more.
void Mutex::orphan() {
    const DWORD me = threads::CurrentId();
    uint64_t word = word_.load(std::memory_order_acquire);
    for (;;) {
        const auto owner = static_cast<DWORD>(word & kOwnerBits);
        if (owner == 0 || owner == me) {
            if (owner == me) {
                forget(this);
            }
            delete this;
            return;
        }
        if (word_.compare_exchange_weak(word, word | kOrphaned, std::memory_order_acq_rel,
                                        std::memory_order_acquire)) {
            return;
        }
    }
}

Mutex* Mutex::Held(const void* handle) {
    if (holds.list == nullptr) {
        return nullptr;
    }
    for (const Hold& each : *holds.list) {
        if (each.handle == handle) {
            return each.mutex;
        }
    }
    return nullptr;
}

void Mutex::AbandonAllHeld() {
    if (holds.list == nullptr) {
        return;
    }
    Holds ending;
    ending.swap(*holds.list);
    for (const Hold& each : ending) {
        each.mutex->Abandon();
    }
}

}  // namespace kordlls::sync
