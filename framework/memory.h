// The framework's allocator for objects and buffers whose allocation the caller checks.
//
//     T* p = new (afxNoThrow) T(...);      // null when memory could not be obtained
//     unsigned char* b = new (afxNoThrow) unsigned char[n];
//
// Memory comes from the global operator new in its non-throwing form and goes back with
// the ordinary delete or delete[]. If a constructor throws, the memory is released and
// the exception passes on.
//
// Tests make allocations fail on purpose with AfxFailNextAllocations, so that the code
// that handles a failed allocation is run for real.
#pragma once

#include <cstddef>

#include "win32/export.h"

struct AfxNoThrow {
    explicit constexpr AfxNoThrow() = default;
};
inline constexpr AfxNoThrow afxNoThrow{};

KORDLLS_API void* operator new(std::size_t size, const AfxNoThrow&) noexcept;
KORDLLS_API void* operator new[](std::size_t size, const AfxNoThrow&) noexcept;
KORDLLS_API void operator delete(void* block, const AfxNoThrow&) noexcept;
KORDLLS_API void operator delete[](void* block, const AfxNoThrow&) noexcept;

// A block from the run-time library's malloc, for blocks that the caller hands on to code
// that releases them with free. It counts against AfxFailNextAllocations as the
// allocator above does, so that callers' handling of a null block can be run for real.
KORDLLS_API void* AfxMalloc(std::size_t size) noexcept;

// The next count allocations through afxNoThrow or AfxMalloc fail, on any thread; 0 ends the
// failures.
KORDLLS_API void AfxFailNextAllocations(unsigned count);
// The same after the next successes allocations have succeeded, so that a test can reach
// the second or third allocation of an operation.
KORDLLS_API void AfxFailAllocationsAfter(unsigned successes, unsigned count);
// How many of the failures asked for are still to come.
KORDLLS_API unsigned AfxPendingAllocationFailures();
