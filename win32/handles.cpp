#include "win32/handles.h"

#include <array>
#include <atomic>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <unordered_map>

namespace kordlls::handles {
namespace {

// Handle values count up from here in steps of 4 (the low bits stay clear, as Windows
// handles' do) and are never handed out twice.
constexpr uintptr_t kFirstValue = 0x10000;
constexpr size_t kShards = 64;

struct Entry {
    Kind kind;
    std::shared_ptr<Object> object;
};

// Readers of one shard share its lock; a writer holds only its own shard's.
struct Shard {
    std::shared_mutex lock;
    std::unordered_map<uintptr_t, Entry> entries;  // guarded by lock
};

struct Table {
    std::atomic<uintptr_t> next{kFirstValue};
    std::array<Shard, kShards> shards;
};

// Never destroyed: threads may still close handles while the process exits.
Table& table() {
    static Table* all = new Table;
    return *all;
}

Shard& shardOf(uintptr_t value) {
    return table().shards[(value >> 2) % kShards];
}

}  // namespace

void* Add(Kind kind, std::shared_ptr<Object> object) {
    const uintptr_t value = table().next.fetch_add(4, std::memory_order_relaxed);
    Shard& shard = shardOf(value);
    try {
        std::unique_lock<std::shared_mutex> guard(shard.lock);
        shard.entries.emplace(value, Entry{kind, std::move(object)});
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return reinterpret_cast<void*>(value);
}

std::shared_ptr<Object> Find(const void* handle, unsigned kinds) {
    const auto value = reinterpret_cast<uintptr_t>(handle);
    Shard& shard = shardOf(value);
    std::shared_lock<std::shared_mutex> guard(shard.lock);
    auto found = shard.entries.find(value);
    if (found == shard.entries.end() || (Mask(found->second.kind) & kinds) == 0) {
        return nullptr;
    }
    return found->second.object;
}

std::shared_ptr<Object> Remove(const void* handle, unsigned kinds) {
    const auto value = reinterpret_cast<uintptr_t>(handle);
    Shard& shard = shardOf(value);
    std::shared_ptr<Object> object;
    {
        std::unique_lock<std::shared_mutex> guard(shard.lock);
        auto found = shard.entries.find(value);
        if (found == shard.entries.end() || (Mask(found->second.kind) & kinds) == 0) {
            return nullptr;
        }
        object = std::move(found->second.object);
        shard.entries.erase(found);
    }
    return object;  // released outside the lock: an object's destructor may close handles
}

bool KindOf(const void* handle, Kind* kind) {
    const auto value = reinterpret_cast<uintptr_t>(handle);
    Shard& shard = shardOf(value);
    std::shared_lock<std::shared_mutex> guard(shard.lock);
    auto found = shard.entries.find(value);
    if (found == shard.entries.end()) {
        return false;
    }
    *kind = found->second.kind;
    return true;
}

}  // namespace kordlls::handles
