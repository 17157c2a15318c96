// The prefix folder for the layer's own use (paths.h says what it is).
#pragma once

#include <string>

#include "win32/types.h"

namespace kordlls::paths {
// The prefix folder, made if missing; empty (and errno set) when it cannot be made.
std::string Prefix();
// The prefix folder as configured, whether or not it exists.
std::string PrefixLocation();
// The Windows directory as configured (a Windows path), whether or not it exists.
std::string WindowsDirectory();
// The Windows code for a failure of Prefix(), from the errno it left: a prefix setting
// that names no usable folder (relative, empty) is a path not found.
DWORD PrefixError(int error);
// True for a path that starts with a drive letter and a colon.
bool IsDrivePath(const std::string& path);
// The Linux path of a Windows one. "X:\\a\\b" names <prefix>/drive_x/a/b (the letter in
// lower case); each level is matched without regard to case when the exact name is not
// there, and kept as given when neither is; "." and ".." are resolved as Windows does,
// so that no drive path leaves its drive folder. A path starting with '/' passes unchanged;
// any other is relative to the working directory, backslashes read as slashes.
// A folder on the way that could not be read (other than missing or not listable) leaves
// its errno in *error, so that an I/O failure is not taken for a missing file; else 0.
std::string PosixPath(const std::string& path, int* error = nullptr);
}  // namespace kordlls::paths
