#include "win32/profile/rewrite.h"

#include <cerrno>
#include <memory>
#include <string>

#include "win32/core/system_calls.h"
#include "win32/errors.h"
#include "win32/profile/file_cache.h"
#include "win32/profile/profile_path.h"
#include "win32/profile/write_lock.h"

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

// The file a path names once its links are followed, so that a write replaces that file
// and not the link. The kernel follows them, so that its own guards hold (a link that
// another user planted in a shared sticky folder is refused); a link it cannot follow
// to a file (dangling, or with no /proc to read the answer from) is replaced as it is.
std::string linkTarget(const std::string& path, DWORD* error) {
    struct stat info {};
    if (os::LStat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
        return path;  // what cannot be looked at, opening it will tell
    }
    const int fd = os::Open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) {
            *error = lastCode();
        }
        return path;
    }
    char target[4096];
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = os::ReadLink(self.c_str(), target, sizeof target);
    os::Close(fd);
    if (length <= 0 || static_cast<size_t>(length) == sizeof target || target[0] != '/') {
        return path;
    }
    return std::string(target, static_cast<size_t>(length));
}

// Writes text to the temporary file and replaces path with it; the temporary file is
// gone afterwards unless the rename happened. The copy read back is remembered as that
// of name, the path readers use.
DWORD replace(int folder, const std::string& path, const std::string& name,
              const std::string& temporary, const std::string& text, const struct stat* old) {
    const std::string temporaryName = temporary.substr(temporary.rfind('/') + 1);
    // A leftover of a crashed writer goes first, so that O_EXCL never follows a link.
    if (os::Unlink(temporary.c_str()) != 0 && errno != ENOENT) {
        return lastCode();
    }
    Descriptor file(os::OpenAt(folder, temporaryName.c_str(),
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
    Remember(name, written, std::make_shared<const ProfileFile>(text));
    return retryInterrupted([&] { return os::FSync(folder); }) == 0 ? ERROR_SUCCESS : lastCode();
}

}  // namespace

DWORD Rewrite(const std::string& name,
              const std::function<std::optional<std::string>(const ProfileFile&)>& change) {
    DWORD error = ERROR_SUCCESS;
    const std::string path = linkTarget(name, &error);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    const std::string folderPath = FolderOf(path);
    const std::string fileName = path.substr(path.rfind('/') + 1);
    const std::string temporary = folderPath + "/." + fileName + ".kordlls-tmp";

    Descriptor folder(os::Open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        return folderCode(errno);
    }
    const WriteLock lock(folder.get(), folderPath, fileName);
    if (lock.error() != ERROR_SUCCESS && !lock.folderIsReadOnly()) {
        return lock.error();
    }

    std::shared_ptr<const ProfileFile> current;
    struct stat info {};
    // Without blocking: a pipe put in the file's place must not hang the writer.
    Descriptor file(os::Open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (file.get() >= 0) {
        current = LoadOpen(file.get(), name, &info, &error);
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
    if (lock.error() != ERROR_SUCCESS) {
        return lock.error();
    }
    return replace(folder.get(), path, name, temporary, *text, file.get() >= 0 ? &info : nullptr);
}

}  // namespace kordlls::profile
