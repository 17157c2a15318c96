#include "tools/korctl/Debug.h"

#include <kordlls/kordlls.h>

#include <cstdio>
#include <deque>
#include <mutex>

#include "common/Trim.h"

namespace korctl {
namespace {

const size_t kKept = 64;

struct Heard {
    std::mutex lock;
    std::deque<std::string> texts;
    std::string engine;
    bool toStderr = false;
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
    state.texts.emplace_back(text);
    if (state.texts.size() > kKept) {
        state.texts.pop_front();
    }
    if (!state.toStderr) {
        return;
    }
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
    heard().toStderr = toStderr;
    cookie_ = KorAddDebugListener(Listen, nullptr);
}

DebugListener::~DebugListener() {
    KorRemoveDebugListener(cookie_);
}

std::string FindDebugText(const std::string& marker) {
    Heard& state = heard();
    std::lock_guard<std::mutex> guard(state.lock);
    for (auto text = state.texts.rbegin(); text != state.texts.rend(); ++text) {
        size_t at = text->find(marker);
        if (at != std::string::npos) {
            return OneLine(text->substr(at + marker.size()));
        }
    }
    return std::string();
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
