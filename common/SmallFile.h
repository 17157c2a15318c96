// A whole small file read into memory, checked on the descriptor it is read from, so
// that a file swapped for another between a check and the read cannot slip through. Only
// a regular file is read: a FIFO would wait for a writer, a device (/dev/zero) read
// without end, and a folder read as nothing.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace kordlls::common {

struct SmallFileRules {
    size_t maxBytes = 0;    // a larger file is refused, also one that grows past it meanwhile
    bool noFollow = false;  // refuse a symbolic link as the last part of the path
    // Not 07777: refuse a file with any permission bit beyond these (0600 for a file that
    // holds a secret: none for group or others, none to execute, no set-id or sticky bit).
    mode_t widestMode = 07777;
    bool ownedByMe = false;  // refuse a file whose owner is not the effective user
};

enum class SmallFileFault {
    kNone,
    kCannotRead,  // open, fstat or read failed: error holds the errno
    kNotRegular,
    kTooLarge,
    kModeTooWide,
    kNotMine,
};

struct SmallFile {
    std::string text;  // the whole file without a fault; else empty
    SmallFileFault fault = SmallFileFault::kNone;
    int error = 0;    // the errno of kCannotRead
    mode_t mode = 0;  // the permission bits (07777) found, once the file was opened
    // Empty without a fault; else why, worded to follow the file's name and ": ":
    // "cannot be read: No such file or directory", "is not a regular file", "is larger
    // than 16 MiB", "mode 0644 is wider than 0600", "is owned by another user".
    std::string reason;

    bool ok() const { return fault == SmallFileFault::kNone; }
};

// path opened with O_RDONLY | O_NONBLOCK | O_CLOEXEC (and O_NOFOLLOW when the rules ask),
// checked against rules through fstat, and read whole.
SmallFile ReadSmallFile(const std::string& path, const SmallFileRules& rules);

// "16 MiB", "4 KiB" or "100 bytes": a size as the reasons above give it.
std::string SizeText(size_t bytes);
// "0644": permission bits as the reasons above give them.
std::string ModeText(mode_t mode);

}  // namespace kordlls::common
