// A progress line for long work, on stderr when stderr is a terminal and nowhere else:
// redrawn at most ten times a second, erased when the work ends.
#pragma once

#include <chrono>
#include <string>

namespace korctl {

class Progress {
public:
    explicit Progress(std::string what);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // done of total (total 0: not known).
    void Update(size_t done, size_t total = 0);

private:
    std::string what_;
    bool shown_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point next_;
};

}  // namespace korctl
