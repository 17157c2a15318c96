// The lock that writers of one profile file take, in every process and thread alike.
//
// It is a file beside the profile, ".<name>.kordlls-lock", made owner-only (0600): a user
// who may only read the folder cannot open it, so cannot hold it (a lock on the folder
// itself would be open to anyone who can read the folder). The file lives only while a
// writer holds it: the holder removes it before letting go, and a writer whose lock turns
// out to be on a file already removed takes a fresh one. A lock file that this process
// may not open (another user's writer made it) counts as held.
//
// A writer waits while the lock is held, up to a bounded time for any one holder (a new
// lock file means the last holder let go, and the wait starts again), then gives up with
// ERROR_LOCK_VIOLATION and says so on the debug output.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <string>

#include "win32/errors.h"
#include "win32/types.h"

namespace kordlls::profile {

// How long a writer waits for one holder by default.
constexpr std::chrono::milliseconds kDefaultLockWait{5000};

// Sets the wait for every writer from now on; for tests.
void SetWriteLockWait(std::chrono::milliseconds wait);

class WriteLock {
public:
    // Takes the lock of the profile file fileName (no folder) in the folder open as folder,
    // whose path is folderPath.
    WriteLock(int folder, const std::string& folderPath, const std::string& fileName);
    // Removes the lock file and lets go.
    ~WriteLock();
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;

    // ERROR_SUCCESS once held, else why not: 33 after the wait or when something other than
    // a file stands where the lock file goes, others from the system.
    DWORD error() const { return error_; }
    // The folder takes no new file (no right to write, a read-only file system), so the
    // lock could not be made; nothing can be written there either, and a caller that turns
    // out to change nothing may go on without it.
    bool folderIsReadOnly() const { return readOnly_; }

private:
    enum class Attempt { kHeld, kBusy, kGone, kFailed };

    Attempt attempt(int folder);
    Attempt inTheWay();
    Attempt busy(const struct stat& info);

    const std::string name_;
    const std::string path_;
    int fd_ = -1;
    DWORD error_ = ERROR_SUCCESS;
    bool readOnly_ = false;
    // The lock file last seen held, to tell a new holder from the same one.
    dev_t heldDevice_ = 0;
    ino_t heldInode_ = 0;
    timespec heldChanged_{};
    bool changed_ = false;
};

}  // namespace kordlls::profile
