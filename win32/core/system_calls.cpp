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

// The list's default arguments belong to the declarations (system_calls.h) only.
#define KORDLLS_OR(value)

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
int defaultFcntlLock(int fd, int command, struct flock* lock) {
    return ::fcntl(fd, command, lock);
}

struct Row {
    const char* name;
    void* const original;
    std::atomic<void*> current;
};

enum Call {
#define KORDLLS_SYSTEM_CALL(Wrapper, row, Return, parameters, arguments, original, failure) \
    k##Wrapper,
#include "win32/core/system_calls.inc"
#undef KORDLLS_SYSTEM_CALL
    kCalls
};

template <class Function>
void* asPointer(Function function) {
    return reinterpret_cast<void*>(function);
}

// A row holds its original function as one of the wrapper's type, so that an original of
// another type does not compile.
#define KORDLLS_SYSTEM_CALL(Wrapper, row, Return, parameters, arguments, original, failure) \
    {row, asPointer<Return(*) parameters>(original), {asPointer<Return(*) parameters>(original)}},
Row rows[kCalls] = {
#include "win32/core/system_calls.inc"
};
#undef KORDLLS_SYSTEM_CALL

template <class Function>
Function call(Call which) {
    return reinterpret_cast<Function>(rows[which].current.load(std::memory_order_acquire));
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

#define KORDLLS_SYSTEM_CALL(Wrapper, row, Return, parameters, arguments, original, failure)        \
    Return Wrapper parameters {                                                                    \
        return failing(k##Wrapper) ? (failure) : call<Return(*) parameters>(k##Wrapper) arguments; \
    }
#include "win32/core/system_calls.inc"
#undef KORDLLS_SYSTEM_CALL
#undef KORDLLS_OR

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
