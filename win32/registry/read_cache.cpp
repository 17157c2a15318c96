#include "win32/registry/read_cache.h"

#include <cstring>
#include <iterator>
#include <new>
#include <optional>
#include <utility>

namespace kordlls::registry {
namespace {

// What an entry costs beside itself, its names and its data: the list's links, the two
// index slots kept for it at most, and the allocator's share.
constexpr size_t kLinksCost = 64;

constexpr uint64_t kHighBits = 0x8080808080808080ULL;

size_t descriptorBytes(const security::Descriptor& sd) {
    return sd.owner.size() + sd.group.size() + sd.dacl.size() + sd.sacl.size();
}

// Up to eight bytes of text from at, zero past its end. A whole word is one load; the
// tail is put together byte by byte, as a short copy into the word would make the load
// after it wait for the stores.
uint64_t wordAt(const char* text, size_t length, size_t at) {
    uint64_t word = 0;
    if (length - at >= 8) {
        std::memcpy(&word, text + at, 8);
        return word;
    }
    for (size_t i = length - at; i-- > 0;) {
        word = (word << 8) | static_cast<unsigned char>(text[at + i]);
    }
    return word;
}

// The eight bytes of word with their ASCII lower-case letters upper-cased, as UpperName
// does, eight at once: a byte's high bit says whether it is from 'a' on and not past 'z'.
uint64_t upperWord(uint64_t word) {
    const uint64_t low = word & ~kHighBits;
    const uint64_t fromA = low + 0x1F1F1F1F1F1F1F1FULL;
    const uint64_t pastZ = low + 0x0505050505050505ULL;
    const uint64_t lower = fromA & ~pastZ & ~word & kHighBits;
    return word - (lower >> 2);
}

bool sameUpperName(const std::string& upper, const char* name, size_t length) {
    if (upper.size() != length) {
        return false;
    }
    for (size_t at = 0; at < length; at += 8) {
        if (upperWord(wordAt(name, length, at)) != wordAt(upper.data(), length, at)) {
            return false;
        }
    }
    return true;
}

}  // namespace

ReadCache::Lookup ReadCache::lookupOf(int64_t key, Part part, const char* name) {
    const size_t length = std::strlen(name);
    uint64_t hash = (static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ULL) ^
                    (static_cast<uint64_t>(part) << 56) ^ length;
    for (size_t at = 0; at < length; at += 8) {
        hash = (hash ^ upperWord(wordAt(name, length, at))) * 0xFF51AFD7ED558CCDULL;
        hash ^= hash >> 32;
    }
    return {key, part, name, length, hash != 0 ? hash : 1};  // 0 marks a free slot
}

ReadCache& ReadCache::Get() {
    // Kept for the life of the process, as the store whose rows it holds.
    static ReadCache* const cache = new ReadCache;
    return *cache;
}

const ReadCache::Entry* ReadCache::find(const Store& store, const Lookup& lookup) {
    const Entries::iterator* found = index_.Find(lookup.hash);
    if (found == nullptr) {
        return nullptr;
    }
    const Entries::iterator entry = *found;
    if (entry->key != lookup.key || entry->part != lookup.part ||
        !sameUpperName(entry->upperName, lookup.name, lookup.length)) {
        return nullptr;
    }
    if (store.StampOf(lookup.key) != entry->stamp) {
        drop(entry);
        return nullptr;
    }
    lru_.splice(lru_.begin(), lru_, entry);
    return &*entry;
}

const ReadCache::Entry* ReadCache::keep(const Store& store, Stamp before, Entry&& made) {
    if (before == 0 || store.StampOf(made.key) != before) {
        unkept_ = std::move(made);
        return &unkept_;
    }
    made.stamp = before;
    made.bytes = sizeof(Entry) + kLinksCost + made.upperName.size() + made.value.data.size() +
                 descriptorBytes(made.sd);
    if (const Entries::iterator* existing = index_.Find(made.hash)) {
        drop(*existing);
    }
    try {
        lru_.push_front(std::move(made));
    } catch (const std::bad_alloc&) {
        unkept_ = std::move(made);  // the list is as it was: made was not moved
        return &unkept_;
    }
    try {
        index_.Insert(lru_.front().hash, lru_.begin());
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
    index_.Erase(entry->hash);
    lru_.erase(entry);
}

template <class Read>
LONG ReadCache::answer(Store& store, const Lookup& lookup, const Entry** entry, Read read) {
    // A large value handed out last time is not held past the call that used it.
    if (unkept_.value.data.capacity() > kLargestKeptValue) {
        unkept_ = Entry();
    }
    try {
        *entry = find(store, lookup);
        if (*entry != nullptr) {
            return (*entry)->code;
        }
        Entry made;
        made.key = lookup.key;
        made.part = lookup.part;
        made.upperName = UpperName(std::string(lookup.name, lookup.length));
        made.hash = lookup.hash;
        const Stamp before = store.NextReadIsFresh() ? store.StampOf(lookup.key) : 0;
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
    const LONG code = answer(store, lookupOf(id, Part::descriptor, ""), &entry,
                             [&](Entry* made) { return keys.Descriptor(id, &made->sd); });
    if (code == ERROR_SUCCESS) {
        *sd = &entry->sd;
    }
    return code;
}

LONG ReadCache::Child(Store& store, KeyStore& keys, int64_t parent, const char* name,
                      int64_t* child) {
    const Entry* entry = nullptr;
    const LONG code = answer(store, lookupOf(parent, Part::child, name), &entry, [&](Entry* made) {
        return keys.FindChild(parent, name, &made->child, nullptr);
    });
    if (code == ERROR_SUCCESS) {
        *child = entry->child;
    }
    return code;
}

LONG ReadCache::Value(Store& store, KeyStore& keys, int64_t key, const char* name,
                      const KeptValue** value) {
    const Entry* entry = nullptr;
    const LONG code = answer(store, lookupOf(key, Part::value, name), &entry, [&](Entry* made) {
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
