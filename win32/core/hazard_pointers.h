// Hazard pointers: how a reader keeps a writer from taking away what it is reading,
// without writing to anything the writer or other readers share. Internal to this layer.
//
// A reader publishes the address it is about to read, then checks that the address is
// still reachable, reads, and clears it. A writer makes the address unreachable first and
// then waits until no thread publishes it; after that nobody reads it. Publishing costs
// one atomic exchange on a line of the reader's own, clearing a plain store.
#pragma once

#include <atomic>

namespace kordlls::hazards {

using Hazard = std::atomic<const void*>;

// The calling thread's first hazard, once it has published anything: the fast path.
extern __thread Hazard* firstHazard __attribute__((tls_model("initial-exec")));

// The slow path of Publish: the thread's first publication, or a second one held at once.
Hazard* PublishElsewhere(const void* address);

// Publishes address for the calling thread (a thread may hold several at once).
inline Hazard* Publish(const void* address) {
    Hazard* hazard = firstHazard;
    if (hazard == nullptr || hazard->load(std::memory_order_relaxed) != nullptr) {
        return PublishElsewhere(address);
    }
    hazard->store(address, std::memory_order_seq_cst);
    return hazard;
}

inline void Clear(Hazard* hazard) {
    hazard->store(nullptr, std::memory_order_release);
}

// Returns once no thread publishes address; a reader that publishes it from now on finds
// it unreachable.
void WaitUntilUnpublished(const void* address);

}  // namespace kordlls::hazards
