// What this process read from the registry's store, kept so that reading it again costs no
// SQLite call, no read transaction and no system call: a key's values by name (including
// "no such value"), its parsed descriptor, and its subkeys by name (including "no such
// subkey"). Every answer is kept under the stamp of its key (regchanges.h) taken before its
// row was read, only when the stamp after the read is the same and not 0, and is served
// only while the key's stamp still is that: a write of this layer in any process moves the
// stamp before its commit, so nothing kept outlives the row it came from.
//
// Not kept: failures of the store, "the key is gone" (1018), and values larger than
// kLargestKeptValue; nor anything read while the store holds an older snapshot (inside a
// read transaction that has started reading), whose rows may predate the stamp.
//
// Writers outside this layer (the sqlite3 shell, or any program that writes registry.db by
// SQL) move no stamp: what they write is seen here only once this layer changes the same
// key, or by a process that starts after it.
//
// Memory: at most kCapBytes, counted as the names, data and descriptors kept plus a fixed
// cost per entry; the least recently used entries go first. A value too large to keep is
// held only until the next call.
//
// Callers hold Store::Lock() for every call and for as long as they use what a call hands
// out; that stays valid until the next call of the cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

#include "win32/errors.h"
#include "win32/registry/database.h"
#include "win32/registry/key_store.h"
#include "win32/registry/read_cache_index.h"
#include "win32/security/binary_forms.h"
#include "win32/types.h"

namespace kordlls::registry {

// A value as the cache hands it out.
struct KeptValue {
    DWORD type = 0;
    std::string data;
};

class ReadCache {
public:
    // Chosen so that the settings of a printer fleet's keys fit many times over, while a
    // process that reads a whole large registry stays a few MiB above its working set.
    static constexpr size_t kCapBytes = size_t{4} << 20;
    // Larger values are read from the store every time: they would crowd out many small ones.
    static constexpr size_t kLargestKeptValue = size_t{16} << 10;

    // The process's cache.
    static ReadCache& Get();

    // As KeyStore::Descriptor: 1018 when the key is gone.
    LONG Descriptor(Store& store, KeyStore& keys, int64_t id, const security::Descriptor** sd);
    // The subkey of parent named name: 2 when there is none.
    LONG Child(Store& store, KeyStore& keys, int64_t parent, const char* name, int64_t* child);
    // As KeyStore::FindValue: 2 when the key has no such value, 1018 when it is gone.
    LONG Value(Store& store, KeyStore& keys, int64_t key, const char* name,
               const KeptValue** value);

    // What the cache holds now, and how many answers it has read from the store so far
    // (hits read nothing), for tests and diagnostics.
    struct Usage {
        size_t bytes = 0;
        size_t entries = 0;
        uint64_t reads = 0;
    };
    Usage Held() const { return {bytes_, lru_.size(), reads_}; }

private:
    enum class Part : uint8_t { descriptor, child, value };
    // What a call asks for: the name as the caller gave it.
    struct Lookup {
        int64_t key;
        Part part;
        const char* name;
        size_t length;
        uint64_t hash;  // of the key, the part and the upper-cased name
    };
    struct Entry {
        int64_t key = 0;
        Part part = Part::descriptor;
        std::string upperName;
        uint64_t hash = 0;
        Stamp stamp = 0;
        LONG code = ERROR_SUCCESS;  // or ERROR_FILE_NOT_FOUND: the name is not there
        int64_t child = 0;
        KeptValue value;
        security::Descriptor sd;
        size_t bytes = 0;
    };
    using Entries = std::list<Entry>;

    static Lookup lookupOf(int64_t key, Part part, const char* name);
    // The entry kept for lookup while its key's stamp holds; null otherwise (a stale entry
    // is dropped). A hit becomes the most recently used.
    const Entry* find(const Store& store, const Lookup& lookup);
    // The kept answer for lookup, else what read (filling the entry it is given) answers,
    // kept where the protocol allows. Answers other than success and 2 are never kept.
    template <class Read>
    LONG answer(Store& store, const Lookup& lookup, const Entry** entry, Read read);
    // Keeps made when the stamp held through its read; either way hands out where it now is.
    const Entry* keep(const Store& store, Stamp before, Entry&& made);
    void drop(Entries::iterator entry);

    Entries lru_;  // most recently used first
    // By hash alone: a hit is checked against the entry's own key, part and name, and two
    // lookups of one hash (which 64 bits make rare) take turns in the cache.
    HashIndex<Entries::iterator> index_;
    size_t bytes_ = 0;
    uint64_t reads_ = 0;
    Entry unkept_;  // the last answer that was not kept, valid until the next call
};

}  // namespace kordlls::registry
