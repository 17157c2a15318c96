#include "tools/korctl/EngineChoice.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "tools/korctl/Common.h"

namespace korctl {
namespace {

namespace fs = std::filesystem;

const char kEngineFile[] = "KorZep.DLL";

bool HoldsEngine(const fs::path& folder) {
    std::error_code ignored;
    return fs::is_regular_file(folder / kEngineFile, ignored);
}

std::vector<fs::path> Candidates(const std::string& name) {
    std::vector<fs::path> folders;
    std::error_code failed;
    fs::path program = fs::read_symlink("/proc/self/exe", failed);
    if (!failed) {
        fs::path prefix = program.parent_path().parent_path();
        folders.push_back(prefix / "engines" / name);
        // An installation moved to another prefix keeps its plug-ins beside its library.
        fs::path beside = prefix / KORDLLS_INSTALL_LIBDIR / "kordlls";
        folders.push_back(name == "sim" ? beside : beside / name);
    }
    // As the library does, $KORDLLS_PLUGIN_DIR stands for the installed plug-in folder,
    // and an empty one means none.
    const char* configured = std::getenv("KORDLLS_PLUGIN_DIR");
    fs::path installed = configured != nullptr ? configured : KORDLLS_PLUGIN_DIR;
    if (!installed.empty()) {
        folders.push_back(name == "sim" ? installed : installed / name);
    }
    return folders;
}

}  // namespace

void SelectEngine(const std::string& choice) {
    std::vector<fs::path> folders;
    if (choice == "sim" || choice == "snmp") {
        folders = Candidates(choice);
    } else {
        fs::path given = choice;
        std::error_code ignored;
        folders.push_back(fs::is_directory(given, ignored) ? given : given.parent_path());
        if (!fs::is_directory(given, ignored) && given.filename() != kEngineFile) {
            throw UsageError("--engine takes sim, snmp, or a folder or path of KorZep.DLL, not '" +
                             choice + "'");
        }
    }
    for (const fs::path& folder : folders) {
        if (HoldsEngine(folder)) {
            std::error_code ignored;
            fs::path absolute = fs::absolute(folder, ignored);
            setenv("KORDLLS_DLL_PATH", absolute.c_str(), 1);
            return;
        }
    }
    std::string searched;
    for (const fs::path& folder : folders) {
        searched += (searched.empty() ? "" : ", ") + folder.string();
    }
    throw UsageError("no engine '" + choice + "': no KorZep.DLL in " + searched);
}

}  // namespace korctl
