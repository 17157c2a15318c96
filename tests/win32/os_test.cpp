// The system-call table: faults by row name, and the one errno-to-Windows mapping.
#include <gtest/gtest.h>

#include <cerrno>

#include "win32/core/system_calls.h"
#include "win32/errors.h"
#include "win32/faults.h"

namespace {

TEST(ErrorFromErrno, GivesTheWindowsCodeOfEachCause) {
    const struct {
        int error;
        DWORD code;
    } table[] = {
        {0, ERROR_SUCCESS},
        {ENOENT, ERROR_FILE_NOT_FOUND},
        {ENOTDIR, ERROR_PATH_NOT_FOUND},
        {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
        {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
        {EACCES, ERROR_ACCESS_DENIED},
        {EPERM, ERROR_ACCESS_DENIED},
        {EISDIR, ERROR_ACCESS_DENIED},
        {EBADF, ERROR_INVALID_HANDLE},
        {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
        {EXDEV, ERROR_NOT_SAME_DEVICE},
        {EROFS, ERROR_WRITE_PROTECT},
        {ETXTBSY, ERROR_SHARING_VIOLATION},
        {EAGAIN, ERROR_LOCK_VIOLATION},
        {ENOSYS, ERROR_NOT_SUPPORTED},
        {EOPNOTSUPP, ERROR_NOT_SUPPORTED},
        {EEXIST, ERROR_FILE_EXISTS},
        {EINVAL, ERROR_INVALID_PARAMETER},
        {EPIPE, ERROR_BROKEN_PIPE},
        {ENOSPC, ERROR_DISK_FULL},
        {EDQUOT, ERROR_DISK_FULL},
        {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
        {EBUSY, ERROR_BUSY},
        {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
        {EFBIG, ERROR_FILE_TOO_LARGE},
        {EFAULT, ERROR_NOACCESS},
        {EIO, ERROR_IO_DEVICE},
        {ETIMEDOUT, ERROR_TIMEOUT},
        {ELOOP, ERROR_CANT_RESOLVE_FILENAME},
        {EPROTO, ERROR_IO_DEVICE},  // a cause without a Windows name is an I/O failure
    };
    for (const auto& row : table) {
        EXPECT_EQ(kordlls::os::ErrorFromErrno(row.error), row.code) << "errno " << row.error;
    }
}

TEST(KorFailCalls, FailsTheRowNamedAfterItsCallsThatSucceed) {
    KorFailCalls("open", 2, 2, EMFILE);
    int results[5];
    int errors[5];
    for (int i = 0; i < 5; ++i) {
        errno = 0;
        results[i] = kordlls::os::Open("/dev/null", O_RDONLY | O_CLOEXEC);
        errors[i] = errno;
        if (results[i] >= 0) {
            kordlls::os::Close(results[i]);
        }
    }
    EXPECT_GE(results[0], 0);
    EXPECT_GE(results[1], 0);
    EXPECT_EQ(results[2], -1);
    EXPECT_EQ(errors[2], EMFILE);
    EXPECT_EQ(results[3], -1);
    EXPECT_EQ(errors[3], EMFILE);
    EXPECT_GE(results[4], 0);

    // Another row is not touched; count 0 ends a pending fault.
    KorFailCalls("open", 0, 1, EIO);
    KorFailCalls("open", 0, 0, 0);
    const int fd = kordlls::os::Open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    KorFailNextCalls("openat", 1);
    EXPECT_EQ(kordlls::os::Close(fd), 0);
    KorFailNextCalls("openat", 0);
}

}  // namespace
