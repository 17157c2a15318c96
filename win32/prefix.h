// The prefix folder for the layer's own use (paths.h says what it is).
#pragma once

#include <string>

namespace kordlls::paths {
// The prefix folder, made if missing; empty (and errno set) when it cannot be made.
std::string Prefix();
// The prefix folder as configured, whether or not it exists.
std::string PrefixLocation();
// The Windows directory as configured (a Windows path), whether or not it exists.
std::string WindowsDirectory();
// The Linux path of a Windows one. "X:\\a\\b" names <prefix>/drive_x/a/b (the letter in
// lower case); each level is matched without regard to case when the exact name is not
// there, and kept as given when neither is. A path starting with '/' passes unchanged;
// any other is relative to the working directory, backslashes read as slashes.
std::string PosixPath(const std::string& path);
}  // namespace kordlls::paths
