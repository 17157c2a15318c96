#include "win32/registry/change_counters.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>

#include <atomic>
#include <cerrno>

#include "win32/core/system_calls.h"
#include "win32/errors.h"

namespace kordlls::registry {

struct ChangeCounters::Slot {
    std::atomic<uint64_t> version;
    std::atomic<uint64_t> writer;  // the mark of the writer changing the slot's keys; 0: none
};

// The counters are shared between processes: they must work without a lock in the mapping.
static_assert(std::atomic<uint64_t>::is_always_lock_free);

namespace {

constexpr uint64_t kLayout = 0x3147484347524F4BULL;  // "KORGCHG1"
constexpr size_t kHeaderSize = 64;

struct Header {
    std::atomic<uint64_t> layout;
};

LONG systemFailure(int error) {
    return error == ENOMEM ? ERROR_OUTOFMEMORY : ERROR_REGISTRY_IO_FAILED;
}

}  // namespace

ChangeCounters::~ChangeCounters() {
    Close();
}

size_t ChangeCounters::slotOf(int64_t key) noexcept {
    // Fibonacci hashing: neighbouring key ids land on distant slots.
    return static_cast<size_t>((static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ULL) >> 52);
}

static_assert(ChangeCounters::kSlots == size_t{1} << 12, "slotOf keeps the top 12 bits");

int ChangeCounters::setOpeningLock(short type) noexcept {
    // An open file description's lock on the first byte: it is the descriptor's, so that
    // another one of this process waits for it as another process would, and it is
    // independent of the flock that tells the file's users.
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 1;
    int rc = 0;
    while ((rc = os::FcntlLock(fd_, type == F_UNLCK ? F_OFD_SETLK : F_OFD_SETLKW, &range)) != 0 &&
           errno == EINTR) {
    }
    return rc;
}

LONG ChangeCounters::LockOpening() noexcept {
    if (fd_ < 0 || setOpeningLock(writable_ ? F_WRLCK : F_RDLCK) == 0) {
        return ERROR_SUCCESS;
    }
    return systemFailure(errno);
}

void ChangeCounters::UnlockOpening() noexcept {
    // An unlock of a lock held fails only for a bad descriptor: there is nothing to undo.
    if (fd_ >= 0) {
        setOpeningLock(F_UNLCK);
    }
}

LONG ChangeCounters::Map(int fd, bool writable) {
    Close();
    fd_ = fd;
    writable_ = writable;
    const size_t size = kHeaderSize + kSlots * sizeof(Slot);
    // Without the opening lock, a process could find the file as one that was killed while
    // it made it left it, and refuse it, or make it again under one that maps it already.
    LONG code = LockOpening();
    // Every process that maps the file holds a shared lock on it for as long; one that gets
    // the exclusive lock knows that nobody else has it mapped.
    const bool alone = code == ERROR_SUCCESS && writable && os::Flock(fd_, LOCK_EX | LOCK_NB) == 0;
    if (alone) {
        // Whatever the file held, it is ours now: a zeroed file of the right size.
        if (os::FTruncate(fd_, 0) != 0 || os::FTruncate(fd_, static_cast<off_t>(size)) != 0) {
            code = systemFailure(errno);
        }
    } else if (code == ERROR_SUCCESS && os::Flock(fd_, LOCK_SH) != 0) {
        code = systemFailure(errno);
    }
    struct stat info {};
    if (code == ERROR_SUCCESS && os::FStat(fd_, &info) != 0) {
        code = systemFailure(errno);
    }
    // A file of another size is not ours: mapping past its end would fault on the first use.
    const bool ours = code == ERROR_SUCCESS && static_cast<size_t>(info.st_size) == size;
    if (ours) {
        void* mapping =
            os::MMap(nullptr, size, PROT_READ | (writable ? PROT_WRITE : 0), MAP_SHARED, fd_, 0);
        if (mapping == MAP_FAILED) {
            code = systemFailure(errno);
        } else {
            mapping_ = mapping;
        }
    }
    auto* header = static_cast<Header*>(mapping_);
    if (mapping_ != nullptr && alone) {
        header->layout.store(kLayout);
    }
    if (mapping_ != nullptr && header->layout.load() == kLayout) {
        slots_ = reinterpret_cast<Slot*>(static_cast<char*>(mapping_) + kHeaderSize);
    }
    // Once the file is ours, the others may map it too.
    if (alone && code == ERROR_SUCCESS && os::Flock(fd_, LOCK_SH) != 0) {
        code = systemFailure(errno);
    }
    if (code == ERROR_SUCCESS && slots_ == nullptr && writable) {
        code = ERROR_REGISTRY_CORRUPT;  // shared with processes that read it as something else
    }
    if (code != ERROR_SUCCESS) {
        Close();
    }
    UnlockOpening();
    return code;
}

void ChangeCounters::Close() noexcept {
    if (mapping_ != nullptr) {
        os::MUnmap(mapping_, kHeaderSize + kSlots * sizeof(Slot));
    }
    if (fd_ >= 0) {
        os::Close(fd_);  // and with it the lock
    }
    fd_ = -1;
    mapping_ = nullptr;
    slots_ = nullptr;
    writable_ = false;
}

Stamp ChangeCounters::Of(int64_t key) const noexcept {
    if (slots_ == nullptr) {
        return 0;
    }
    const Slot& slot = slots_[slotOf(key)];
    // The version first: a writer marks before it moves the version on, so a reader that
    // finds no mark has read the version from before that writer.
    const uint64_t version = slot.version.load();
    return slot.writer.load() != 0 ? 0 : version + 1;
}

void ChangeCounters::Changing(int64_t key) noexcept {
    if (!writable_ || slots_ == nullptr) {
        return;
    }
    if (token_ == 0) {
        // The process id tells this writer from any other that is alive; the count, this
        // transaction from every other of this process.
        static std::atomic<uint32_t> transactions{0};
        token_ = (static_cast<uint64_t>(os::GetPid()) << 32) | ++transactions;
    }
    const size_t index = slotOf(key);
    Slot& slot = slots_[index];
    slot.writer.store(token_);
    slot.version.fetch_add(1);
    marked_[index / 64] |= uint64_t{1} << (index % 64);
}

void ChangeCounters::Settle() noexcept {
    if (token_ == 0) {
        return;
    }
    for (size_t word = 0; word < kSlots / 64; ++word) {
        for (uint64_t bits = marked_[word]; bits != 0; bits &= bits - 1) {
            const size_t index = word * 64 + static_cast<size_t>(__builtin_ctzll(bits));
            // A writer that came after this one's commit may have marked the slot since.
            uint64_t mine = token_;
            slots_[index].writer.compare_exchange_strong(mine, 0);
        }
        marked_[word] = 0;
    }
    token_ = 0;
}

}  // namespace kordlls::registry
