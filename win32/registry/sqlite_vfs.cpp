#include "win32/registry/sqlite_vfs.h"

#include <sqlite3.h>

#include <cerrno>
#include <mutex>

#include "win32/core/fault_points.h"
#include "win32/core/system_calls.h"

namespace kordlls::registry {
namespace {

const char kVfsName[] = "kordlls";

// Adapters with the argument lists SQLite's table declares.
int sqliteOpen(const char* path, int flags, int mode) {
    return os::Open(path, flags, static_cast<mode_t>(mode));
}
int sqliteClose(int fd) {
    return os::Close(fd);
}
ssize_t sqliteRead(int fd, void* buffer, size_t size) {
    return os::Read(fd, buffer, size);
}
ssize_t sqlitePRead(int fd, void* buffer, size_t size, off_t offset) {
    return os::PRead(fd, buffer, size, offset);
}
ssize_t sqliteWrite(int fd, const void* data, size_t size) {
    return os::Write(fd, data, size);
}
ssize_t sqlitePWrite(int fd, const void* data, size_t size, off_t offset) {
    return os::PWrite(fd, data, size, offset);
}
int sqliteFTruncate(int fd, off_t size) {
    return os::FTruncate(fd, size);
}
int sqliteFStat(int fd, struct stat* info) {
    return os::FStat(fd, info);
}
int sqliteStat(const char* path, struct stat* info) {
    return os::Stat(path, info);
}
int sqliteLStat(const char* path, struct stat* info) {
    return os::LStat(path, info);
}
int sqliteFChmod(int fd, mode_t mode) {
    return os::FChmod(fd, mode);
}
int sqliteUnlink(const char* path) {
    return os::Unlink(path);
}
int sqliteMkDir(const char* path, mode_t mode) {
    return os::MkDir(path, mode);
}
int sqliteRmDir(const char* path) {
    return os::RmDir(path);
}

template <class Function>
sqlite3_syscall_ptr asSyscall(Function function) {
    return reinterpret_cast<sqlite3_syscall_ptr>(function);
}

struct Route {
    const char* row;
    sqlite3_syscall_ptr function;
};

const Route kRoutes[] = {
    {"open", asSyscall(sqliteOpen)},           {"close", asSyscall(sqliteClose)},
    {"read", asSyscall(sqliteRead)},           {"pread64", asSyscall(sqlitePRead)},
    {"write", asSyscall(sqliteWrite)},         {"pwrite64", asSyscall(sqlitePWrite)},
    {"ftruncate", asSyscall(sqliteFTruncate)}, {"fstat", asSyscall(sqliteFStat)},
    {"stat", asSyscall(sqliteStat)},           {"lstat", asSyscall(sqliteLStat)},
    {"fchmod", asSyscall(sqliteFChmod)},       {"unlink", asSyscall(sqliteUnlink)},
    {"mkdir", asSyscall(sqliteMkDir)},         {"rmdir", asSyscall(sqliteRmDir)},
};

// The thin VFS: each file it opens is the unix VFS's file, placed right after a header
// whose methods forward to it; only xSync asks the fault control first.
sqlite3_vfs* unixVfs = nullptr;

struct File {
    sqlite3_file base;
    sqlite3_file* real;
};

sqlite3_file* real(sqlite3_file* file) {
    return reinterpret_cast<File*>(file)->real;
}
const sqlite3_io_methods& methodsOf(sqlite3_file* file) {
    return *real(file)->pMethods;
}

int fileSync(sqlite3_file* file, int flags) {
    int error = EIO;
    if (faults::ShouldFail("fsync", &error)) {
        return SQLITE_IOERR_FSYNC;
    }
    return methodsOf(file).xSync(real(file), flags);
}

const sqlite3_io_methods kFileMethods = {
    3,
    [](sqlite3_file* f) { return methodsOf(f).xClose(real(f)); },
    [](sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
        return methodsOf(f).xRead(real(f), buffer, amount, offset);
    },
    [](sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
        return methodsOf(f).xWrite(real(f), data, amount, offset);
    },
    [](sqlite3_file* f, sqlite3_int64 size) { return methodsOf(f).xTruncate(real(f), size); },
    fileSync,
    [](sqlite3_file* f, sqlite3_int64* size) { return methodsOf(f).xFileSize(real(f), size); },
    [](sqlite3_file* f, int level) { return methodsOf(f).xLock(real(f), level); },
    [](sqlite3_file* f, int level) { return methodsOf(f).xUnlock(real(f), level); },
    [](sqlite3_file* f, int* held) { return methodsOf(f).xCheckReservedLock(real(f), held); },
    [](sqlite3_file* f, int op, void* argument) {
        return methodsOf(f).xFileControl(real(f), op, argument);
    },
    [](sqlite3_file* f) { return methodsOf(f).xSectorSize(real(f)); },
    [](sqlite3_file* f) { return methodsOf(f).xDeviceCharacteristics(real(f)); },
    [](sqlite3_file* f, int region, int size, int extend, void volatile** memory) {
        return methodsOf(f).xShmMap(real(f), region, size, extend, memory);
    },
    [](sqlite3_file* f, int offset, int count, int flags) {
        return methodsOf(f).xShmLock(real(f), offset, count, flags);
    },
    [](sqlite3_file* f) { methodsOf(f).xShmBarrier(real(f)); },
    [](sqlite3_file* f, int remove) { return methodsOf(f).xShmUnmap(real(f), remove); },
    [](sqlite3_file* f, sqlite3_int64 offset, int amount, void** page) {
        return methodsOf(f).xFetch(real(f), offset, amount, page);
    },
    [](sqlite3_file* f, sqlite3_int64 offset, void* page) {
        return methodsOf(f).xUnfetch(real(f), offset, page);
    },
};

// The header's size, rounded so that the unix file after it stays aligned.
constexpr int kHeaderSize = static_cast<int>((sizeof(File) + 7) & ~size_t{7});

int vfsOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    auto* header = reinterpret_cast<File*>(file);
    header->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kHeaderSize);
    header->real->pMethods = nullptr;
    const int rc = unixVfs->xOpen(unixVfs, name, header->real, flags, outFlags);
    // SQLite closes a file whose methods are set, even when the open failed.
    header->base.pMethods = header->real->pMethods != nullptr ? &kFileMethods : nullptr;
    return rc;
}

