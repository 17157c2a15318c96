// The one table of every handle this layer gives out: registry keys, windows, files,
// mutexes, events and threads. A handle names one entry of one kind; a closed, forged or
// wrong-kind handle finds nothing (the caller answers ERROR_INVALID_HANDLE) and never
// reaches another object. Handle values are never reused while the process runs, so a
// stale handle cannot come to mean a new object. Module handles are not here: they stay
// the mapped base address of the library.
//
// Any thread may call every function; look-ups do not wait for one another.
#pragma once

#include <cstdint>
#include <memory>

namespace kordlls::handles {

enum class Kind : uint8_t { Key = 1, Window, File, Mutex, Event, Thread };

constexpr unsigned Mask(Kind kind) {
    return 1u << static_cast<unsigned>(kind);
}
// What CloseHandle may close.
constexpr unsigned kKernelObjects =
    Mask(Kind::File) | Mask(Kind::Mutex) | Mask(Kind::Event) | Mask(Kind::Thread);

// What a handle stands for. An object lives while a handle or a caller that found it
// holds it, so closing a handle on one thread never frees an object another is using.
class Object {
public:
    virtual ~Object() = default;
};

// A new handle for object; null (and no entry) when memory runs out.
void* Add(Kind kind, std::shared_ptr<Object> object);

// The object of a live handle whose kind is in kinds (a Mask or several); null otherwise.
std::shared_ptr<Object> Find(const void* handle, unsigned kinds);

template <class T>
std::shared_ptr<T> Find(const void* handle, Kind kind) {
    return std::static_pointer_cast<T>(Find(handle, Mask(kind)));
}

// Ends a live handle whose kind is in kinds and hands back its object (null as Find).
std::shared_ptr<Object> Remove(const void* handle, unsigned kinds);

// The kind of a live handle; false when it is not one.
bool KindOf(const void* handle, Kind* kind);

}  // namespace kordlls::handles
