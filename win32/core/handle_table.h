// The one table of every handle this layer gives out: registry keys, windows, files,
// mutexes, events and threads. A handle names one entry of one kind; a closed, forged or
// wrong-kind handle finds nothing (the caller answers ERROR_INVALID_HANDLE) and never
// reaches another object. Handle values are never reused while the process runs, so a
// stale handle cannot come to mean a new object. Module handles are not here: they stay
// the mapped base address of the library.
//
// Any thread may call every function; look-ups do not wait for one another.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "win32/core/hazard_pointers.h"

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

// Whether a handle found live is live still, with one load: for a caller that checks
// a handle again and again. Slots are never freed, so it may be kept for as long as wanted.
struct Liveness {
    const std::atomic<uint64_t>* word;
    uint64_t live;
    bool Holds() const { return word->load(std::memory_order_acquire) == live; }
};

// A live handle's object held for a short use without taking a reference: the cheapest
// look-up (no write to anything another thread touches), for the fast paths of the
// layer's calls. Remove of that handle waits until the pin ends, so a pin lasts a few
// steps on one thread, never across a wait or a call that may wait on the thread closing
// the handle. Share hands out a reference to keep.
class Pinned {
public:
    // Pins the object of a live handle whose kind is in kinds; empty otherwise.
    Pinned(const void* handle, unsigned kinds);
    ~Pinned() { Unpin(); }
    Pinned(const Pinned&) = delete;
    Pinned& operator=(const Pinned&) = delete;

    explicit operator bool() const { return object_ != nullptr; }
    Object* get() const { return object_; }
    // A reference that outlives the pin (null when empty).
    std::shared_ptr<Object> Share() const;
    // For a pinned handle only.
    Liveness Live() const { return live_; }
    // Ends the pin early; the object is not to be touched through it afterwards.
    void Unpin() {
        if (hazard_ != nullptr) {
            hazards::Clear(hazard_);
            hazard_ = nullptr;
            object_ = nullptr;
        }
    }

private:
    const void* slot_ = nullptr;
    hazards::Hazard* hazard_ = nullptr;
    Object* object_ = nullptr;
    Liveness live_{};
};

}  // namespace kordlls::handles
