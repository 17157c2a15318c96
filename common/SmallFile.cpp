#include "common/SmallFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kordlls::common {
namespace {

void Refuse(SmallFile& file, SmallFileFault fault, const std::string& reason) {
    file.text.clear();
    file.fault = fault;
    file.reason = reason;
}

void RefuseErrno(SmallFile& file, int error) {
    file.error = error;
    Refuse(file, SmallFileFault::kCannotRead,
           std::string("cannot be read: ") + std::strerror(error));
}

// The checks of what was opened, in the order in which a caller would fix them.
void Check(SmallFile& file, const struct stat& info, const SmallFileRules& rules) {
    file.mode = info.st_mode & 07777;
    if (!S_ISREG(info.st_mode)) {
        Refuse(file, SmallFileFault::kNotRegular, "is not a regular file");
    } else if ((file.mode & ~rules.widestMode) != 0) {
        Refuse(file, SmallFileFault::kModeTooWide,
               "mode " + ModeText(file.mode) + " is wider than " + ModeText(rules.widestMode));
    } else if (rules.ownedByMe && info.st_uid != ::geteuid()) {
        Refuse(file, SmallFileFault::kNotMine, "is owned by another user");
    } else if (static_cast<unsigned long long>(info.st_size) > rules.maxBytes) {
        Refuse(file, SmallFileFault::kTooLarge, "is larger than " + SizeText(rules.maxBytes));
    }
}

void ReadAll(int fd, SmallFile& file, const SmallFileRules& rules) {
    char chunk[65536];
    while (true) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            RefuseErrno(file, errno);
            return;
        }
        if (got == 0) {
            return;
        }
        if (file.text.size() + static_cast<size_t>(got) > rules.maxBytes) {
            // It grew while being read.
            Refuse(file, SmallFileFault::kTooLarge, "is larger than " + SizeText(rules.maxBytes));
            return;
        }
        file.text.append(chunk, static_cast<size_t>(got));
    }
}

}  // namespace

std::string ModeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::string SizeText(size_t bytes) {
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) {
        return std::to_string(bytes >> 20) + " MiB";
    }
    if (bytes >= (1u << 10) && bytes % (1u << 10) == 0) {
        return std::to_string(bytes >> 10) + " KiB";
    }
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

SmallFile ReadSmallFile(const std::string& path, const SmallFileRules& rules) {
    SmallFile file;
    const int fd =
        ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (rules.noFollow ? O_NOFOLLOW : 0));
    if (fd < 0) {
        RefuseErrno(file, errno);
        return file;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        RefuseErrno(file, errno);
    } else {
        Check(file, info, rules);
    }
    if (file.ok()) {
        ReadAll(fd, file, rules);
    }
    ::close(fd);
    return file;
}

}  // namespace kordlls::common
