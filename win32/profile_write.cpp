#include "win32/profile_write.h"

#include <sys/file.h>

#include <cerrno>
#include <memory>

#include "win32/errors.h"
#include "win32/os.h"
#include "win32/profile_cache.h"

namespace kordlls::profile {
namespace {

// A descriptor closed when its scope ends; closing the folder's ends its lock.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            os::Close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes now, so that a failing close is seen; the errno is kept on failure.
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return os::Close(fd) == 0;
    }

private:
    int fd_;
};

DWORD lastCode() {
    return os::ErrorFromErrno(errno);
}

// A folder that cannot be opened because it, or one above it, is not there.
DWORD folderCode(int error) {
    return error == ENOENT || error == ENOTDIR ? ERROR_PATH_NOT_FOUND : os::ErrorFromErrno(error);
}

template <class Call>
int retryInterrupted(Call call) {
    int result;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = os::Write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            if (wrote == 0) {
                errno = ENOSPC;
            }
            return false;
        }
        done += static_cast<size_t>(wrote);
    }
    return true;
}

// The old file's owner, group and mode for the new one. Only root may give a file away;
// another writer keeps the group where it may and the file is its own, as with any
// program that replaces a file.
bool keepOwnerAndMode(int fd, const struct stat& old) {
    if (os::FChown(fd, old.st_uid, old.st_gid) != 0 &&
        (errno != EPERM ||
         (os::FChown(fd, static_cast<uid_t>(-1), old.st_gid) != 0 && errno != EPERM))) {
        return false;
    }
    return os::FChmod(fd, old.st_mode & 07777) == 0;
}

// Writes text to the temporary file and replaces path with it; the temporary file is
// gone afterwards unless the rename happened.
DWORD replace(int folder, const std::string& path, const std::string& temporary,
              const std::string& text, const struct stat* old) {
    const std::string name = temporary.substr(temporary.rfind('/') + 1);
    // A leftover of a crashed writer goes first, so that O_EXCL never follows a link.
    if (os::Unlink(temporary.c_str()) != 0 && errno != ENOENT) {
        return lastCode();
    }
    Descriptor file(os::OpenAt(folder, name.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                               old != nullptr ? 0600 : 0666));
    if (file.get() < 0) {
        return lastCode();
    }
    struct stat written {};
    const bool ok = writeAll(file.get(), text) &&
                    (old == nullptr || keepOwnerAndMode(file.get(), *old)) &&
                    retryInterrupted([&] { return os::FSync(file.get()); }) == 0 &&
                    os::FStat(file.get(), &written) == 0 && file.Close() &&
                    os::Rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        const int cause = errno;
        os::Unlink(temporary.c_str());
        return os::ErrorFromErrno(cause);
    }
    Remember(path, written, std::make_shared<const ProfileFile>(text));
    return retryInterrupted([&] { return os::FSync(folder); }) == 0 ? ERROR_SUCCESS : lastCode();
}

}  // namespace

DWORD Rewrite(const std::string& path,
              const std::function<std::optional<std::string>(const ProfileFile&)>& change) {
    const size_t slash = path.rfind('/');
    const std::string folderPath =
        slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string temporary =
        (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "." + base +
        ".kordlls-tmp";

    Descriptor folder(os::Open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        return folderCode(errno);
    }
    if (retryInterrupted([&] { return os::Flock(folder.get(), LOCK_EX); }) != 0) {
        return lastCode();
    }

    std::shared_ptr<const ProfileFile> current;
    struct stat info {};
    Descriptor file(os::Open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (file.get() >= 0) {
        DWORD error = ERROR_SUCCESS;
        current = LoadOpen(file.get(), path, &info, &error);
        if (current == nullptr) {
            return error;
        }
    } else if (errno == ENOENT) {
        current = std::make_shared<const ProfileFile>(std::string());
    } else {
        return lastCode();
    }

    const std::optional<std::string> text = change(*current);
    if (!text) {
        return ERROR_SUCCESS;
    }
    return replace(folder.get(), path, temporary, *text, file.get() >= 0 ? &info : nullptr);
}

}  // namespace kordlls::profile