sqlite3_vfs makeVfs() {
    sqlite3_vfs vfs{};
    vfs.iVersion = 2;
    vfs.szOsFile = kHeaderSize + unixVfs->szOsFile;
    vfs.mxPathname = unixVfs->mxPathname;
    vfs.zName = kVfsName;
    vfs.xOpen = vfsOpen;
    vfs.xDelete = [](sqlite3_vfs*, const char* name, int syncFolder) {
        return unixVfs->xDelete(unixVfs, name, syncFolder);
    };
    vfs.xAccess = [](sqlite3_vfs*, const char* name, int flags, int* result) {
        return unixVfs->xAccess(unixVfs, name, flags, result);
    };
    vfs.xFullPathname = [](sqlite3_vfs*, const char* name, int size, char* out) {
        return unixVfs->xFullPathname(unixVfs, name, size, out);
    };
    vfs.xDlOpen = [](sqlite3_vfs*, const char* name) { return unixVfs->xDlOpen(unixVfs, name); };
    vfs.xDlError = [](sqlite3_vfs*, int size, char* out) { unixVfs->xDlError(unixVfs, size, out); };
    vfs.xDlSym = [](sqlite3_vfs*, void* library, const char* symbol) {
        return unixVfs->xDlSym(unixVfs, library, symbol);
    };
    vfs.xDlClose = [](sqlite3_vfs*, void* library) { unixVfs->xDlClose(unixVfs, library); };
    vfs.xRandomness = [](sqlite3_vfs*, int size, char* out) {
        return unixVfs->xRandomness(unixVfs, size, out);
    };
    vfs.xSleep = [](sqlite3_vfs*, int micros) { return unixVfs->xSleep(unixVfs, micros); };
    vfs.xCurrentTime = [](sqlite3_vfs*, double* now) {
        return unixVfs->xCurrentTime(unixVfs, now);
    };
    vfs.xGetLastError = [](sqlite3_vfs*, int size, char* out) {
        return unixVfs->xGetLastError(unixVfs, size, out);
    };
    vfs.xCurrentTimeInt64 = [](sqlite3_vfs*, sqlite3_int64* now) {
        return unixVfs->xCurrentTimeInt64(unixVfs, now);
    };
    return vfs;
}

}  // namespace

const char* RouteSqliteThroughOs() {
    static std::once_flag once;
    static sqlite3_vfs vfs;
    static const char* name = nullptr;
    std::call_once(once, [] {
        unixVfs = sqlite3_vfs_find("unix");
        for (const Route& route : kRoutes) {
            // A row this SQLite does not have stays as it is: its calls then go to the
            // system directly, and only lose the faults.
            unixVfs->xSetSystemCall(unixVfs, route.row, route.function);
        }
        vfs = makeVfs();
        // Without the thin VFS (SQLite out of memory as it starts), connections use the
        // unix VFS and only syncs lose their faults.
        name = sqlite3_vfs_register(&vfs, 0) == SQLITE_OK ? kVfsName : nullptr;
    });
    return name;
}

}  // namespace kordlls::registry
