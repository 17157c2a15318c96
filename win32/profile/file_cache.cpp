#include "win32/profile/file_cache.h"

#include <cerrno>
#include <unordered_map>
#include <utility>

#include "win32/core/checked_mutex.h"
#include "win32/core/system_calls.h"
#include "win32/errors.h"
#include "win32/profile/profile_path.h"

namespace kordlls::profile {
namespace {

// A process reads few profile files; past this many, or this many bytes of them, the
// least recently used go (the one just read stays, whatever its size).
constexpr size_t kMostFiles = 32;
constexpr size_t kMostBytes = 64u << 20;
// File systems stamp modification times from a clock that may tick only every few
// milliseconds, so two changes within one tick can leave size and time alike. A copy
// read less than this long after the file's last change is therefore read again at the
// next call, until the file has stood still that long.
constexpr int64_t kSettledNanoseconds = 50'000'000;

struct Cached {
    dev_t device;
    ino_t inode;
    off_t size;
    timespec modified;
    bool settled;  // read at least kSettledNanoseconds after the file last changed
    std::shared_ptr<const ProfileFile> file;
    uint64_t lastUse;
};

CheckedMutex lock;
std::unordered_map<std::string, Cached> cache GUARDED_BY(lock);
uint64_t uses GUARDED_BY(lock) = 0;
size_t bytes GUARDED_BY(lock) = 0;  // of the texts in cache

bool sameFile(const Cached& cached, const struct stat& info) {
    return cached.device == info.st_dev && cached.inode == info.st_ino &&
           cached.size == info.st_size && cached.modified.tv_sec == info.st_mtim.tv_sec &&
           cached.modified.tv_nsec == info.st_mtim.tv_nsec;
}

std::shared_ptr<const ProfileFile> cachedCopy(const std::string& path, const struct stat& info) {
    MutexLock guard(lock);
    const auto found = cache.find(path);
    if (found == cache.end() || !found->second.settled || !sameFile(found->second, info)) {
        return nullptr;
    }
    found->second.lastUse = ++uses;
    return found->second.file;
}

int64_t nanoseconds(const timespec& time) {
    return static_cast<int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// Whether a copy read at or after now can be trusted while the identity stays.
bool settledAt(const struct stat& info, const timespec& now) {
    return nanoseconds(now) - nanoseconds(info.st_mtim) >= kSettledNanoseconds;
}

timespec now() {
    timespec time{};
    // Without a clock nothing counts as settled, which only costs reads.
    if (os::ClockGetTime(CLOCK_REALTIME, &time) != 0) {
        time = timespec{};
    }
    return time;
}

void store(const std::string& path, const struct stat& info,
           std::shared_ptr<const ProfileFile> file, bool settled) {
    MutexLock guard(lock);
    Cached& entry = cache[path];
    if (entry.file != nullptr) {
        bytes -= entry.file->text().size();
    }
    bytes += file->text().size();
    entry = Cached{info.st_dev, info.st_ino,     info.st_size, info.st_mtim,
                   settled,     std::move(file), ++uses};
    while (cache.size() > kMostFiles || (bytes > kMostBytes && cache.size() > 1)) {
        auto oldest = cache.begin();
        for (auto each = cache.begin(); each != cache.end(); ++each) {
            if (each->second.lastUse < oldest->second.lastUse) {
                oldest = each;
            }
        }
        bytes -= oldest->second.file->text().size();
        cache.erase(oldest);
    }
}

// A file that is not there: the Windows code says whether its folder is.
DWORD missing(const std::string& path, int error) {
    if (error == ENOTDIR) {
        return ERROR_PATH_NOT_FOUND;
    }
    struct stat folder {};
    if (os::Stat(FolderOf(path).c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
        return ERROR_PATH_NOT_FOUND;
    }
    return ERROR_FILE_NOT_FOUND;
}

// The whole file, read to its end; false with errno set when reading fails.
bool readAll(int fd, std::string* text) {
    char chunk[65536];
    for (;;) {
        const ssize_t got = os::Read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            return true;
        }
        if (text->size() + static_cast<size_t>(got) > kLargestProfile) {
            errno = EFBIG;
            return false;
        }
        text->append(chunk, static_cast<size_t>(got));
    }
}

// A folder, a pipe or a device is no profile file (and opening or reading a pipe could
// block).
bool isProfileFile(const struct stat& info, DWORD* error) {
    if (!S_ISREG(info.st_mode)) {
        *error = ERROR_ACCESS_DENIED;
        return false;
    }
    return true;
}

}  // namespace

std::shared_ptr<const ProfileFile> Load(const std::string& path, DWORD* error) {
    struct stat info {};
    if (os::Stat(path.c_str(), &info) != 0) {
        const int cause = errno;
        *error =
            cause == ENOENT || cause == ENOTDIR ? missing(path, cause) : os::ErrorFromErrno(cause);
        return nullptr;
    }
    if (!isProfileFile(info, error)) {
        return nullptr;
    }
    if (auto file = cachedCopy(path, info)) {
        *error = ERROR_SUCCESS;
        return file;
    }
    // Without blocking, for a pipe put in the file's place since: the check below sees it.
    const int fd = os::Open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int cause = errno;
        *error =
            cause == ENOENT || cause == ENOTDIR ? missing(path, cause) : os::ErrorFromErrno(cause);
        return nullptr;
    }
    auto file = LoadOpen(fd, path, &info, error);
    os::Close(fd);
    return file;
}

std::shared_ptr<const ProfileFile> LoadOpen(int fd, const std::string& path, struct stat* info,
                                            DWORD* error) {
    if (os::FStat(fd, info) != 0) {
        *error = os::ErrorFromErrno(errno);
        return nullptr;
    }
    if (!isProfileFile(*info, error)) {
        return nullptr;
    }
    if (auto file = cachedCopy(path, *info)) {
        *error = ERROR_SUCCESS;
        return file;
    }
    if (static_cast<size_t>(info->st_size) > kLargestProfile) {
        *error = ERROR_FILE_TOO_LARGE;
        return nullptr;
    }
    // The clock is read before the bytes, so that a change made while they are read is
    // never taken for settled.
    const timespec readAt = now();
    std::string text;
    text.reserve(static_cast<size_t>(info->st_size));
    if (!readAll(fd, &text)) {
        *error = os::ErrorFromErrno(errno);
        return nullptr;
    }
    auto file = std::make_shared<const ProfileFile>(std::move(text));
    store(path, *info, file, settledAt(*info, readAt));
    *error = ERROR_SUCCESS;
    return file;
}

void Remember(const std::string& path, const struct stat& info,
              std::shared_ptr<const ProfileFile> file) {
    store(path, info, std::move(file), settledAt(info, now()));
}

void ForgetAll() {
    MutexLock guard(lock);
    cache.clear();
    bytes = 0;
}

}  // namespace kordlls::profile
