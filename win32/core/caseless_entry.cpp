#include "win32/core/caseless_entry.h"

#include <strings.h>

#include <cerrno>

#include "win32/core/system_calls.h"

namespace kordlls::paths {
namespace {

bool failedToLook(int error) {
    return error != ENOENT && error != ENOTDIR && error != EACCES && error != ELOOP;
}

bool isKind(const std::string& path, EntryKind kind, int* error) {
    struct stat info {};
    const int looked =
        kind == EntryKind::any ? os::LStat(path.c_str(), &info) : os::Stat(path.c_str(), &info);
    if (looked != 0) {
        if (failedToLook(errno)) {
            *error = errno;
        }
        return false;
    }
    return kind == EntryKind::any || S_ISREG(info.st_mode);
}

}  // namespace

std::string FindEntryIgnoringCase(const std::string& folder, const std::string& name,
                                  EntryKind kind, int* error) {
    *error = 0;
    if (isKind(folder + "/" + name, kind, error) || *error != 0) {
        return *error == 0 ? name : std::string();
    }
    DIR* listing = os::OpenDir(folder.c_str());
    if (listing == nullptr) {
        if (failedToLook(errno)) {
            *error = errno;
        }
        return std::string();
    }
    std::string found;
    for (;;) {
        errno = 0;
        const dirent* entry = os::ReadDir(listing);
        if (entry == nullptr) {
            if (errno != 0) {
                *error = errno;
            }
            break;
        }
        if (::strcasecmp(entry->d_name, name.c_str()) == 0 &&
            isKind(folder + "/" + entry->d_name, kind, error)) {
            found = entry->d_name;
            break;
        }
        if (*error != 0) {
            break;
        }
    }
    os::CloseDir(listing);
    return *error == 0 ? found : std::string();
}

}  // namespace kordlls::paths
