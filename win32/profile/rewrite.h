// Changing a profile file so that no reader and no crash ever sees it half written.
//
// Writers of this layer take the file's write lock (write_lock.h), in every process and
// thread alike, and read the file again under it, so that two writers never lose each
// other's change. The new text goes to a temporary file in the same folder
// (".<name>.kordlls-tmp"), which is given the old file's owner (where this process may),
// group and mode, flushed and renamed over the file; then the folder is flushed. The lock
// is not on the file because the file's inode changes with every rename; the temporary
// name can be fixed because only the lock's holder uses it, and one left by a crash is
// replaced by the next writer.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "win32/profile/parsed_file.h"
#include "win32/types.h"

namespace kordlls::profile {

// A path that is a link changes the file it leads to; the link stays.
// change gets the file as it is under the lock (empty when there is none) and returns
// its new text, or nothing to leave it alone (a missing file is then not made). Returns
// ERROR_SUCCESS or the Windows code: 3 no such folder, 5 no right to write, 33 the lock
// stayed held by another writer, 112 a full disk, ... A failure before the rename leaves
// the old file as it was. When flushing the folder after the rename fails, the new file
// is in place but may not survive a crash, and its code is returned all the same.
DWORD Rewrite(const std::string& path,
              const std::function<std::optional<std::string>(const ProfileFile&)>& change);

}  // namespace kordlls::profile
