#include "tools/korctl/Debug.h"

#include <kordlls/kordlls.h>

#include <cstdio>
#include <mutex>

#include "common/Trim.h"

namespace korctl {
namespace {

struct Heard {
    std::mutex lock;
    std::string engine;
};

Heard& heard() {
    static Heard state;
    return state;
}

thread_local std::string t_printer;

std::string OneLine(const std::string& whole) {
    std::string text(kordlls::common::Trim(whole, " \t\r\n"));
    for (char& c : text) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return text;
}

void Listen(const char* text, void*) {
    Heard& state = heard();
    std::lock_guard<std::mutex> guard(state.lock);
    std::string about;
    if (!state.engine.empty()) {
        about += "engine " + state.engine;
    }
    if (!t_printer.empty()) {
        about += (about.empty() ? "" : ", ") + std::string("printer ") + t_printer;
    }
    std::string line =
        "korctl: debug" + (about.empty() ? "" : " [" + about + "]") + ": " + OneLine(text) + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace

DebugListener::DebugListener(bool toStderr) {
    if (toStderr) {
        cookie_ = KorAddDebugListener(Listen, nullptr);
    }
}

DebugListener::~DebugListener() {
    if (cookie_ != 0) {
        KorRemoveDebugListener(cookie_);
    }
}

void SetDebugEngine(const std::string& path) {
    Heard& state = heard();
    std::lock_guard<std::mutex> guard(state.lock);
    state.engine = path;
}

DebugContext::DebugContext(const std::string& printer) : previous_(t_printer) {
    t_printer = printer;
}

DebugContext::~DebugContext() {
    t_printer = previous_;
}

}  // namespace korctl
