// A program for the library search tests, copied where a test wants a program to be:
//   library_helper NAME   loads NAME with LoadLibraryA and prints the file it mapped
// Exits 0 when it loaded, 1 (printing the last error) when it did not, 2 for bad
// arguments.
#include <dlfcn.h>

#include <cstdio>

#include "win32/dynlib.h"
#include "win32/errors.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: library_helper NAME\n");
        return 2;
    }
    HMODULE library = LoadLibraryA(argv[1]);
    if (library == nullptr) {
        std::printf("not loaded: %u\n", GetLastError());
        return 1;
    }
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(library), &info) == 0 || info.dli_fname == nullptr) {
        std::printf("loaded, file unknown\n");
        return 1;
    }
    std::printf("%s\n", info.dli_fname);
    FreeLibrary(library);
    return 0;
}
