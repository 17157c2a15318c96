#include "tests/support/debug_capture.h"

#include "win32/debug.h"

DebugCapture::DebugCapture() : cookie_(KorAddDebugListener(&DebugCapture::receive, this)) {}

DebugCapture::~DebugCapture() {
    KorRemoveDebugListener(cookie_);
}

std::vector<std::string> DebugCapture::texts() const {
    std::lock_guard<std::mutex> guard(lock_);
    return texts_;
}

std::string DebugCapture::joined() const {
    std::string all;
    for (const std::string& text : texts()) {
        all += text;
    }
    return all;
}

void DebugCapture::clear() {
    std::lock_guard<std::mutex> guard(lock_);
    texts_.clear();
}

void DebugCapture::receive(const char* text, void* self) {
    auto* capture = static_cast<DebugCapture*>(self);
    std::lock_guard<std::mutex> guard(capture->lock_);
    capture->texts_.emplace_back(text);
}
