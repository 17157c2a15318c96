#include "common/AtomicFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

namespace kordlls::common {
namespace {

// Names are drawn until one is free; O_EXCL makes a taken one harmless, so that the
// names need to be hard to guess only to keep a planter from making every try fail.
const int kNameTries = 100;

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string RandomSuffix() {
    static std::atomic<unsigned> counter{0};
    std::random_device device;
    std::seed_seq seed{
        device(), device(), static_cast<unsigned>(::getpid()), counter++,
        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())};
    std::mt19937_64 draw(seed);
    char text[20];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(draw()));
    return text;
}

AtomicWrite Failed(const std::string& step, int error) {
    AtomicWrite result;
    result.error = step + ": " + std::strerror(error);
    result.errorNumber = error;
    return result;
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote < 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(wrote));
    }
    return true;
}

// The temporary's steps after its creation; fd is -1 once closed, whether or not the
// close succeeded (the descriptor is gone either way). On a failure the caller removes
// the temporary.
AtomicWrite FillAndRename(int& fd, const std::string& temporary, const std::string& path,
                          std::string_view bytes) {
    if (!WriteAll(fd, bytes)) {
        return Failed("writing the temporary file " + temporary, errno);
    }
    if (::fsync(fd) != 0) {
        return Failed("flushing the temporary file " + temporary + " to disk", errno);
    }
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) {
        return Failed("closing the temporary file " + temporary, errno);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        return Failed("renaming " + temporary + " over it", errno);
    }
    AtomicWrite done;
    done.ok = true;
    return done;
}

}  // namespace

AtomicWrite ReplaceFile(const std::string& path, std::string_view bytes, mode_t mode) {
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < kNameTries; ++attempt) {
        temporary = path + "." + RandomSuffix() + ".tmp";
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) {
            return Failed("creating a temporary file beside it", errno);
        }
    }
    if (fd < 0) {
        return Failed("creating a temporary file beside it", EEXIST);
    }
    AtomicWrite result = FillAndRename(fd, temporary, path, bytes);
    if (!result.ok) {
        if (fd >= 0) {
            ::close(fd);
        }
        ::unlink(temporary.c_str());
        return result;
    }
    // Without the folder's flush a crash could still undo the rename: the caller is told,
    // although the file already holds the new bytes.
    const int folder = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0 || ::fsync(folder) != 0) {
        result = Failed(
            "flushing its folder to disk after the rename (the file holds the new "
            "bytes)",
            errno);
    }
    if (folder >= 0) {
        ::close(folder);
    }
    return result;
}

}  // namespace kordlls::common
