#include "win32/profile/write_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>

#include "win32/core/system_calls.h"
#include "win32/debug.h"
#include "win32/errors.h"

namespace kordlls::profile {
namespace {

// Checks are cheap next to a write, and a short pause keeps a waiter from missing the
// moment between one holder letting go and the next taking the lock.
constexpr int kLongestPauseMilliseconds = 8;

std::atomic<int64_t> waitMilliseconds{kDefaultLockWait.count()};

// Milliseconds of the monotonic clock; -1 when there is no clock, which ends a wait.
int64_t now() {
    timespec time{};
    if (os::ClockGetTime(CLOCK_MONOTONIC, &time) != 0) {
        return -1;
    }
    return static_cast<int64_t>(time.tv_sec) * 1000 + time.tv_nsec / 1'000'000;
}

void report(const std::string& text) {
    OutputDebugStringA(("kordlls: a profile file is not written: " + text + "\n").c_str());
}

}  // namespace

void SetWriteLockWait(std::chrono::milliseconds wait) {
    waitMilliseconds.store(wait.count());
}

WriteLock::WriteLock(int folder, const std::string& folderPath, const std::string& fileName)
    : name_("." + fileName + ".kordlls-lock"), path_(folderPath + "/" + name_) {
    const int64_t wait = waitMilliseconds.load();
    int64_t since = now();
    int pause = 1;
    for (;;) {
        const Attempt result = attempt(folder);
        if (result == Attempt::kHeld || result == Attempt::kFailed) {
            return;
        }
        const int64_t at = now();
        if (changed_) {
            since = at;
            pause = 1;
            changed_ = false;
        }
        if (at < 0 || since < 0 || at - since >= wait) {
            error_ = ERROR_LOCK_VIOLATION;
            report("its lock file " + path_ + " has been held by another writer for " +
                   std::to_string(wait) + " ms");
            return;
        }
        // A lock file removed under us is taken afresh at once.
        if (result == Attempt::kBusy) {
            os::Poll(nullptr, 0, pause);
            pause = std::min(pause * 2, kLongestPauseMilliseconds);
        }
    }
}

WriteLock::~WriteLock() {
    if (fd_ >= 0) {
        // Removed while still held, so that no writer takes a lock on it afterwards
        // without seeing that it is gone.
        os::Unlink(path_.c_str());
        os::Close(fd_);
    }
}

WriteLock::Attempt WriteLock::attempt(int folder) {
    const int fd = os::OpenAt(folder, name_.c_str(),
                              O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    struct stat info {};
    if (fd < 0) {
        const int cause = errno;
        if (cause == EACCES || cause == EPERM || cause == EROFS) {
            if (os::LStat(path_.c_str(), &info) == 0) {
                return busy(info);  // another user's writer holds it
            }
            readOnly_ = true;
        }
        if (cause == ELOOP || cause == EISDIR) {
            return inTheWay();
        }
        error_ = os::ErrorFromErrno(cause);
        return Attempt::kFailed;
    }
    if (os::FStat(fd, &info) != 0) {
        error_ = os::ErrorFromErrno(errno);
        os::Close(fd);
        return Attempt::kFailed;
    }
    if (!S_ISREG(info.st_mode)) {
        os::Close(fd);
        return inTheWay();
    }
    if (os::Flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int cause = errno;
        os::Close(fd);
        if (cause == EWOULDBLOCK) {
            return busy(info);
        }
        error_ = os::ErrorFromErrno(cause);
        return Attempt::kFailed;
    }
    // The last holder may have removed the file between our open and our lock.
    struct stat named {};
    const bool stillNamed = os::LStat(path_.c_str(), &named) == 0;
    if (!stillNamed && errno != ENOENT) {
        error_ = os::ErrorFromErrno(errno);
        os::Close(fd);
        return Attempt::kFailed;
    }
    if (!stillNamed || named.st_dev != info.st_dev || named.st_ino != info.st_ino) {
        os::Close(fd);
        return Attempt::kGone;
    }
    fd_ = fd;
    return Attempt::kHeld;
}

// A link, a folder or a device where the lock file goes was put there by someone other
// than this layer; it is left alone, and no write is made without the lock.
WriteLock::Attempt WriteLock::inTheWay() {
    error_ = ERROR_LOCK_VIOLATION;
    report(path_ + ", where its lock file goes, is no regular file");
    return Attempt::kFailed;
}

WriteLock::Attempt WriteLock::busy(const struct stat& info) {
    changed_ = heldInode_ != 0 && (info.st_dev != heldDevice_ || info.st_ino != heldInode_ ||
                                   info.st_ctim.tv_sec != heldChanged_.tv_sec ||
                                   info.st_ctim.tv_nsec != heldChanged_.tv_nsec);
    heldDevice_ = info.st_dev;
    heldInode_ = info.st_ino;
    heldChanged_ = info.st_ctim;
    return Attempt::kBusy;
}

}  // namespace kordlls::profile
