// Share modes among the users of this layer, kept as advisory open-file-description locks
// (F_OFD_SETLK) on bytes far past any data: such locks never hold back I/O, and they
// belong to one descriptor, so threads of one process are told apart as processes are,
// and a holder's locks end with its last descriptor, however its process ends.
//
// Each byte stands for one fact about a handle, held as a shared lock:
//   open for read, open for write, open for delete   what the handle may do,
//   denies read, denies write, denies delete         what its share mode refuses others.
// An opener first takes the locks of its own facts, then asks (F_OFD_GETLK) whether
// another descriptor holds a fact that conflicts with them. Marking before looking means
// that two openers racing can never both be admitted; when both saw each other and
// backed off, each looks again without its marks and tries anew, a few times.
#pragma once

#include <string>

#include "win32/types.h"

namespace kordlls::sharemode {

struct Request {
    bool read = false;
    bool write = false;
    bool remove = false;
    bool shareRead = false;
    bool shareWrite = false;
    bool shareDelete = false;
};

// Gives fd the locks of request. 0 on success, ERROR_SHARING_VIOLATION when another
// holder's share mode or access conflicts, else the code of the failed lock call.
// A descriptor not open for reading cannot take shared locks: it is checked against the
// holders but leaves no marks (a file its process may write but not read).
DWORD Acquire(int fd, const Request& request, bool canMark);

// A file marked open for delete while DeleteFileA or MoveFileExA removes or renames it.
class DeleteIntent {
public:
    DeleteIntent() = default;
    ~DeleteIntent();
    DeleteIntent(const DeleteIntent&) = delete;
    DeleteIntent& operator=(const DeleteIntent&) = delete;

    // 0 when path may go (or is no file this layer can hold: missing, a symbolic link,
    // one the caller cannot read); ERROR_SHARING_VIOLATION when a handle denies delete.
    DWORD Begin(const std::string& path);

private:
    int fd_ = -1;
};

}  // namespace kordlls::sharemode
