// The read cache's index: 64-bit hashes to values, in one array of a power-of-two size
// probed linearly, so that a look-up is a mask and a few loads, not a division and a
// chain of nodes. Hash 0 marks a free slot: callers never use it. Half the slots at most
// are used; removal shifts the slots after it back, so nothing marks removed slots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kordlls::registry {

template <class Value>
class HashIndex {
public:
    // The value of hash; null when there is none.
    Value* Find(uint64_t hash) {
        if (slots_.empty()) {
            return nullptr;
        }
        for (size_t at = hash & mask(); slots_[at].hash != 0; at = (at + 1) & mask()) {
            if (slots_[at].hash == hash) {
                return &slots_[at].value;
            }
        }
        return nullptr;
    }

    // For a hash not in the index. Throws std::bad_alloc, the index as it was, when it
    // cannot grow.
    void Insert(uint64_t hash, const Value& value) {
        if ((used_ + 1) * 2 > slots_.size()) {
            grow();
        }
        place(hash, value);
        ++used_;
    }

    void Erase(uint64_t hash) {
        if (slots_.empty()) {
            return;
        }
        size_t at = hash & mask();
        while (slots_[at].hash != hash) {
            if (slots_[at].hash == 0) {
                return;
            }
            at = (at + 1) & mask();
        }
        // Each slot after the gap that would be found from its home before the gap moves in.
        for (size_t next = (at + 1) & mask(); slots_[next].hash != 0; next = (next + 1) & mask()) {
            const size_t home = slots_[next].hash & mask();
            const bool reachesGap =
                next > at ? (home <= at || home > next) : (home <= at && home > next);
            if (reachesGap) {
                slots_[at] = slots_[next];
                at = next;
            }
        }
        slots_[at].hash = 0;
        --used_;
    }

private:
    struct Slot {
        uint64_t hash = 0;
        Value value{};
    };

    size_t mask() const { return slots_.size() - 1; }

    void place(uint64_t hash, const Value& value) {
        size_t at = hash & mask();
        while (slots_[at].hash != 0) {
            at = (at + 1) & mask();
        }
        slots_[at] = Slot{hash, value};
    }

    void grow() {
        std::vector<Slot> old(slots_.empty() ? 64 : slots_.size() * 2);
        old.swap(slots_);
        for (const Slot& slot : old) {
            if (slot.hash != 0) {
                place(slot.hash, slot.value);
            }
        }
    }

    std::vector<Slot> slots_;
    size_t used_ = 0;
};

}  // namespace kordlls::registry
