#include "tools/korctl/Progress.h"

#include <unistd.h>

#include <cstdio>

namespace korctl {

Progress::Progress(std::string what)
    : what_(std::move(what)),
      shown_(isatty(STDERR_FILENO) != 0),
      next_(std::chrono::steady_clock::now()) {}

Progress::~Progress() {
    if (drawn_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
}

void Progress::Update(size_t done, size_t total) {
    if (!shown_) {
        return;
    }
    auto now = std::chrono::steady_clock::now();
    if (now < next_) {
        return;
    }
    next_ = now + std::chrono::milliseconds(100);
    if (total != 0) {
        std::fprintf(stderr, "\r%s: %zu of %zu", what_.c_str(), done, total);
    } else {
        std::fprintf(stderr, "\r%s: %zu", what_.c_str(), done);
    }
    std::fflush(stderr);
    drawn_ = true;
}

}  // namespace korctl
