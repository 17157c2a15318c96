#include "win32/regcache.h"

#include <functional>
#include <iterator>
#include <new>
#include <optional>
#include <utility>

namespace kordlls::registry {
namespace {

// What an entry costs beyond its names and data: the entry, its index row, and the
// allocator's share of both nodes.
constexpr size_t kEntryCost = 256;

size_t descriptorBytes(const security::Descriptor& sd) {
    return sd.owner.size() + sd.group.size() + sd.dacl.size() + sd.sacl.size();
}

}  // namespace

size_t ReadCache::LookupHash::operator()(const Lookup& lookup) const noexcept {
    const size_t name = std::hash<std::string>()(lookup.upperName);
    const auto key = static_cast<size_t>(lookup.key) * 0x9E3779B97F4A7C15ULL;
    return name ^ (key + static_cast<size_t>(lookup.part));
}

ReadCache& ReadCache::Get() {
    // Kept for the life of the process, as the store whose rows it holds.
    static ReadCache* const cache = new ReadCache;
    return *cache;
}

const ReadCache::Entry* ReadCache::find(const Store& store, const Lookup& lookup) {
    const auto found = index_.find(lookup);
    if (found == index_.end()) {
        return nullptr;
    }
    const Entries::iterator entry = found->second;
    if (store.StampOf(lookup.key) != entry->stamp) {
        drop(entry);
        return nullptr;
    }
    lru_.splice(lru_.begin(), lru_, entry);
    return &*entry;
}

const ReadCache::Entry* ReadCache::keep(const Store& store, Stamp before, Entry&& made) {
    if (before == 0 || store.StampOf(made.lookup.key) != before) {
        unkept_ = std::move(made);
        return &unkept_;
    }
    made.stamp = before;
    made.bytes = kEntryCost + 2 * made.lookup.upperName.size() + made.value.data.size() +
                 descriptorBytes(made.sd);
    const auto existing = index_.find(made.lookup);
    if (existing != index_.end()) {
        drop(existing->second);
    }
    try {
        lru_.push_front(std::move(made));
    } catch (const std::bad_alloc&) {
        unkept_ = std::move(made);  // the list is as it was: made was not moved
        return &unkept_;
    }
    try {
        index_.emplace(lru_.front().lookup, lru_.begin());
    } catch (const std::bad_alloc&) {
        unkept_ = std::move(lru_.front());
        lru_.pop_front();
        return &unkept_;
    }
    bytes_ += lru_.front().bytes;
    // The new entry is first and smaller than the cap, so it is never the one dropped.
    while (bytes_ > kCapBytes) {
        drop(std::prev(lru_.end()));
    }
    return &lru_.front();
}

void ReadCache::drop(Entries::iterator entry) {
    bytes_ -= entry->bytes;
    index_.erase(entry->lookup);
    lru_.erase(entry);
}

template <class Read>
LONG ReadCache::answer(Store& store, Lookup&& lookup, const Entry** entry, Read read) {
    try {
        *entry = find(store, lookup);
        if (*entry != nullptr) {
            return (*entry)->code;
        }
        Entry made;
        made.lookup = std::move(lookup);
        const Stamp before = store.NextReadIsFresh() ? store.StampOf(made.lookup.key) : 0;
        ++reads_;
        made.code = read(&made);
        if (made.code != ERROR_SUCCESS && made.code != ERROR_FILE_NOT_FOUND) {
            return made.code;
        }
        const bool small = made.value.data.size() <= kLargestKeptValue;
        *entry = keep(store, small ? before : 0, std::move(made));
        return (*entry)->code;
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    }
}

LONG ReadCache::Descriptor(Store& store, KeyStore& keys, int64_t id,
                           const security::Descriptor** sd) {
    const Entry* entry = nullptr;
    const LONG code = answer(store, {id, Part::descriptor, {}}, &entry,
                             [&](Entry* made) { return keys.Descriptor(id, &made->sd); });
    if (code == ERROR_SUCCESS) {
        *sd = &entry->sd;
    }
    return code;
}

LONG ReadCache::Child(Store& store, KeyStore& keys, int64_t parent, const std::string& name,
                      int64_t* child) {
    const Entry* entry = nullptr;
    const LONG code =
        answer(store, {parent, Part::child, UpperName(name)}, &entry,
               [&](Entry* made) { return keys.FindChild(parent, name, &made->child, nullptr); });
    if (code == ERROR_SUCCESS) {
        *child = entry->child;
    }
    return code;
}

LONG ReadCache::Value(Store& store, KeyStore& keys, int64_t key, const std::string& name,
                      const KeptValue** value) {
    const Entry* entry = nullptr;
    const LONG code = answer(store, {key, Part::value, UpperName(name)}, &entry, [&](Entry* made) {
        std::optional<ValueRow> row;
        const LONG found = keys.FindValue(key, name, &row);
        if (found == ERROR_SUCCESS) {
            made->value.type = row->Type();
            if (row->Size() != 0) {
                made->value.data.assign(reinterpret_cast<const char*>(row->Data()), row->Size());
            }
        }
        return found;
    });
    if (code == ERROR_SUCCESS) {
        *value = &entry->value;
    }
    return code;
}

}  // namespace kordlls::registry
