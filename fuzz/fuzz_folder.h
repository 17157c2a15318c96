// A folder of a fuzz target's own for the files it writes: made fresh under /tmp, so that
// runs side by side never share a file.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "fuzz/fuzz_check.h"

// /tmp/kordlls-NAME-XXXXXX, made now.
inline std::string MakeFuzzFolder(const std::string& name) {
    std::string folder = "/tmp/kordlls-" + name + "-XXXXXX";
    check(mkdtemp(folder.data()) != nullptr);
    return folder;
}
