// Files: CreateFileA and the calls on the handle it gives. Names are DOS paths (through
// the drive mapping of paths.h) or POSIX paths; a path component that is a symbolic link
// is followed as the operating system follows it.
//
// Share modes hold among the users of this layer, across processes and between threads
// of one process, through advisory open-file-description locks: a handle opened for
// writing with FILE_SHARE_READ refuses another writer (ERROR_SHARING_VIOLATION, 32) and
// admits readers. Programs that do not use this layer are not held back; Linux has no
// mandatory share modes. A lock ends with the last handle on it, or with its process.
//
// Files are made with mode 0600; every descriptor is close-on-exec.
// FILE_FLAG_WRITE_THROUGH opens with O_DSYNC: a WriteFile that returns is on the disk.
// These functions set the last error, as on Windows.
#pragma once

#include "win32/export.h"
#include "win32/types.h"

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u

#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004

#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_FLAG_WRITE_THROUGH 0x80000000u

#define INVALID_HANDLE_VALUE ((HANDLE)(INT_PTR)-1)
#define INVALID_FILE_SIZE 0xFFFFFFFFu
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu

#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2

#define MOVEFILE_REPLACE_EXISTING 0x00000001
#define MOVEFILE_WRITE_THROUGH 0x00000008

// Overlapped I/O is not supported: the pointer must be null.
struct OVERLAPPED;
typedef OVERLAPPED* LPOVERLAPPED;

extern "C" {
// INVALID_HANDLE_VALUE and the last error on failure.
KORDLLS_API HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                               LPSECURITY_ATTRIBUTES attributes, DWORD creationDisposition,
                               DWORD flagsAndAttributes, HANDLE templateFile);
KORDLLS_API BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read,
                          LPOVERLAPPED overlapped);
// A short write reports the bytes written in *written.
KORDLLS_API BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written,
                           LPOVERLAPPED overlapped);
KORDLLS_API DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method);
KORDLLS_API BOOL FlushFileBuffers(HANDLE file);
KORDLLS_API DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh);
KORDLLS_API BOOL DeleteFileA(LPCSTR fileName);
// An atomic rename; MOVEFILE_REPLACE_EXISTING lets it replace a file.
KORDLLS_API BOOL MoveFileExA(LPCSTR existingFileName, LPCSTR newFileName, DWORD flags);
}
