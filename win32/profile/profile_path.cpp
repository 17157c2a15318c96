#include "win32/profile/profile_path.h"

#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "win32/core/checked_mutex.h"
#include "win32/core/system_calls.h"
#include "win32/errors.h"
#include "win32/files/machine_paths.h"

namespace kordlls::profile {
namespace {

// Names a process uses are few; the bound only keeps a caller that makes up names from
// growing memory without end.
constexpr size_t kMostRemembered = 256;

CheckedMutex lock;
std::unordered_map<std::string, std::string> remembered GUARDED_BY(lock);

bool hasFolder(const char* fileName) {
    return std::strpbrk(fileName, "\\/") != nullptr || (fileName[0] != '\0' && fileName[1] == ':');
}

}  // namespace

std::string ProfilePath(const char* fileName, bool fresh, DWORD* error, bool* fromMemory) {
    *error = ERROR_SUCCESS;
    const bool plain = !hasFolder(fileName);
    const std::string windowsName =
        plain ? paths::WindowsDirectory() + "\\" + fileName : std::string(fileName);
    // The same name means another file when the prefix moves.
    std::string key = windowsName;
    key.append(1, '\0').append(paths::PrefixLocation());
    if (fromMemory != nullptr) {
        *fromMemory = false;
    }
    if (!fresh) {
        MutexLock guard(lock);
        const auto found = remembered.find(key);
        if (found != remembered.end()) {
            if (fromMemory != nullptr) {
                *fromMemory = true;
            }
            return found->second;
        }
    }
    // The Windows directory always exists on Windows; ours is made with the prefix.
    if (plain && paths::Prefix().empty()) {
        *error = paths::PrefixError(errno);
        return std::string();
    }
    int failure = 0;
    std::string path = paths::PosixPath(windowsName, &failure);
    if (failure != 0) {
        *error = os::ErrorFromErrno(failure);
        return path;
    }
    MutexLock guard(lock);
    if (remembered.size() >= kMostRemembered) {
        remembered.clear();
    }
    remembered[key] = path;
    return path;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace kordlls::profile
