// Library names from outside through LoadLibraryA's search: any plain name is looked for
// in the listed folder without regard to case, and a match that is no library is refused
// with a Windows code; nothing outside the folder is opened. A name too long for the file
// system (252 characters or more, with ".dll" past the 255 of a file name) is refused with
// ERROR_FILENAME_EXCED_RANGE.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_check.h"
#include "win32/dynlib.h"
#include "win32/errors.h"

namespace {

// A folder of files that are named like libraries and are not, so that every name the
// search settles on is refused by the loader after the search has run.
std::string makeFolder() {
    char folder[] = "/tmp/kordlls-library-name-fuzz-XXXXXX";
    check(mkdtemp(folder) != nullptr);
    for (const char* name :
         {"KorZep.DLL", "korzep.dll", "a.dll", "B.DLL", "noext", "dot.", "x.so"}) {
        const int fd = open((std::string(folder) + "/" + name).c_str(), O_CREAT | O_WRONLY, 0600);
        check(fd >= 0 && write(fd, "not a library", 13) == 13);
        close(fd);
    }
    setenv("KORDLLS_DLL_PATH", folder, 1);
    setenv("KORDLLS_PLUGIN_DIR", "", 1);
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string folder = makeFolder();
    // Plain names only: a path would be the caller's choice of file, not the search's.
    std::string name;
    for (size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c != '/' && c != '\\' && c != '\0') {
            name += c;
        }
    }
    SetLastError(0);
    HMODULE library = LoadLibraryA(name.c_str());
    check(library == nullptr);
    const DWORD error = GetLastError();
    check(error == ERROR_MOD_NOT_FOUND || error == ERROR_BAD_EXE_FORMAT ||
          error == ERROR_INVALID_PARAMETER || error == ERROR_FILENAME_EXCED_RANGE);
    return 0;
}
