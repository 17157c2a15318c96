// A second process for the profile tests:
//   profile_helper toggle FILE SECTION KEY A B   sets KEY to A, B, A, ... until killed,
//                                                 saying "writing" once the first is done
//   profile_helper writes FILE SECTION PREFIX N  sets PREFIX0 .. PREFIX<N-1> to 0 .. N-1
// Exits 0 when every write succeeded, 1 at the first that failed (with its code), 2 for
// bad arguments.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "win32/errors.h"
#include "win32/profile.h"

namespace {

bool write(const char* file, const char* section, const std::string& key,
           const std::string& value) {
    if (WritePrivateProfileStringA(section, key.c_str(), value.c_str(), file)) {
        return true;
    }
    std::fprintf(stderr, "writing %s failed with %u\n", key.c_str(), GetLastError());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 7 && std::strcmp(argv[1], "toggle") == 0) {
        for (unsigned long i = 0;; ++i) {
            if (!write(argv[2], argv[3], argv[4], i % 2 == 0 ? argv[5] : argv[6])) {
                return 1;
            }
            if (i == 0) {
                std::puts("writing");
                std::fflush(stdout);
            }
        }
    }
    if (argc == 6 && std::strcmp(argv[1], "writes") == 0) {
        const long count = std::strtol(argv[5], nullptr, 10);
        for (long i = 0; i < count; ++i) {
            if (!write(argv[2], argv[3], argv[4] + std::to_string(i), std::to_string(i))) {
                return 1;
            }
        }
        return 0;
    }
    std::fputs("usage: profile_helper toggle FILE SECTION KEY A B | writes FILE SECTION PREFIX N\n",
               stderr);
    return 2;
}
