#include "win32/file.h"

#include <cerrno>
#include <memory>
#include <new>
#include <string>

#include "win32/core/entry_guard.h"
#include "win32/core/entry_points.inc"
#include "win32/core/file_time.h"
#include "win32/core/handle_table.h"
#include "win32/core/system_calls.h"
#include "win32/errors.h"
#include "win32/files/machine_paths.h"
#include "win32/files/share_modes.h"

namespace {

namespace handles = kordlls::handles;
namespace os = kordlls::os;

constexpr DWORD kKnownAccess = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kKnownShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kKnownMoveFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
// Opening with O_EXCL and then without it tells a new file from an existing one; a file
// that keeps appearing and vanishing between the two is opened plainly at the end.
constexpr int kCreateAttempts = 3;

class FileObject : public handles::Object {
public:
    FileObject(int descriptor, bool mayRead, bool mayWrite)
        : fd(descriptor), canRead(mayRead), canWrite(mayWrite) {}
    ~FileObject() override { os::Close(fd); }
    FileObject(const FileObject&) = delete;
    FileObject& operator=(const FileObject&) = delete;

    const int fd;
    const bool canRead;
    const bool canWrite;
};

BOOL fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

std::shared_ptr<FileObject> findFile(HANDLE file) {
    auto found = handles::Find<FileObject>(file, handles::Kind::File);
    if (found == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
    }
    return found;
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Linux says ENOENT for a missing file and for a missing folder on its way; Windows tells
// them apart (2 and 3).
DWORD pathError(const std::string& path, int error) {
    if (error != ENOENT) {
        return os::ErrorFromErrno(error);
    }
    struct stat info {};
    if (os::Stat(folderOf(path).c_str(), &info) == 0) {
        return S_ISDIR(info.st_mode) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    }
    return errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : os::ErrorFromErrno(errno);
}

// The Linux path of name; false (and the last error) when there is none.
bool posixName(LPCSTR name, std::string* path) {
    if (name == nullptr || *name == '\0') {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    // A drive lives in the prefix, which is made on first use.
    if (kordlls::paths::IsDrivePath(name) && kordlls::paths::Prefix().empty()) {
        SetLastError(kordlls::paths::PrefixError(errno));
        return false;
    }
    int error = 0;
    *path = kordlls::paths::PosixPath(name, &error);
    if (error != 0) {
        SetLastError(os::ErrorFromErrno(error));
        return false;
    }
    return true;
}

int openFor(const std::string& path, int flags, DWORD disposition, bool* existed) {
    const char* name = path.c_str();
    *existed = false;
    switch (disposition) {
        case CREATE_NEW:
            return os::Open(name, flags | O_CREAT | O_EXCL, 0600);
        case OPEN_EXISTING:
        case TRUNCATE_EXISTING:
            *existed = true;
            return os::Open(name, flags);
        default:
            break;
    }
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        int fd = os::Open(name, flags);
        if (fd >= 0 || errno != ENOENT) {
            *existed = fd >= 0;
            return fd;
        }
        fd = os::Open(name, flags | O_CREAT | O_EXCL, 0600);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    // Still there and not there: a dangling symbolic link, whose target O_CREAT makes.
    return os::Open(name, flags | O_CREAT, 0600);
}

enum class Direction { read, write };

// ReadFile and WriteFile: all of size, in as many system calls as it takes. A read stops
// at the end of the file; a file that takes no more bytes is full.
BOOL transfer(Direction direction, HANDLE file, const void* buffer, DWORD size, LPDWORD done,
              LPOVERLAPPED overlapped) {
    if (done == nullptr || overlapped != nullptr) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    *done = 0;
    auto object = findFile(file);
    if (object == nullptr) {
        return FALSE;
    }
    const bool reading = direction == Direction::read;
    if (!(reading ? object->canRead : object->canWrite)) {
        return fail(ERROR_ACCESS_DENIED);
    }
    if (buffer == nullptr && size != 0) {
        return fail(ERROR_NOACCESS);
    }
    while (*done < size) {
        const auto* at = static_cast<const char*>(buffer) + *done;
        const ssize_t moved = reading ? os::Read(object->fd, const_cast<char*>(at), size - *done)
                                      : os::Write(object->fd, at, size - *done);
        if (moved < 0 && errno == EINTR) {
            continue;
        }
        if (moved < 0) {
            return fail(os::ErrorFromErrno(errno));
        }
        if (moved == 0) {
            return reading ? TRUE : fail(ERROR_DISK_FULL);
        }
        *done += static_cast<DWORD>(moved);
    }
    return TRUE;
}

// The low half of a 64-bit result, the high half in *high. A low half that looks like the
// failure value (INVALID_SET_FILE_POINTER, INVALID_FILE_SIZE) sets NO_ERROR, so that the
// caller can tell success, as Windows documents.
DWORD lowPart(uint64_t value, DWORD* high) {
    *high = static_cast<DWORD>(value >> 32);
    const auto low = static_cast<DWORD>(value);
    if (low == 0xFFFFFFFFu) {
        SetLastError(NO_ERROR);
    }
    return low;
}

FILETIME fileTimeOf(const timespec& time) {
    const auto ticks = static_cast<uint64_t>(kordlls::FileTimeTicks(time));
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// The folder's entries on the disk, for MOVEFILE_WRITE_THROUGH.
bool syncFolder(const std::string& folder) {
    const int fd = os::Open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool synced = os::FSync(fd) == 0;
    const int saved = errno;
    os::Close(fd);
    errno = saved;
    return synced;
}

}  // namespace

namespace unguarded {

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE) {
    const bool read = (desiredAccess & GENERIC_READ) != 0;
    const bool write = (desiredAccess & GENERIC_WRITE) != 0;
    const bool truncates =
        creationDisposition == CREATE_ALWAYS || creationDisposition == TRUNCATE_EXISTING;
    if ((desiredAccess & ~kKnownAccess) != 0 || (shareMode & ~kKnownShare) != 0 ||
        creationDisposition < CREATE_NEW || creationDisposition > TRUNCATE_EXISTING ||
        (creationDisposition == TRUNCATE_EXISTING && !write)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string path;
    if (!posixName(fileName, &path)) {
        return INVALID_HANDLE_VALUE;
    }
    // Without O_NONBLOCK, a FIFO opened for reading or writing alone waits for its peer.
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if ((flagsAndAttributes & FILE_FLAG_WRITE_THROUGH) != 0 && write) {
        flags |= O_DSYNC;
    }
    // Share locks need a readable descriptor, and emptying a file a writable one; the
    // handle's own access is kept apart and checked by each call.
    bool canMark = true;
    bool existed = false;
    int fd = -1;
    if (write || truncates) {
        fd = openFor(path, flags | O_RDWR, creationDisposition, &existed);
        if (fd < 0 && errno == EACCES && !read) {
            canMark = false;
            fd = openFor(path, flags | O_WRONLY, creationDisposition, &existed);
        }
    } else {
        fd = openFor(path, flags | O_RDONLY, creationDisposition, &existed);
    }
    if (fd < 0) {
        SetLastError(pathError(path, errno));
        return INVALID_HANDLE_VALUE;
    }
    std::shared_ptr<FileObject> object;
    try {
        object = std::make_shared<FileObject>(fd, read, write);
    } catch (const std::bad_alloc&) {
        os::Close(fd);
        SetLastError(ERROR_OUTOFMEMORY);
        return INVALID_HANDLE_VALUE;
    }
    struct stat info {};
    if (os::FStat(fd, &info) != 0) {
        SetLastError(os::ErrorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    // Windows opens a folder only with backup semantics, which this layer does not offer.
    if (S_ISDIR(info.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    if (read || write) {
        kordlls::sharemode::Request request;
        request.read = read;
        request.write = write;
        request.shareRead = (shareMode & FILE_SHARE_READ) != 0;
        request.shareWrite = (shareMode & FILE_SHARE_WRITE) != 0;
        request.shareDelete = (shareMode & FILE_SHARE_DELETE) != 0;
        const DWORD shared = kordlls::sharemode::Acquire(fd, request, canMark);
        if (shared != ERROR_SUCCESS) {
            SetLastError(shared);
            return INVALID_HANDLE_VALUE;
        }
    }
    // Emptied only once admitted, so that a refused open leaves the holder's data alone.
    if (existed && truncates && info.st_size != 0 && os::FTruncate(fd, 0) != 0) {
        SetLastError(os::ErrorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = handles::Add(handles::Kind::File, std::move(object));
    if (handle == nullptr) {
        SetLastError(ERROR_OUTOFMEMORY);
        return INVALID_HANDLE_VALUE;
    }
    const bool reportsExisting =
        creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS;
    SetLastError(existed && reportsExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped) {
    return transfer(Direction::read, file, buffer, toRead, read, overlapped);
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written,
               LPOVERLAPPED overlapped) {
    return transfer(Direction::write, file, buffer, toWrite, written, overlapped);
}

DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method) {
    auto object = findFile(file);
    if (object == nullptr) {
        return INVALID_SET_FILE_POINTER;
    }
    const int64_t move = distanceHigh == nullptr
                             ? distance
                             : static_cast<int64_t>((static_cast<uint64_t>(*distanceHigh) << 32) |
                                                    static_cast<DWORD>(distance));
    int64_t from = 0;
    if (method == FILE_CURRENT) {
        from = os::LSeek(object->fd, 0, SEEK_CUR);
    } else if (method == FILE_END) {
        struct stat info {};
        from = os::FStat(object->fd, &info) == 0 ? info.st_size : -1;
    } else if (method != FILE_BEGIN) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (from < 0) {
        SetLastError(os::ErrorFromErrno(errno));
        return INVALID_SET_FILE_POINTER;
    }
    if ((move > 0 && from > INT64_MAX - move) || from + move < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return INVALID_SET_FILE_POINTER;
    }
    const int64_t to = from + move;
    // Without a high part the caller cannot be told a position past 4 GiB.
    if (distanceHigh == nullptr && to > static_cast<int64_t>(UINT32_MAX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (os::LSeek(object->fd, to, SEEK_SET) < 0) {
        SetLastError(os::ErrorFromErrno(errno));
        return INVALID_SET_FILE_POINTER;
    }
    DWORD high = 0;
    const DWORD low = lowPart(static_cast<uint64_t>(to), &high);
    if (distanceHigh != nullptr) {
        *distanceHigh = static_cast<LONG>(high);
    }
    return low;
}

BOOL SetEndOfFile(HANDLE file) {
    auto object = findFile(file);
    if (object == nullptr) {
        return FALSE;
    }
    if (!object->canWrite) {
        return fail(ERROR_ACCESS_DENIED);
    }
    const off_t position = os::LSeek(object->fd, 0, SEEK_CUR);
    if (position < 0 || os::FTruncate(object->fd, position) != 0) {
        return fail(os::ErrorFromErrno(errno));
    }
    return TRUE;
}

DWORD GetFileType(HANDLE file) {
    auto object = findFile(file);
    if (object == nullptr) {
        return FILE_TYPE_UNKNOWN;
    }
    struct stat info {};
    if (os::FStat(object->fd, &info) != 0) {
        SetLastError(os::ErrorFromErrno(errno));
        return FILE_TYPE_UNKNOWN;
    }
    SetLastError(NO_ERROR);
    if (S_ISREG(info.st_mode)) {
        return FILE_TYPE_DISK;
    }
    if (S_ISCHR(info.st_mode)) {
        return FILE_TYPE_CHAR;
    }
    return S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode) ? FILE_TYPE_PIPE : FILE_TYPE_UNKNOWN;
}

BOOL FlushFileBuffers(HANDLE file) {
    auto object = findFile(file);
    if (object == nullptr) {
        return FALSE;
    }
    if (!object->canWrite) {
        return fail(ERROR_ACCESS_DENIED);
    }
    if (os::FSync(object->fd) != 0) {
        return fail(os::ErrorFromErrno(errno));
    }
    return TRUE;
}

DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh) {
    auto object = findFile(file);
    if (object == nullptr) {
        return INVALID_FILE_SIZE;
    }
    struct stat info {};
    if (os::FStat(object->fd, &info) != 0) {
        SetLastError(os::ErrorFromErrno(errno));
        return INVALID_FILE_SIZE;
    }
    DWORD high = 0;
    const DWORD low = lowPart(static_cast<uint64_t>(info.st_size), &high);
    if (sizeHigh != nullptr) {
        *sizeHigh = high;
    }
    return low;
}

BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information) {
    if (information == nullptr) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    auto object = findFile(file);
    if (object == nullptr) {
        return FALSE;
    }
    struct stat info {};
    if (os::FStat(object->fd, &info) != 0) {
        return fail(os::ErrorFromErrno(errno));
    }
    information->dwFileAttributes =
        (info.st_mode & S_IWUSR) != 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
    information->ftCreationTime = fileTimeOf(info.st_ctim);
    information->ftLastAccessTime = fileTimeOf(info.st_atim);
    information->ftLastWriteTime = fileTimeOf(info.st_mtim);
    information->dwVolumeSerialNumber = static_cast<DWORD>(info.st_dev);
    information->nFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(info.st_size) >> 32);
    information->nFileSizeLow = static_cast<DWORD>(info.st_size);
    information->nNumberOfLinks = static_cast<DWORD>(info.st_nlink);
    information->nFileIndexHigh = static_cast<DWORD>(info.st_ino >> 32);
    information->nFileIndexLow = static_cast<DWORD>(info.st_ino);
    return TRUE;
}

BOOL DeleteFileA(LPCSTR fileName) {
    std::string path;
    if (!posixName(fileName, &path)) {
        return FALSE;
    }
    kordlls::sharemode::DeleteIntent intent;
    const DWORD held = intent.Begin(path);
    if (held != ERROR_SUCCESS) {
        return fail(held);
    }
    if (os::Unlink(path.c_str()) != 0) {
        return fail(pathError(path, errno));
    }
    return TRUE;
}

BOOL MoveFileExA(LPCSTR existingFileName, LPCSTR newFileName, DWORD flags) {
    if ((flags & ~kKnownMoveFlags) != 0) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    std::string from;
    std::string to;
    if (!posixName(existingFileName, &from) || !posixName(newFileName, &to)) {
        return FALSE;
    }
    const bool replace = (flags & MOVEFILE_REPLACE_EXISTING) != 0;
    kordlls::sharemode::DeleteIntent leaving;
    kordlls::sharemode::DeleteIntent replaced;
    DWORD held = leaving.Begin(from);
    if (held == ERROR_SUCCESS && replace) {
        held = replaced.Begin(to);
    }
    if (held != ERROR_SUCCESS) {
        return fail(held);
    }
    const int moved = replace ? os::Rename(from.c_str(), to.c_str())
                              : os::RenameNoReplace(from.c_str(), to.c_str());
    if (moved != 0) {
        const int error = errno;
        if (error == EEXIST) {
            return fail(ERROR_ALREADY_EXISTS);
        }
        // Both a missing file and a missing target folder say ENOENT.
        struct stat info {};
        if (error == ENOENT && os::LStat(from.c_str(), &info) == 0) {
            return fail(ERROR_PATH_NOT_FOUND);
        }
        if (error == ENOENT && errno != ENOENT && errno != ENOTDIR) {
            return fail(os::ErrorFromErrno(errno));
        }
        return fail(pathError(from, error));
    }
    if ((flags & MOVEFILE_WRITE_THROUGH) != 0) {
        const std::string target = folderOf(to);
        const std::string source = folderOf(from);
        if (!syncFolder(target) || (source != target && !syncFolder(source))) {
            return fail(os::ErrorFromErrno(errno));
        }
    }
    return TRUE;
}

}  // namespace unguarded

// The exported entry points: this file's part of entry_points.inc.
KORDLLS_FILE_ENTRIES(KORDLLS_GUARDED_ENTRY)
