// Change counters shared by every process that uses one registry: a small file beside the
// database (<prefix>/registry.db-changes) that each process maps, with one slot per group of
// keys. A writer marks the slots of the keys it changes before its transaction commits and
// clears its marks after; a reader can then tell, with two loads from the mapping and no
// system call, whether what it read about a key earlier still holds.
//
// The protocol, for a reader that keeps what it read about a key past its call:
//
//     Stamp before = changes.Of(key);     // before the read transaction starts
//     ... read the key's rows ...
//     if (before != 0 && changes.Of(key) == before) keep(rows, before);
//     ...
//     later: the rows kept hold while changes.Of(key) == before.
//
// Of(key) covers the key's values, its descriptor, class and time, that it exists, and the
// names, classes and times of its subkeys. A writer calls Changing(key) for every key whose
// part of that it changes (for a new or deleted subkey, its parent too), inside a write
// transaction (BEGIN IMMEDIATE held), before the statement that changes it; and Settle()
// once the transaction has ended, committed or not.
//
// Why it holds:
// - Changing() sets the slot's writer mark and then moves its version on, both before the
//   commit: a reader that starts after the commit sees another stamp, so it reads again.
// - While a mark is set Of() gives 0, so no reader keeps rows read during a write: rows read
//   before the commit would otherwise be kept under the new version.
// - Writers run one at a time (SQLite's write lock), so a mark is set only by the writer that
//   holds the lock, or still by the one before it between its commit and its Settle(); a
//   writer clears only its own mark.
// - A writer killed with marks set leaves them: the slots then answer 0 (read from the
//   database every time, never stale) until the next writer of the slot settles, or the next
//   process that finds itself the only user of the file clears them.
//
// Writers outside this layer (the sqlite3 shell) move no counter: what they write is seen
// by a process only once this layer changes the same keys, or by the next process to start.
// The file must not be removed while processes use the prefix, as SQLite's -shm file.
#pragma once

#include <cstdint>
#include <string>

#include "win32/types.h"

namespace kordlls::registry {

// What a reader remembers about a key's rows; 0 means "trust nothing".
using Stamp = uint64_t;

class ChangeCounters {
public:
    ChangeCounters() = default;
    ~ChangeCounters();
    ChangeCounters(const ChangeCounters&) = delete;
    ChangeCounters& operator=(const ChangeCounters&) = delete;

    // Takes fd, a regular file of the store that this process opened (for writing where
    // writable) and checked, and maps it. Where this process is the file's only user it
    // makes it ours (sized, stamped, no marks left by writers that died); where others use it
    // it must be ours already, else 1015. A file this process may only read that is not ours
    // is left unmapped: Of() then gives 0. 14 or 1016 when the system fails.
    LONG Map(int fd, bool writable);
    // For the store's opening only: undoes Map.
    void Close() noexcept;

    // Processes make the store ready one at a time, under a lock of this file that Map
    // takes for its own part (the file's layout) and the store for its part (the database's
    // journal mode and tables): a process killed half-way through lets it go with its
    // descriptors, and the next finds what it left, never a file that is being made. Lock
    // waits for it (shared where the file is only read); success when nothing is mapped.
    // Unlock lets it go; Close does too.
    LONG LockOpening() noexcept;
    void UnlockOpening() noexcept;

    // The stamp of key's rows now; 0 while a writer changes them, or when not open.
    Stamp Of(int64_t key) const noexcept;

    // Writers: see the top of this file.
    void Changing(int64_t key) noexcept;
    void Settle() noexcept;

    static constexpr size_t kSlots = 4096;

private:
    struct Slot;
    static size_t slotOf(int64_t key) noexcept;
    int setOpeningLock(short type) noexcept;  // 0, or -1 with errno

    int fd_ = -1;
    void* mapping_ = nullptr;
    Slot* slots_ = nullptr;
    bool writable_ = false;
    uint64_t token_ = 0;                 // this writer's mark for the transaction under way
    uint64_t marked_[kSlots / 64] = {};  // the slots this transaction marked
};

}  // namespace kordlls::registry
