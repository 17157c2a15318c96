#include "win32/core/handle_table.h"

#include <array>
#include <atomic>
#include <deque>
#include <new>

#include "win32/core/checked_mutex.h"
#include "win32/core/hazard_pointers.h"

namespace kordlls::handles {
namespace {

// A handle value is kFirstValue + 4 * (generation << kIndexBits | slot index): the low two
// bits stay clear, as Windows handles' do, and a slot handed out again carries the next
// generation, so no value is ever handed out twice. A slot whose generation is spent is
// retired for good.
constexpr uintptr_t kFirstValue = 0x10000;
constexpr unsigned kIndexBits = 22;
constexpr uint32_t kSlotsPerChunk = 4096;
constexpr uint32_t kChunks = (uint32_t{1} << kIndexBits) / kSlotsPerChunk;
constexpr uint64_t kLastGeneration = 0xFFFFFFFFu;

// A freed slot waits in line behind this many others before it is handed out again, so a
// stale handle keeps failing for a long while and generations grow slowly.
constexpr size_t kReuseDelay = 1024;

// A slot's state word: bit 0 live, bits 1-7 the kind, bits 32-63 the generation. Readers
// publish the slot as a hazard before they check the word, so Remove, once it has made the
// slot dead, waits only for the readers that saw it live before it takes the object:
// readers never write to the slot, wait for one another or take a lock.
constexpr uint64_t kLive = 1;
constexpr unsigned kKindShift = 1;
constexpr uint64_t kKindBits = uint64_t{0x7F} << kKindShift;
constexpr unsigned kGenerationShift = 32;
constexpr uint64_t kGenerationBits = uint64_t{0xFFFFFFFF} << kGenerationShift;

struct Slot {
    std::atomic<uint64_t> state{0};
    std::shared_ptr<Object> object;  // written only while no reader can see the slot live
};

struct Chunk {
    std::array<Slot, kSlotsPerChunk> slots;
};

// Add and Remove share one lock for the free list only; the read path never takes it.
struct Table {
    std::array<std::atomic<Chunk*>, kChunks> chunks{};
    CheckedMutex freeLock;
    std::deque<uint32_t> freed GUARDED_BY(freeLock);  // oldest first
    uint32_t fresh GUARDED_BY(freeLock) = 0;          // slots ever taken
};

// Never destroyed: threads may still close handles while the process exits.
inline Table& table() {
    static Table* all = new Table;
    return *all;
}

struct Address {
    Slot* slot;
    uint32_t index;
    uint64_t generation;
};

// The slot a value names, if it names one at all.
[[gnu::always_inline]] inline bool decode(const void* handle, Address* address) {
    const auto value = reinterpret_cast<uintptr_t>(handle);
    if (value < kFirstValue || (value & 3) != 0) {
        return false;
    }
    const uint64_t number = (value - kFirstValue) >> 2;
    const uint64_t generation = number >> kIndexBits;
    const auto index = static_cast<uint32_t>(number & ((uint64_t{1} << kIndexBits) - 1));
    if (generation > kLastGeneration) {
        return false;
    }
    Chunk* chunk = table().chunks[index / kSlotsPerChunk].load(std::memory_order_acquire);
    if (chunk == nullptr) {
        return false;
    }
    *address = Address{&chunk->slots[index % kSlotsPerChunk], index, generation};
    return true;
}

void* encode(uint32_t index, uint64_t generation) {
    return reinterpret_cast<void*>(kFirstValue + ((generation << kIndexBits | index) << 2));
}

bool matches(uint64_t state, uint64_t generation, unsigned kinds) {
    const unsigned kind = static_cast<unsigned>((state & kKindBits) >> kKindShift);
    return (state & kLive) != 0 && state >> kGenerationShift == generation &&
           (kinds & (1u << kind)) != 0;
}

// A slot to fill, or false when every slot is live or retired.
bool takeSlot(Table& all, uint32_t* index) REQUIRES(all.freeLock) {
    if (!all.freed.empty() &&
        (all.freed.size() >= kReuseDelay || all.fresh == kChunks * kSlotsPerChunk)) {
        *index = all.freed.front();
        all.freed.pop_front();
        return true;
    }
    if (all.fresh == kChunks * kSlotsPerChunk) {
        return false;
    }
    std::atomic<Chunk*>& chunk = all.chunks[all.fresh / kSlotsPerChunk];
    if (chunk.load(std::memory_order_relaxed) == nullptr) {
        chunk.store(new Chunk, std::memory_order_release);
    }
    *index = all.fresh++;
    return true;
}

Slot& slotAt(Table& all, uint32_t index) {
    return all.chunks[index / kSlotsPerChunk]
        .load(std::memory_order_relaxed)
        ->slots[index % kSlotsPerChunk];
}

}  // namespace

void* Add(Kind kind, std::shared_ptr<Object> object) {
    Table& all = table();
    uint32_t index = 0;
    {
        MutexLock guard(all.freeLock);
        try {
            if (!takeSlot(all, &index)) {
                return nullptr;
            }
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    Slot& slot = slotAt(all, index);
    slot.object = std::move(object);
    const uint64_t generation = slot.state.load(std::memory_order_relaxed) & kGenerationBits;
    slot.state.store(generation | uint64_t{static_cast<uint8_t>(kind)} << kKindShift | kLive,
                     std::memory_order_release);
    return encode(index, generation >> kGenerationShift);
}

std::shared_ptr<Object> Find(const void* handle, unsigned kinds) {
    return Pinned(handle, kinds).Share();
}

std::shared_ptr<Object> Remove(const void* handle, unsigned kinds) {
    Address address{};
    if (!decode(handle, &address)) {
        return nullptr;
    }
    Slot& slot = *address.slot;
    uint64_t state = slot.state.load(std::memory_order_relaxed);
    do {
        if (!matches(state, address.generation, kinds)) {
            return nullptr;
        }
        // The next generation goes in now, so the value is dead from this moment on.
    } while (!slot.state.compare_exchange_weak(state, (address.generation + 1) << kGenerationShift,
                                               std::memory_order_seq_cst,
                                               std::memory_order_relaxed));
    hazards::WaitUntilUnpublished(&slot);
    std::shared_ptr<Object> object = std::move(slot.object);
    if (address.generation < kLastGeneration) {
        Table& all = table();
        MutexLock guard(all.freeLock);
        try {
            all.freed.push_back(address.index);
        } catch (const std::bad_alloc&) {
            // The slot is retired rather than lost track of: its values stay dead.
        }
    }
    return object;  // released by the caller, outside every lock: a destructor may close handles
}

bool KindOf(const void* handle, Kind* kind) {
    Address address{};
    if (!decode(handle, &address)) {
        return false;
    }
    const uint64_t state = address.slot->state.load(std::memory_order_acquire);
    if ((state & kLive) == 0 || state >> kGenerationShift != address.generation) {
        return false;
    }
    *kind = static_cast<Kind>((state & kKindBits) >> kKindShift);
    return true;
}

Pinned::Pinned(const void* handle, unsigned kinds) {
    Address address{};
    if (!decode(handle, &address)) {
        return;
    }
    hazards::Hazard* hazard = hazards::Publish(address.slot);
    const uint64_t state = address.slot->state.load(std::memory_order_seq_cst);
    if (!matches(state, address.generation, kinds)) {
        hazards::Clear(hazard);
        return;
    }
    live_ = Liveness{&address.slot->state, state};
    slot_ = address.slot;
    hazard_ = hazard;
    object_ = address.slot->object.get();
}

std::shared_ptr<Object> Pinned::Share() const {
    return object_ == nullptr ? nullptr : static_cast<const Slot*>(slot_)->object;
}

}  // namespace kordlls::handles
