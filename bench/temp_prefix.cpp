#include "bench/temp_prefix.h"

#include <cstdlib>
#include <filesystem>

int WithTemporaryPrefix(const std::function<int(const std::string& folder)>& body) {
    std::string folder = (std::filesystem::temp_directory_path() / "kordlls-bench-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) {
        return 1;
    }
    setenv("KORDLLS_PREFIX", (folder + "/prefix").c_str(), 1);
    std::filesystem::create_directories(folder + "/prefix");
    const int rc = body(folder);
    std::filesystem::remove_all(folder);
    return rc;
}
