// Where the enumerations of one key handle stand (RegEnumKeyExA and RegEnumValueA, apart):
// the rows from the last index asked for on, read ahead in one read transaction, so that
// listing a key costs one store read per batch instead of one per index.
//
// A batch is served while the key's change stamp (Store::StampOf, regchanges.h) is the one
// taken before it was read: no store call and no system call then. Otherwise the next
// batch is read from the store: where the key's generation shows that no row was added or
// removed since (KeyStore::Generation), by a seek past the row before the index, else by
// counting to the index in the current order. So an index never skips or repeats a row
// of a key that did not change, and after a change it counts in the new order.
//
// Where stamps are not kept (0: no change file, or a writer at work) every call reads
// from the store, one row at a time, as nothing read may be kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "win32/registry/change_counters.h"
#include "win32/registry/key_store.h"
#include "win32/types.h"

namespace kordlls::registry {

class Session;

// Row: Subkey or EnumeratedValue; Key: what the rows are ordered by.
template <typename Row, typename Key>
class EnumCursor {
public:
    // The row at index of key, valid until the next call on this cursor; 259 past the end,
    // 1018 when the key is gone, else the store's failure. The caller holds session, whose
    // Open found key.
    LONG At(Session& session, int64_t key, DWORD index, const Row** row);
    // For the end of each call: a row larger than a batch may hold is not kept past the
    // call that asked for it, so a handle pins at most about kBatchBytes between calls.
    void Trim();

    // A batch starts at kFirstRows, doubles (up to kMostRows) while the calls use it up in
    // order and halves while changes cut it short; it stops early once it holds kBatchBytes.
    static constexpr size_t kFirstRows = 16;
    static constexpr size_t kMostRows = 256;
    static constexpr size_t kBatchBytes = 64 * 1024;

private:
    LONG read(Session& session, int64_t key, DWORD index, const Row** row);
    void forget();

    Stamp stamp_ = 0;           // the batch is served while the key's stamp is this; 0: never
    int64_t generation_ = -1;   // the key's generation when the batch was read
    DWORD first_ = 0;           // the index of rows_[0]
    bool atEnd_ = false;        // no row follows the batch's last
    bool knowsBefore_ = false;  // before_ orders the row at first_ - 1
    Key before_{};
    size_t limit_ = kFirstRows;  // how many rows the last read asked for
    std::vector<Row> rows_;
};

using SubkeyCursor = EnumCursor<Subkey, std::string>;
using ValueCursor = EnumCursor<EnumeratedValue, int64_t>;

extern template class EnumCursor<Subkey, std::string>;
extern template class EnumCursor<EnumeratedValue, int64_t>;

}  // namespace kordlls::registry
