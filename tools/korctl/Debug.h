// korctl's ear on the module's debug output: with --debug each text goes to stderr as it
// comes, one line, led by the engine's path and the printer the text concerns (set by
// DebugContext on the thread that writes it). Failures never depend on these texts: the
// engine says why it fails through ZepDescribe. Any thread may write texts; contexts are
// per thread.
#pragma once

#include <string>

namespace korctl {

class DebugListener {
public:
    explicit DebugListener(bool toStderr);
    ~DebugListener();
    DebugListener(const DebugListener&) = delete;
    DebugListener& operator=(const DebugListener&) = delete;

private:
    int cookie_ = 0;
};

// The engine's path, named in every --debug line from now on.
void SetDebugEngine(const std::string& path);

// While it lives, --debug lines written on this thread name this printer.
class DebugContext {
public:
    explicit DebugContext(const std::string& printer);
    ~DebugContext();
    DebugContext(const DebugContext&) = delete;
    DebugContext& operator=(const DebugContext&) = delete;

private:
    std::string previous_;
};

}  // namespace korctl
