// Where a profile file lies: a name without a folder (no '\' or '/', no drive) in the
// Windows directory, any other through the path mapping of paths.h.
#pragma once

#include <string>

#include "win32/types.h"

namespace kordlls::profile {

// The Linux path of fileName. Mapping a Windows path looks at each folder on the way
// (for its case), so answers are remembered per name and configuration; fresh asks
// again, and makes the prefix with its Windows directory first. *remembered says whether
// the answer came from memory, so that a caller whose file was not there can ask afresh.
// A folder on the way that could not be looked at (an I/O error, not a missing folder)
// or a prefix that cannot be made gives its Windows code in *error (else 0), and the
// answer is not remembered.
std::string ProfilePath(const char* fileName, bool fresh, DWORD* error, bool* remembered = nullptr);

// The folder of a Linux path: "." for a bare name, "/" for one right below the root.
std::string FolderOf(const std::string& path);

}  // namespace kordlls::profile
