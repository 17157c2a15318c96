// A file replaced whole or not at all. The new bytes go to a temporary file of a name
// no one else can have chosen, made beside the target (so that the rename stays in one
// file system), are flushed to the disk, and the temporary is renamed over the target;
// the folder is flushed last, so that the rename itself survives a crash. Two
// replacements of one file at once each succeed, and the file is then one of the two.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace kordlls::common {

struct AtomicWrite {
    bool ok = false;
    // Empty on success; else the step that failed and why, worded to follow "writing
    // FILE failed: ", as in "creating a temporary file beside it: Permission denied".
    std::string error;
    int errorNumber = 0;  // the errno of that step
};

// Replaces path with bytes. The temporary is created with O_EXCL | O_NOFOLLOW, so that
// nothing planted at its name (a symbolic link, a file) is ever written through, with
// permission bits mode as open(2) applies them (less the umask). On a failure at any
// step the temporary is removed and path is as it was. A symbolic link at path is
// replaced by the file, not followed.
AtomicWrite ReplaceFile(const std::string& path, std::string_view bytes, mode_t mode = 0600);

}  // namespace kordlls::common
