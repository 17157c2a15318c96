// The dashboard of korctl serve, built into the program: no file is read from disk and
// the page names no URL outside the server. The script is a file of its own because the
// page's Content-Security-Policy (default-src 'self') forbids inline script and style.
#pragma once

#include <string>
#include <vector>

namespace korctl {

struct PageFile {
    const char* path;
    const char* type;
    std::string content;
};

// "/", "/app.css" and "/app.js".
const std::vector<PageFile>& PageFiles();

}  // namespace korctl
