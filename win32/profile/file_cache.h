// Profile files as last read, one parsed copy per path, shared by every thread. A copy
// serves while the file's device, inode, size and modification time (to the nanosecond)
// are those it was read with; any change, by this process or another, is read afresh.
// A file changed within the last 50 ms is read at every call, since a second change
// within one tick of the file system's clock could keep both size and time.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>

#include "win32/profile/parsed_file.h"
#include "win32/types.h"

namespace kordlls::profile {

// Files larger than this are refused (ERROR_FILE_TOO_LARGE) rather than read into memory.
constexpr size_t kLargestProfile = 64u << 20;

// The file at path as it is now. Null when it cannot be read, with the Windows code in
// *error: 2 no such file, 3 no such folder, 5 no right to read (or not a file), others
// as the system's error says.
std::shared_ptr<const ProfileFile> Load(const std::string& path, DWORD* error);

// The same from a descriptor opened on path, whose identity is returned in *info.
std::shared_ptr<const ProfileFile> LoadOpen(int fd, const std::string& path, struct stat* info,
                                            DWORD* error);

// A copy that this layer just wrote to path, with the identity of the file written.
void Remember(const std::string& path, const struct stat& info,
              std::shared_ptr<const ProfileFile> file);

// Every copy dropped.
void ForgetAll();

}  // namespace kordlls::profile
