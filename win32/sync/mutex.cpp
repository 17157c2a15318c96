#include "win32/sync/mutex.h"

#include <new>
#include <vector>

#include "win32/errors.h"
#include "win32/sync.h"
#include "win32/sync/thread_id.h"

namespace kordlls::sync {
namespace {

// The word: bits 0-31 the owner's thread id (0: free); bit 32 set once the last reference
// has gone while a thread owned the mutex, which leaves it to that owner to delete; bits
// 33-63 the threads asleep on it, each of which holds a reference.
constexpr uint64_t kOwnerBits = 0xFFFFFFFFu;
constexpr uint64_t kOrphaned = uint64_t{1} << 32;
constexpr uint64_t kOneSleeper = uint64_t{1} << 33;

struct Hold {
    Claim claim;
    Mutex* mutex;
};

// The calling thread's holds: the first few in place, plain and initial-exec, so that the
// fast paths reach them with a load and no guard; more go to a list made when needed. The
// hook below, armed at the first hold, abandons what is left when the thread ends.
constexpr unsigned kInPlace = 8;
struct ThreadHolds {
    unsigned count;
    bool armed;
    Hold first[kInPlace];
    std::vector<Hold>* more;

    Hold& at(unsigned index) { return index < kInPlace ? first[index] : (*more)[index - kInPlace]; }
    // Index of the hold through handle, or count.
    unsigned find(const void* handle) {
        const unsigned inPlace = count < kInPlace ? count : kInPlace;
        for (unsigned index = 0; index < inPlace; ++index) {
            if (first[index].claim.handle == handle) {
                return index;
            }
        }
        for (unsigned index = kInPlace; index < count; ++index) {
            if ((*more)[index - kInPlace].claim.handle == handle) {
                return index;
            }
        }
        return count;
    }
    void add(const Hold& hold) {
        if (count >= kInPlace) {
            if (more == nullptr) {
                more = new std::vector<Hold>;
            }
            more->push_back(hold);
        } else {
            first[count] = hold;
        }
        ++count;
    }
    void remove(unsigned index) {
        at(index) = at(count - 1);
        if (--count >= kInPlace) {
            more->pop_back();
        }
    }
};
__thread ThreadHolds holds __attribute__((tls_model("initial-exec")));

struct ThreadEnd {
    bool armed = false;
    ~ThreadEnd() {
        Mutex::AbandonAllHeld();
        delete holds.more;
        holds.more = nullptr;
    }
};
thread_local ThreadEnd threadEnd;

void hold(const Hold& hold) {
    if (!holds.armed) {
        threadEnd.armed = true;  // the first touch registers its end
        holds.armed = true;
    }
    holds.add(hold);
}

void forget(Mutex* mutex) {
    for (unsigned index = 0; index < holds.count; ++index) {
        if (holds.at(index).mutex == mutex) {
            holds.remove(index);
            return;
        }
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

DWORD Mutex::taken(const Claim& claim) {
    try {
        hold(Hold{claim, this});
    } catch (const std::bad_alloc&) {
        giveBack();  // an owner that is not on its list could never give it back
        SetLastError(ERROR_OUTOFMEMORY);
        return WAIT_FAILED;
    }
    recursion_ = 1;
    if (abandoned_.load(std::memory_order_relaxed) &&
        abandoned_.exchange(false, std::memory_order_relaxed)) {
        return WAIT_ABANDONED;
    }
    return WAIT_OBJECT_0;
}

DWORD Mutex::TryWait(const Claim& claim) {
    return tryTake(threads::CurrentId()) ? taken(claim) : WAIT_TIMEOUT;
}

// A sleeper counts itself into the word before it tries to take the mutex, and the owner
// reads the count in the same step that frees it, so one of the two always sees the other.
DWORD Mutex::Wait(const Claim& claim, DWORD milliseconds) {
    const DWORD me = threads::CurrentId();
    MutexLock guard(lock_);
    word_.fetch_add(kOneSleeper, std::memory_order_relaxed);
    const bool got = WaitFor(freed_, guard, milliseconds, [this, me] { return tryTake(me); });
    word_.fetch_sub(kOneSleeper, std::memory_order_relaxed);
    guard.Unlock();
    return got ? taken(claim) : WAIT_TIMEOUT;
}

bool Mutex::WaitHeld(const void* handle, DWORD* result) {
    const unsigned index = holds.find(handle);
    if (index == holds.count) {
        return false;
    }
    Hold& held = holds.at(index);
    if (!held.claim.live.Holds()) {
        SetLastError(ERROR_INVALID_HANDLE);
        *result = WAIT_FAILED;
        return true;
    }
    ++held.mutex->recursion_;
    *result = WAIT_OBJECT_0;
    return true;
}

DWORD Mutex::ReleaseHeld(const void* handle) {
    const unsigned index = holds.find(handle);
    if (index == holds.count) {
        handles::Kind kind{};
        const bool mutex = handles::KindOf(handle, &kind) && kind == handles::Kind::Mutex;
        return mutex ? ERROR_NOT_OWNER : ERROR_INVALID_HANDLE;
    }
    Hold& held = holds.at(index);
    if (!held.claim.live.Holds()) {
        return ERROR_INVALID_HANDLE;
    }
    Mutex* mutex = held.mutex;
    if (--mutex->recursion_ == 0) {
        holds.remove(index);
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
        MutexLock guard(lock_);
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

void Mutex::AbandonAllHeld() {
    while (holds.count > 0) {
        Mutex* mutex = holds.at(holds.count - 1).mutex;
        holds.remove(holds.count - 1);
        mutex->Abandon();
    }
}

}  // namespace kordlls::sync
