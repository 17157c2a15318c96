#include "framework/memory.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<unsigned> failuresToCome{0};
std::atomic<unsigned> successesBeforeFailures{0};

bool failThisAllocation() {
    unsigned skip = successesBeforeFailures.load(std::memory_order_relaxed);
    while (skip > 0) {
        if (successesBeforeFailures.compare_exchange_weak(skip, skip - 1,
                                                          std::memory_order_relaxed)) {
            return false;
        }
    }
    unsigned pending = failuresToCome.load(std::memory_order_relaxed);
    while (pending > 0) {
        if (failuresToCome.compare_exchange_weak(pending, pending - 1, std::memory_order_relaxed)) {
            return true;
        }
    }
    return false;
}

}  // namespace

void* operator new(std::size_t size, const AfxNoThrow&) noexcept {
    return failThisAllocation() ? nullptr : ::operator new(size, std::nothrow);
}

void* operator new[](std::size_t size, const AfxNoThrow&) noexcept {
    return failThisAllocation() ? nullptr : ::operator new[](size, std::nothrow);
}

void operator delete(void* block, const AfxNoThrow&) noexcept {
    ::operator delete(block);
}

void operator delete[](void* block, const AfxNoThrow&) noexcept {
    ::operator delete[](block);
}

void* AfxMalloc(std::size_t size) noexcept {
    return failThisAllocation() ? nullptr : std::malloc(size);
}

void AfxFailNextAllocations(unsigned count) {
    AfxFailAllocationsAfter(0, count);
}

void AfxFailAllocationsAfter(unsigned successes, unsigned count) {
    successesBeforeFailures.store(count == 0 ? 0 : successes, std::memory_order_relaxed);
    failuresToCome.store(count, std::memory_order_relaxed);
}

unsigned AfxPendingAllocationFailures() {
    return failuresToCome.load(std::memory_order_relaxed);
}
