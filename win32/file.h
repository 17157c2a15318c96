// Files: CreateFileA and the calls on the handle it gives. Names are DOS paths (through
// the drive mapping of paths.h; a drive path makes the prefix on first use) or POSIX
// paths; a path component that is a symbolic link is followed as the operating system
// follows it (DeleteFileA and MoveFileExA act on a final link itself, as Windows does).
//
// Share modes hold among the users of this layer, across processes and between threads
// of one process, through advisory open-file-description locks: a handle opened for
// writing with FILE_SHARE_READ refuses another writer (ERROR_SHARING_VIOLATION, 32) and
// admits readers that share writing, as on Windows. Each handle holds shared locks on
// bytes far past any data, one byte per fact: open for read, for write, for delete, and
// denies read, write, delete; an opener marks its facts first, then looks for a
// conflicting fact of another descriptor (sharemode.h). DeleteFileA and MoveFileExA hold
// "open for delete" while they work, so a handle without FILE_SHARE_DELETE refuses them
// with 32. Programs that do not use this layer are not held back; Linux has no mandatory
// share modes. A lock ends with its handle, or with its process however that ends.
// A handle with no access (0) takes part in no share check, as on Windows.
//
// Files are made with mode 0600; every descriptor is close-on-exec; handles are never
// inherited (the security attributes and the template are ignored).
// FILE_FLAG_WRITE_THROUGH opens with O_DSYNC: a WriteFile that returns is on the disk.
// CREATE_ALWAYS and TRUNCATE_EXISTING empty the file only once the handle is admitted.
// A folder cannot be opened (5: this layer has no backup semantics). Opening never blocks:
// the descriptor is opened non-blocking, which Linux ignores for a regular file, so that
// a FIFO without a peer or a device cannot hold the caller; on such a handle a read or
// write that would wait fails instead. Access rights other
// than GENERIC_READ and GENERIC_WRITE, unknown share bits or dispositions, and
// TRUNCATE_EXISTING without GENERIC_WRITE give ERROR_INVALID_PARAMETER (87).
// These functions set the last error, as on Windows; a missing file gives 2, a missing
// folder on its way 3.
#pragma once

#include "win32/export.h"
#include "win32/registry.h"  // FILETIME: one definition for every object
#include "win32/security.h"  // GENERIC_READ, GENERIC_WRITE: one definition for every object
#include "win32/types.h"

#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004

#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_FLAG_WRITE_THROUGH 0x80000000u

#define INVALID_HANDLE_VALUE ((HANDLE)(INT_PTR)-1)
#define INVALID_FILE_SIZE 0xFFFFFFFFu
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu

#define FILE_TYPE_UNKNOWN 0x0000
#define FILE_TYPE_DISK 0x0001
#define FILE_TYPE_CHAR 0x0002
#define FILE_TYPE_PIPE 0x0003

#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2

#define MOVEFILE_REPLACE_EXISTING 0x00000001
#define MOVEFILE_WRITE_THROUGH 0x00000008

// Overlapped I/O is not supported: the pointer must be null, and ReadFile and WriteFile
// need a count to write to (else ERROR_INVALID_PARAMETER); a null buffer for a non-zero
// size gives ERROR_NOACCESS. A call the handle's access does not allow gives 5.
// What GetFileInformationByHandle tells. The creation time is the time of the last status
// change (Linux keeps no birth time here); the volume serial is the low half of the
// device number and the index the inode number, so that two handles on one file match.
// A file that every name was removed from has nNumberOfLinks 0.
struct BY_HANDLE_FILE_INFORMATION {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD dwVolumeSerialNumber;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD nNumberOfLinks;
    DWORD nFileIndexHigh;
    DWORD nFileIndexLow;
};
typedef BY_HANDLE_FILE_INFORMATION* LPBY_HANDLE_FILE_INFORMATION;

struct OVERLAPPED;
typedef OVERLAPPED* LPOVERLAPPED;

extern "C" {
// INVALID_HANDLE_VALUE and the last error on failure.
KORDLLS_API HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                               LPSECURITY_ATTRIBUTES attributes, DWORD creationDisposition,
                               DWORD flagsAndAttributes, HANDLE templateFile);
KORDLLS_API BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read,
                          LPOVERLAPPED overlapped);
// Writes all of buffer. When the system takes part of it and then fails, the function
// fails with the system's code and *written says how many bytes are in the file.
KORDLLS_API BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written,
                           LPOVERLAPPED overlapped);
// Without distanceHigh, a position past 4 GiB gives 87; a negative one gives 131. A
// result that equals INVALID_SET_FILE_POINTER sets NO_ERROR, as on Windows.
KORDLLS_API DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method);
// The file ends at the handle's position: bytes past it go, a file shorter than it grows
// with zeros. Needs write access (else 5).
KORDLLS_API BOOL SetEndOfFile(HANDLE file);
KORDLLS_API BOOL FlushFileBuffers(HANDLE file);
// FILE_TYPE_DISK for a regular file, FILE_TYPE_CHAR for a character device, FILE_TYPE_PIPE
// for a FIFO or a socket; anything else (a block device) is FILE_TYPE_UNKNOWN with
// NO_ERROR, and a failure FILE_TYPE_UNKNOWN with the last error, as Windows documents.
KORDLLS_API DWORD GetFileType(HANDLE file);
KORDLLS_API DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh);
// FILE_ATTRIBUTE_READONLY when the owner may not write, else FILE_ATTRIBUTE_NORMAL.
KORDLLS_API BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information);
KORDLLS_API BOOL DeleteFileA(LPCSTR fileName);
// An atomic rename; MOVEFILE_REPLACE_EXISTING lets it replace a file (else an existing
// target gives ERROR_ALREADY_EXISTS, 183, and stays), MOVEFILE_WRITE_THROUGH returns once
// the folders' entries are on the disk. Other flags give 87; across file systems, 17.
KORDLLS_API BOOL MoveFileExA(LPCSTR existingFileName, LPCSTR newFileName, DWORD flags);
}
