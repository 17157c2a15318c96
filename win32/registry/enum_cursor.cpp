#include "win32/registry/enum_cursor.h"

#include <algorithm>
#include <optional>

#include "win32/errors.h"
#include "win32/registry/key_session.h"

namespace kordlls::registry {
namespace {

const std::string& orderOf(const Subkey& row) {
    return row.upperName;
}

int64_t orderOf(const EnumeratedValue& row) {
    return row.rowid;
}

size_t bytesOf(const Subkey& row) {
    return row.name.size() + row.keyClass.size() + row.upperName.size();
}

size_t bytesOf(const EnumeratedValue& row) {
    return row.name.size() + row.data.size();
}

// Frees what a row holds but what it is ordered by, which later seeks still start from.
void dropContent(Subkey* row) {
    std::string().swap(row->name);
    std::string().swap(row->keyClass);
}

void dropContent(EnumeratedValue* row) {
    std::string().swap(row->name);
    std::string().swap(row->data);
}

}  // namespace

template <typename Row, typename Key>
LONG EnumCursor<Row, Key>::At(Session& session, int64_t key, DWORD index, const Row** row) {
    if (stamp_ != 0 && session.store().StampOf(key) == stamp_) {
        if (index >= first_ && index - first_ < rows_.size()) {
            *row = &rows_[index - first_];
            return ERROR_SUCCESS;
        }
        if (atEnd_ && index >= first_ + rows_.size()) {
            return ERROR_NO_MORE_ITEMS;
        }
    }
    return read(session, key, index, row);
}

template <typename Row, typename Key>
LONG EnumCursor<Row, Key>::read(Session& session, int64_t key, DWORD index, const Row** row) {
    Store& store = session.store();
    // Taken before the read transaction starts, as regchanges.h asks.
    const Stamp before = store.StampOf(key);
    LONG code = store.BeginRead();
    int64_t generation = 0;
    if (code == ERROR_SUCCESS) {
        code = session.keys().Generation(key, &generation);
    }
    // With no row added or removed since the batch was read, its rows are still at their
    // indices: the row at index follows the one before it.
    std::optional<Key> after;
    if (code == ERROR_SUCCESS && generation == generation_) {
        if (index > first_ && index - first_ <= rows_.size()) {
            after = orderOf(rows_[index - first_ - 1]);
        } else if (index == first_ && knowsBefore_) {
            after = before_;
        }
    }
    // A batch grows while it is used up in order, and shrinks while changes cut it short,
    // so that a key written all the time costs no more than a row per call.
    const bool inOrder = after.has_value() && index == first_ + rows_.size();
    const bool cutShort = index >= first_ && index - first_ < rows_.size();
    size_t limit = kFirstRows;
    if (before == 0) {
        limit = 1;
    } else if (inOrder) {
        limit = std::min(limit_ * 2, kMostRows);
    } else if (cutShort) {
        limit = std::max<size_t>(limit_ / 2, 1);
    }
    if (code == ERROR_SUCCESS) {
        code = session.keys().Enumerate(key, after ? &*after : nullptr, index, limit, kBatchBytes,
                                        &rows_, &atEnd_);
    }
    code = session.EndRead(code);
    if (code != ERROR_SUCCESS) {
        forget();
        return code;
    }
    first_ = index;
    generation_ = generation;
    knowsBefore_ = after.has_value();
    if (after) {
        before_ = std::move(*after);
    }
    limit_ = limit;
    stamp_ = before != 0 && store.StampOf(key) == before ? before : 0;
    if (rows_.empty()) {
        return ERROR_NO_MORE_ITEMS;
    }
    *row = &rows_[0];
    return ERROR_SUCCESS;
}

template <typename Row, typename Key>
void EnumCursor<Row, Key>::Trim() {
    if (rows_.size() == 1 && bytesOf(rows_[0]) > kBatchBytes) {
        dropContent(&rows_[0]);
        stamp_ = 0;  // what is left serves seeks, never an answer
    }
}

template <typename Row, typename Key>
void EnumCursor<Row, Key>::forget() {
    stamp_ = 0;
    generation_ = -1;
    knowsBefore_ = false;
    rows_.clear();
}

template class EnumCursor<Subkey, std::string>;
template class EnumCursor<EnumeratedValue, int64_t>;

}  // namespace kordlls::registry
