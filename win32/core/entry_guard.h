// The guard of every C entry point: no exception of the standard library crosses into a
// C caller, where it would end the process.
//
// In these layers the standard library throws only when memory or a system resource runs
// out (std::bad_alloc, std::length_error, std::system_error from a mutex); every such
// exception is caught and reported as ERROR_OUTOFMEMORY, the way Windows reports a call
// that found too few resources. The guards are not noexcept, so that the forced unwinding
// of a thread that ends inside a caller's callback still passes through.
#pragma once

#include <exception>
#include <type_traits>

#include "win32/errors.h"

namespace kordlls {

namespace internal {

// The one catch: body's result, or what failed gives when the standard library throws.
template <typename Body, typename Failed>
decltype(auto) RunGuarded(Body& body, Failed&& failed) {
    try {
        return body();
    } catch (const std::exception&) {
        return failed();
    }
}

}  // namespace internal

// Runs body and returns its result, or failure when the standard library throws inside
// it; sets nothing else. For callers whose result is their only error channel (an
// engine's result).
template <typename Body>
std::invoke_result_t<Body> Contained(std::invoke_result_t<Body> failure, Body&& body) {
    return internal::RunGuarded(body, [&] { return failure; });
}

// The registry's form: ERROR_OUTOFMEMORY as the result, the thread's last error untouched
// as for every registry result.
template <typename Body>
LONG GuardedRegistry(Body&& body) {
    return Contained(LONG{ERROR_OUTOFMEMORY}, body);
}

// The form of a function that fails with a value and the thread's last error: failure
// (the value its documentation gives for a failed call) and ERROR_OUTOFMEMORY.
template <typename Body>
std::invoke_result_t<Body> Guarded(std::invoke_result_t<Body> failure, Body&& body) {
    return internal::RunGuarded(body, [&] {
        SetLastError(ERROR_OUTOFMEMORY);
        return failure;
    });
}

// The form of a function without a result: the thread's last error says what was not done.
template <typename Body>
void Guarded(Body&& body) {
    internal::RunGuarded(body, [] { SetLastError(ERROR_OUTOFMEMORY); });
}

// The guard forms of the entry list (entry_points.inc) that take no failure value.
struct RegistryCode {};
struct NoResult {};
inline constexpr RegistryCode kRegistryCode{};
inline constexpr NoResult kNoResult{};

// The guard an entry of the list names: GuardedRegistry, Guarded without a result, or
// Guarded with failure.
template <typename Body>
LONG GuardedEntry(RegistryCode, Body&& body) {
    return GuardedRegistry(body);
}
template <typename Body>
void GuardedEntry(NoResult, Body&& body) {
    Guarded(body);
}
// The list writes failure values as literals (0, -1, nullptr): each is the entry's own
// result type.
template <typename Failure, typename Body>
std::invoke_result_t<Body> GuardedEntry(Failure failure, Body&& body) {
    return Guarded(static_cast<std::invoke_result_t<Body>>(failure), body);
}

}  // namespace kordlls

// Expands one entry of entry_points.inc into its C definition.
#define KORDLLS_GUARDED_ENTRY(Return, Name, parameters, arguments, failure)               \
    extern "C" Return Name parameters {                                                   \
        return kordlls::GuardedEntry(failure, [&] { return unguarded::Name arguments; }); \
    }
