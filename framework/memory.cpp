#include "memory.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<unsigned> failuresToCome{0};

bool failThisAllocation() {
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
    failuresToCome.store(count, std::memory_order_relaxed);
}

unsigned AfxPendingAllocationFailures() {
    return failuresToCome.load(std::memory_order_relaxed);
}
