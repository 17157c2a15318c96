// Looking a name up in a folder as a Windows file system matches it: the exact name
// first, else an entry that differs from it only in the case of ASCII letters.
#pragma once

#include <string>

namespace kordlls::paths {

enum class EntryKind { any, regularFile };

// The name of the entry of folder that matches name and is of kind (a regular file is
// one after symbolic links); empty when none is. A folder that is missing or may not be
// listed, or an entry that vanishes, simply has no match; any other failure to look
// leaves its errno in *error (else 0), so that callers do not take it for a missing name.
std::string FindEntryIgnoringCase(const std::string& folder, const std::string& name,
                                  EntryKind kind, int* error);

}  // namespace kordlls::paths
