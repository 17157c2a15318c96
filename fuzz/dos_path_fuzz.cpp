// Paths from outside through the drive mapping: any bytes map to a path that stays under
// the prefix's drive folder when they name a drive, and the mapping never reads beyond
// what it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_check.h"
#include "win32/files/machine_paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string prefix = [] {
        char folder[] = "/tmp/kordlls-dos-path-fuzz-XXXXXX";
        check(mkdtemp(folder) != nullptr);
        setenv("KORDLLS_PREFIX", folder, 1);
        return kordlls::paths::Prefix();
    }();
    const std::string path(reinterpret_cast<const char*>(data), size);
    const std::string mapped = kordlls::paths::PosixPath(path.c_str());
    const bool drive = path.size() >= 2 && path[1] == ':' &&
                       ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    if (drive) {
        const std::string root =
            prefix + "/drive_" + static_cast<char>(path[0] | 0x20);  // the letter in lower case
        check(mapped.compare(0, root.size(), root) == 0);
        check(mapped.size() == root.size() || mapped[root.size()] == '/');
        // Nothing climbs back out of the drive folder.
        const std::string below = mapped.substr(root.size()) + "/";
        check(below.find("/../") == std::string::npos && below.find("/./") == std::string::npos);
    }
    return 0;
}
