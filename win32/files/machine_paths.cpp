#include "win32/files/machine_paths.h"
#include "win32/paths.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "win32/core/caseless_entry.h"
#include "win32/core/entry_guard.h"
#include "win32/core/entry_points.inc"
#include "win32/core/system_calls.h"
#include "win32/debug.h"
#include "win32/errors.h"

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

bool makeFolders(const std::string& path, mode_t lastMode) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (kordlls::os::MkDir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            return false;
        }
    }
    if (kordlls::os::MkDir(path.c_str(), lastMode) != 0 && errno != EEXIST) {
        return false;
    }
    struct stat info {};
    if (kordlls::os::Stat(path.c_str(), &info) != 0) {
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

// The prefix holds the registry and the drives of every program of the user: one that
// another user could change, or a link that could be pointed elsewhere, is not used (as
// OpenSSH's StrictModes refuses such a home). It must be a folder of the effective user
// (or root) that neither group nor others may write. Refused with EACCES and, once per
// process, a debug text naming the path and the reason.
bool trustedPrefix(const std::string& prefix) {
    struct stat info {};
    if (kordlls::os::LStat(prefix.c_str(), &info) != 0) {
        return false;
    }
    const char* why = nullptr;
    if (S_ISLNK(info.st_mode)) {
        why = "it is a symbolic link";
    } else if (!S_ISDIR(info.st_mode)) {
        why = "it is not a folder";
    } else if (info.st_uid != kordlls::os::GetEUid() && info.st_uid != 0) {
        why = "it belongs to another user";
    } else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        why = "its group or other users may write to it";
    }
    if (why == nullptr) {
        return true;
    }
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true)) {
        OutputDebugStringA(
            ("kordlls: the prefix " + prefix + " is not used: " + why + "\n").c_str());
    }
    errno = EACCES;
    return false;
}

std::string windowsDirectory() {
    const std::string folder = environment("KORDLLS_WINDIR");
    return folder.empty() ? std::string("C:\\WINDOWS") : folder;
}

// The entry of folder named level, the exact name first, else one that differs in case,
// else level as given; the errno in *error when the folder could not be read.
std::string matchLevel(const std::string& folder, const std::string& level, int* error) {
    const std::string found =
        kordlls::paths::FindEntryIgnoringCase(folder, level, kordlls::paths::EntryKind::any, error);
    return found.empty() ? level : found;
}

}  // namespace

namespace kordlls::paths {

bool IsDrivePath(const std::string& path) {
    return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

std::string PosixPath(const std::string& path, int* error) {
    int ignored = 0;
    int& failure = error != nullptr ? *error : ignored;
    failure = 0;
    if (!path.empty() && path[0] == '/') {
        return path;
    }
    std::string rest = path;
    std::string out;
    const bool drive = IsDrivePath(path);
    if (drive) {
        out = PrefixLocation() + "/drive_" +
              static_cast<char>(std::tolower(static_cast<unsigned char>(path[0])));
        rest = path.substr(2);
    }
    const size_t driveRoot = out.size();
    size_t start = 0;
    while (start <= rest.size()) {
        const size_t end = rest.find_first_of("\\/", start);
        const std::string level = rest.substr(start, end == std::string::npos ? end : end - start);
        if (drive && level == "..") {
            // As on Windows, a drive's root is its own parent: no path leaves the drive.
            if (out.size() > driveRoot) {
                out.erase(out.rfind('/'));
            }
        } else if (drive && level != "." && !level.empty()) {
            int levelError = 0;
            out += "/" + matchLevel(out, level, &levelError);
            if (failure == 0) {
                failure = levelError;
            }
        } else if (!drive && !level.empty()) {
            out += (out.empty() ? "" : "/") + level;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return out.empty() ? std::string(".") : out;
}

DWORD PrefixError(int error) {
    return error == EINVAL ? ERROR_PATH_NOT_FOUND : kordlls::os::ErrorFromErrno(error);
}

std::string WindowsDirectory() {
    return windowsDirectory();
}

std::string PrefixLocation() {
    std::string prefix = environment("KORDLLS_PREFIX");
    if (prefix.empty()) {
        const std::string dataHome = environment("XDG_DATA_HOME");
        prefix = dataHome.empty() ? environment("HOME") + "/.local/share/kordlls"
                                  : dataHome + "/kordlls";
    }
    while (prefix.size() > 1 && prefix.back() == '/') {
        prefix.pop_back();
    }
    return prefix;
}

std::string Prefix() {
    const std::string prefix = PrefixLocation();
    struct stat existing {};
    const bool exists = !prefix.empty() && kordlls::os::LStat(prefix.c_str(), &existing) == 0;
    if (prefix.empty() || prefix[0] != '/' || (!exists && !makeFolders(prefix, 0700)) ||
        !trustedPrefix(prefix)) {
        if (errno == 0) {
            errno = EINVAL;
        }
        return std::string();
    }
    // The first drive and the Windows directory come with the prefix; failing to make
    // them leaves the prefix usable for the registry.
    const int saved = errno;
    makeFolders(prefix + "/drive_c", 0755);
    const std::string windows = windowsDirectory();
    if (windows.size() >= 2 && windows[1] == ':') {
        makeFolders(PosixPath(windows), 0755);
    }
    errno = saved;
    return prefix;
}

}  // namespace kordlls::paths

namespace unguarded {

UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) {
    if (kordlls::paths::Prefix().empty()) {
        SetLastError(kordlls::paths::PrefixError(errno));
        return 0;
    }
    const std::string folder = windowsDirectory();
    const UINT needed = static_cast<UINT>(folder.size()) + 1;
    if (buffer == nullptr || size < needed) {
        return needed;
    }
    std::memcpy(buffer, folder.c_str(), needed);
    return needed - 1;
}

}  // namespace unguarded

// The exported entry points: this file's part of entry_points.inc.
KORDLLS_PATH_ENTRIES(KORDLLS_GUARDED_ENTRY)
