// The one seam between this layer and the operating system. Every system call the layer
// makes goes through a row of one table (its name, the function in use and the default),
// so that a test can put another function in a row and make a call fail, or write short,
// exactly where it wants; nothing above this file calls the system directly.
//
// Faults: KorFailNextCalls / KorFailCalls (faults.h) name a row ("write", "fsync",
// "open", ...) to make its calls fail with an errno without replacing the row.
// SetSystemCall is for tests only.
//
// ErrorFromErrno is the one place where an errno becomes a Windows code.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include "win32/types.h"

namespace kordlls::os {

int Open(const char* path, int flags, mode_t mode = 0);
int OpenAt(int folder, const char* path, int flags, mode_t mode = 0);
ssize_t Read(int fd, void* buffer, size_t size);
ssize_t PRead(int fd, void* buffer, size_t size, off_t offset);
ssize_t Write(int fd, const void* data, size_t size);
ssize_t PWrite(int fd, const void* data, size_t size, off_t offset);
off_t LSeek(int fd, off_t offset, int whence);
int FTruncate(int fd, off_t size);
int FSync(int fd);
int FDataSync(int fd);
int Close(int fd);
int Rename(const char* from, const char* to);
// rename that fails with EEXIST instead of replacing an existing file (renameat2 with
// RENAME_NOREPLACE), so that a move without replace cannot lose the target.
int RenameNoReplace(const char* from, const char* to);
int Unlink(const char* path);
int MkDir(const char* path, mode_t mode);
int RmDir(const char* path);
int Stat(const char* path, struct stat* info);
int LStat(const char* path, struct stat* info);
ssize_t ReadLink(const char* path, char* buffer, size_t size);
int FStat(int fd, struct stat* info);
int FChmod(int fd, mode_t mode);
int FChown(int fd, uid_t owner, gid_t group);
// fcntl with a lock (F_OFD_SETLK, F_OFD_GETLK, ...).
int FcntlLock(int fd, int command, struct flock* lock);
int Flock(int fd, int operation);
DIR* OpenDir(const char* path);
dirent* ReadDir(DIR* folder);
int CloseDir(DIR* folder);
void* DlOpen(const char* path, int flags);
void* DlSym(void* library, const char* name);
int DlClose(void* library);
int Poll(pollfd* descriptors, nfds_t count, int timeout);
char* GetCwd(char* buffer, size_t size);
uid_t GetEUid();
gid_t GetEGid();
// syslog(priority, "%s", text): the text as it stands, never read as a format.
void SysLog(int priority, const char* text);
int ClockGetTime(clockid_t clock, timespec* now);
// Returns the error number itself, as pthread_create does.
int PthreadCreate(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                  void* argument);
int GetHostName(char* name, size_t size);
void* MMap(void* address, size_t size, int protection, int flags, int fd, off_t offset);
int MUnmap(void* address, size_t size);
pid_t GetPid();

// The Windows code for an errno (ENOENT 2, ENOTDIR 3, EACCES and EPERM 5, EEXIST 80,
// ENOSPC 112, ...). Callers whose Windows function documents another code for the same
// cause (183 for an existing folder, 32 for a held lock) say so where they call.
DWORD ErrorFromErrno(int error);

// Tests only: the row named name now calls function (of the row's type; null puts the
// default back). False for a name that is no row.
bool SetSystemCall(const char* name, void* function);
// The function a row calls by default; null for no such row.
void* DefaultSystemCall(const char* name);

}  // namespace kordlls::os
