#include "win32/core/system_calls.h"

#include <dlfcn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "win32/core/fault_points.h"
#include "win32/errors.h"

namespace kordlls::os {
namespace {

// The rows' default functions, with the argument lists of the wrappers (fixed, where
// the C library's are variadic).
int defaultOpen(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}
int defaultOpenAt(int folder, const char* path, int flags, mode_t mode) {
    return ::openat(folder, path, flags, mode);
}
int defaultRenameNoReplace(const char* from, const char* to) {
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}
void defaultSysLog(int priority, const char* text) {
    ::syslog(priority, "%s", text);
}
int defaultFcntl(int fd, int command, void* argument) {
    return ::fcntl(fd, command, argument);
}

struct Row {
    const char* name;
    void* const original;
    std::atomic<void*> current;
};

enum Call {
    kOpen,
    kOpenAt,
    kRead,
    kPRead,
    kWrite,
    kPWrite,
    kLSeek,
    kFTruncate,
    kFSync,
    kFDataSync,
    kClose,
    kRename,
    kRenameNoReplace,
    kUnlink,
    kMkDir,
    kRmDir,
    kStat,
    kLStat,
    kReadLink,
    kFStat,
    kFChmod,
    kFChown,
    kFcntl,
    kFlock,
    kOpenDir,
    kReadDir,
    kCloseDir,
    kDlOpen,
    kDlSym,
    kDlClose,
    kPoll,
    kGetCwd,
    kGetEUid,
    kGetEGid,
    kSysLog,
    kClockGetTime,
    kPthreadCreate,
    kGetHostName,
    kMMap,
    kMUnmap,
    kGetPid,
    kCalls
};

template <class Function>
void* asPointer(Function function) {
    return reinterpret_cast<void*>(function);
}

#define KORDLLS_ROW(name, function)  \
    {                                \
        name, asPointer(function), { \
            asPointer(function)      \
        }                            \
    }
Row rows[kCalls] = {
    KORDLLS_ROW("open", defaultOpen),
    KORDLLS_ROW("openat", defaultOpenAt),
    KORDLLS_ROW("read", ::read),
    KORDLLS_ROW("pread", ::pread),
    KORDLLS_ROW("write", ::write),
    KORDLLS_ROW("pwrite", ::pwrite),
    KORDLLS_ROW("lseek", ::lseek),
    KORDLLS_ROW("ftruncate", ::ftruncate),
    KORDLLS_ROW("fsync", ::fsync),
    KORDLLS_ROW("fdatasync", ::fdatasync),
    KORDLLS_ROW("close", ::close),
    KORDLLS_ROW("rename", ::rename),
    KORDLLS_ROW("renameat2", defaultRenameNoReplace),
    KORDLLS_ROW("unlink", ::unlink),
    KORDLLS_ROW("mkdir", ::mkdir),
    KORDLLS_ROW("rmdir", ::rmdir),
    KORDLLS_ROW("stat", static_cast<int (*)(const char*, struct stat*)>(::stat)),
    KORDLLS_ROW("lstat", ::lstat),
    KORDLLS_ROW("readlink", ::readlink),
    KORDLLS_ROW("fstat", ::fstat),
    KORDLLS_ROW("fchmod", ::fchmod),
    KORDLLS_ROW("fchown", ::fchown),
    KORDLLS_ROW("fcntl", defaultFcntl),
    KORDLLS_ROW("flock", ::flock),
    KORDLLS_ROW("opendir", ::opendir),
    KORDLLS_ROW("readdir", ::readdir),
    KORDLLS_ROW("closedir", ::closedir),
    KORDLLS_ROW("dlopen", ::dlopen),
    KORDLLS_ROW("dlsym", ::dlsym),
    KORDLLS_ROW("dlclose", ::dlclose),
    KORDLLS_ROW("poll", ::poll),
    KORDLLS_ROW("getcwd", ::getcwd),
    KORDLLS_ROW("geteuid", ::geteuid),
    KORDLLS_ROW("getegid", ::getegid),
    KORDLLS_ROW("syslog", defaultSysLog),
    KORDLLS_ROW("clock_gettime", ::clock_gettime),
    KORDLLS_ROW("pthread_create", ::pthread_create),
    KORDLLS_ROW("gethostname", ::gethostname),
    KORDLLS_ROW("mmap", ::mmap),
    KORDLLS_ROW("munmap", ::munmap),
    KORDLLS_ROW("getpid", ::getpid),
};
#undef KORDLLS_ROW

template <class Function>
Function row(Call call) {
    return reinterpret_cast<Function>(rows[call].current.load(std::memory_order_acquire));
}

// True (with errno set) when a test wants this call to fail.
bool failing(Call call) {
    int error = EIO;
    if (!faults::ShouldFail(rows[call].name, &error)) {
        return false;
    }
    errno = error;
    return true;
}

Row* find(const char* name) {
    for (Row& each : rows) {
        if (name != nullptr && std::strcmp(each.name, name) == 0) {
            return &each;
        }
    }
    return nullptr;
}

}  // namespace

#define KORDLLS_CALL(call, type, failure, ...) \
    return failing(call) ? (failure) : row<type>(call)(__VA_ARGS__)

int Open(const char* path, int flags, mode_t mode) {
    KORDLLS_CALL(kOpen, decltype(&defaultOpen), -1, path, flags, mode);
}
int OpenAt(int folder, const char* path, int flags, mode_t mode) {
    KORDLLS_CALL(kOpenAt, decltype(&defaultOpenAt), -1, folder, path, flags, mode);
}
ssize_t Read(int fd, void* buffer, size_t size) {
    KORDLLS_CALL(kRead, decltype(&::read), -1, fd, buffer, size);
}
ssize_t PRead(int fd, void* buffer, size_t size, off_t offset) {
    KORDLLS_CALL(kPRead, decltype(&::pread), -1, fd, buffer, size, offset);
}
ssize_t Write(int fd, const void* data, size_t size) {
    KORDLLS_CALL(kWrite, decltype(&::write), -1, fd, data, size);
}
ssize_t PWrite(int fd, const void* data, size_t size, off_t offset) {
    KORDLLS_CALL(kPWrite, decltype(&::pwrite), -1, fd, data, size, offset);
}
off_t LSeek(int fd, off_t offset, int whence) {
    KORDLLS_CALL(kLSeek, decltype(&::lseek), -1, fd, offset, whence);
}
int FTruncate(int fd, off_t size) {
    KORDLLS_CALL(kFTruncate, decltype(&::ftruncate), -1, fd, size);
}
int FSync(int fd) {
    KORDLLS_CALL(kFSync, decltype(&::fsync), -1, fd);
}
int FDataSync(int fd) {
    KORDLLS_CALL(kFDataSync, decltype(&::fdatasync), -1, fd);
}
int Close(int fd) {
    KORDLLS_CALL(kClose, decltype(&::close), -1, fd);
}
int Rename(const char* from, const char* to) {
    KORDLLS_CALL(kRename, decltype(&::rename), -1, from, to);
}
int RenameNoReplace(const char* from, const char* to) {
    KORDLLS_CALL(kRenameNoReplace, decltype(&defaultRenameNoReplace), -1, from, to);
}
int Unlink(const char* path) {
    KORDLLS_CALL(kUnlink, decltype(&::unlink), -1, path);
}
int MkDir(const char* path, mode_t mode) {
    KORDLLS_CALL(kMkDir, decltype(&::mkdir), -1, path, mode);
}
int RmDir(const char* path) {
    KORDLLS_CALL(kRmDir, decltype(&::rmdir), -1, path);
}
int Stat(const char* path, struct stat* info) {
    KORDLLS_CALL(kStat, int (*)(const char*, struct stat*), -1, path, info);
}
int LStat(const char* path, struct stat* info) {
    KORDLLS_CALL(kLStat, int (*)(const char*, struct stat*), -1, path, info);
}
ssize_t ReadLink(const char* path, char* buffer, size_t size) {
    KORDLLS_CALL(kReadLink, decltype(&::readlink), -1, path, buffer, size);
}
int FStat(int fd, struct stat* info) {
    KORDLLS_CALL(kFStat, int (*)(int, struct stat*), -1, fd, info);
}
int FChmod(int fd, mode_t mode) {
    KORDLLS_CALL(kFChmod, decltype(&::fchmod), -1, fd, mode);
}
int FChown(int fd, uid_t owner, gid_t group) {
    KORDLLS_CALL(kFChown, decltype(&::fchown), -1, fd, owner, group);
}
int FcntlLock(int fd, int command, struct flock* lock) {
    KORDLLS_CALL(kFcntl, decltype(&defaultFcntl), -1, fd, command, lock);
}
int Flock(int fd, int operation) {
    KORDLLS_CALL(kFlock, decltype(&::flock), -1, fd, operation);
}
DIR* OpenDir(const char* path) {
    KORDLLS_CALL(kOpenDir, decltype(&::opendir), nullptr, path);
}
dirent* ReadDir(DIR* folder) {
    KORDLLS_CALL(kReadDir, decltype(&::readdir), nullptr, folder);
}
int CloseDir(DIR* folder) {
    KORDLLS_CALL(kCloseDir, decltype(&::closedir), -1, folder);
}
void* DlOpen(const char* path, int flags) {
    KORDLLS_CALL(kDlOpen, decltype(&::dlopen), nullptr, path, flags);
}
void* DlSym(void* library, const char* name) {
    KORDLLS_CALL(kDlSym, decltype(&::dlsym), nullptr, library, name);
}
int DlClose(void* library) {
    KORDLLS_CALL(kDlClose, decltype(&::dlclose), -1, library);
}
int Poll(pollfd* descriptors, nfds_t count, int timeout) {
    KORDLLS_CALL(kPoll, decltype(&::poll), -1, descriptors, count, timeout);
}
char* GetCwd(char* buffer, size_t size) {
    KORDLLS_CALL(kGetCwd, decltype(&::getcwd), nullptr, buffer, size);
}
uid_t GetEUid() {
    KORDLLS_CALL(kGetEUid, decltype(&::geteuid), static_cast<uid_t>(-1));
}
gid_t GetEGid() {
    KORDLLS_CALL(kGetEGid, decltype(&::getegid), static_cast<gid_t>(-1));
}
void SysLog(int priority, const char* text) {
    if (!failing(kSysLog)) {
        row<decltype(&defaultSysLog)>(kSysLog)(priority, text);
    }
}
int ClockGetTime(clockid_t clock, timespec* now) {
    KORDLLS_CALL(kClockGetTime, decltype(&::clock_gettime), -1, clock, now);
}
int PthreadCreate(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                  void* argument) {
    KORDLLS_CALL(kPthreadCreate, decltype(&::pthread_create), errno, thread, attributes, start,
                 argument);
}
int GetHostName(char* name, size_t size) {
    KORDLLS_CALL(kGetHostName, decltype(&::gethostname), -1, name, size);
}
void* MMap(void* address, size_t size, int protection, int flags, int fd, off_t offset) {
    KORDLLS_CALL(kMMap, decltype(&::mmap), MAP_FAILED, address, size, protection, flags, fd,
                 offset);
}
int MUnmap(void* address, size_t size) {
    KORDLLS_CALL(kMUnmap, decltype(&::munmap), -1, address, size);
}
pid_t GetPid() {
    KORDLLS_CALL(kGetPid, decltype(&::getpid), -1);
}
#undef KORDLLS_CALL

DWORD ErrorFromErrno(int error) {
    switch (error) {
        case 0:
            return ERROR_SUCCESS;
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case EACCES:
        case EPERM:
        case EISDIR:
            return ERROR_ACCESS_DENIED;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        case EFAULT:
            return ERROR_NOACCESS;
        case ETXTBSY:
            return ERROR_SHARING_VIOLATION;
        case EPIPE:
            return ERROR_BROKEN_PIPE;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EROFS:
            return ERROR_WRITE_PROTECT;
        case EXDEV:
            return ERROR_NOT_SAME_DEVICE;
        case EAGAIN:
            return ERROR_LOCK_VIOLATION;
        case ENOSPC:
        case EDQUOT:
            return ERROR_DISK_FULL;
        case EEXIST:
            return ERROR_FILE_EXISTS;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        case ENOSYS:
        case EOPNOTSUPP:
            return ERROR_NOT_SUPPORTED;
        case ENOTEMPTY:
            return ERROR_DIR_NOT_EMPTY;
        case EBUSY:
            return ERROR_BUSY;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case EFBIG:
            return ERROR_FILE_TOO_LARGE;
        case ELOOP:
            return ERROR_CANT_RESOLVE_FILENAME;
        case ETIMEDOUT:
            return ERROR_TIMEOUT;
        case EIO:
        default:
            return ERROR_IO_DEVICE;
    }
}

bool SetSystemCall(const char* name, void* function) {
    Row* found = find(name);
    if (found == nullptr) {
        return false;
    }
    found->current.store(function == nullptr ? found->original : function,
                         std::memory_order_release);
    return true;
}

void* DefaultSystemCall(const char* name) {
    const Row* found = find(name);
    return found == nullptr ? nullptr : found->original;
}

}  // namespace kordlls::os
