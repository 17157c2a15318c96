#include "paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "errors.h"

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

bool makeFolders(const std::string& path, mode_t lastMode) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            return false;
        }
    }
    if (mkdir(path.c_str(), lastMode) != 0 && errno != EEXIST) {
        return false;
    }
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

}  // namespace

namespace kordlls::paths {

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
    if (prefix.empty() || prefix[0] != '/' || !makeFolders(prefix, 0700)) {
        if (errno == 0) {
            errno = EINVAL;
        }
        return std::string();
    }
    return prefix;
}

}  // namespace kordlls::paths

extern "C" UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) {
    if (kordlls::paths::Prefix().empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    std::string folder = environment("KORDLLS_WINDIR");
    if (folder.empty()) {
        folder = "C:\\WINDOWS";
    }
    const UINT needed = static_cast<UINT>(folder.size()) + 1;
    if (buffer == nullptr || size < needed) {
        return needed;
    }
    std::memcpy(buffer, folder.c_str(), needed);
    return needed - 1;
}
