#include "win32/files/share_modes.h"

#include <cerrno>
#include <cstdint>

#include "win32/core/system_calls.h"
#include "win32/errors.h"

namespace kordlls::sharemode {
namespace {

// The facts' bytes, at the top of the offsets a lock can name.
enum Fact : off_t {
    kOpenForRead,
    kOpenForWrite,
    kOpenForDelete,
    kDeniesRead,
    kDeniesWrite,
    kDeniesDelete,
    kFacts
};
constexpr off_t kFirstFact = INT64_MAX - kFacts;
constexpr int kAttempts = 4;

int lockFacts(int fd, int command, short type, off_t first, off_t count) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = kFirstFact + first;
    lock.l_len = count;
    const int result = os::FcntlLock(fd, command, &lock);
    if (result == 0 && command == F_OFD_GETLK) {
        return lock.l_type == F_UNLCK ? 0 : 1;
    }
    return result;
}

// 1 when a descriptor other than fd holds fact, 0 when none does, -1 (errno) on failure.
int heldByOther(int fd, Fact fact) {
    return lockFacts(fd, F_OFD_GETLK, F_WRLCK, fact, 1);
}

void releaseAll(int fd) {
    const int saved = errno;
    lockFacts(fd, F_OFD_SETLK, F_UNLCK, 0, kFacts);
    errno = saved;
}

// The facts that stand against request: 1 when another holds one, 0, or -1 on failure.
int conflicting(int fd, const Request& request) {
    const bool against[kFacts] = {!request.shareRead, !request.shareWrite, !request.shareDelete,
                                  request.read,       request.write,       request.remove};
    for (int fact = 0; fact < kFacts; ++fact) {
        if (against[fact]) {
            const int held = heldByOther(fd, static_cast<Fact>(fact));
            if (held != 0) {
                return held;
            }
        }
    }
    return 0;
}

int mark(int fd, const Request& request) {
    const bool facts[kFacts] = {request.read,       request.write,       request.remove,
                                !request.shareRead, !request.shareWrite, !request.shareDelete};
    for (int fact = 0; fact < kFacts; ++fact) {
        if (facts[fact] && lockFacts(fd, F_OFD_SETLK, F_RDLCK, fact, 1) != 0) {
            return -1;
        }
    }
    return 0;
}

}  // namespace

DWORD Acquire(int fd, const Request& request, bool canMark) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (canMark && mark(fd, request) != 0) {
            releaseAll(fd);
            return os::ErrorFromErrno(errno);
        }
        const int marked = conflicting(fd, request);
        if (marked == 0) {
            return ERROR_SUCCESS;
        }
        if (canMark) {
            releaseAll(fd);
        }
        if (marked < 0) {
            return os::ErrorFromErrno(errno);
        }
        // A holder that is still there without our marks is no racer backing off.
        const int unmarked = canMark ? conflicting(fd, request) : 1;
        if (unmarked != 0) {
            return unmarked < 0 ? os::ErrorFromErrno(errno) : ERROR_SHARING_VIOLATION;
        }
    }
    return ERROR_SHARING_VIOLATION;
}

DeleteIntent::~DeleteIntent() {
    if (fd_ >= 0) {
        os::Close(fd_);
    }
}

DWORD DeleteIntent::Begin(const std::string& path) {
    fd_ = os::Open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd_ < 0) {
        // The removal itself reports a missing file; a link goes itself, not its target;
        // a file this process cannot read is held by nobody it could see.
        switch (errno) {
            case ENOENT:
            case ENOTDIR:
            case ELOOP:
            case EACCES:
            case EPERM:
            case ENXIO:
            case EWOULDBLOCK:
                return ERROR_SUCCESS;
            default:
                return os::ErrorFromErrno(errno);
        }
    }
    Request request;
    request.remove = true;
    request.shareRead = request.shareWrite = request.shareDelete = true;
    return Acquire(fd_, request, true);
}

}  // namespace kordlls::sharemode
