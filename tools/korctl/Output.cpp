#include "tools/korctl/Output.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <streambuf>

#include "tools/korctl/Common.h"

namespace korctl {
namespace {

// std::cout's own buffer keeps only a bad bit; this one keeps the errno of the write that
// failed, so the message can say why.
class StdoutBuffer : public std::streambuf {
public:
    StdoutBuffer() { setp(buffer_, buffer_ + sizeof buffer_); }
    int error() const { return error_; }

protected:
    int_type overflow(int_type c) override {
        if (sync() != 0) {
            return traits_type::eof();
        }
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override {
        const char* at = pbase();
        while (at < pptr()) {
            ssize_t written = ::write(STDOUT_FILENO, at, static_cast<size_t>(pptr() - at));
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                error_ = written < 0 ? errno : EIO;
                setp(buffer_, buffer_ + sizeof buffer_);
                return -1;
            }
            at += written;
        }
        setp(buffer_, buffer_ + sizeof buffer_);
        return 0;
    }

private:
    char buffer_[1 << 16];
    int error_ = 0;
};

StdoutBuffer* g_buffer = nullptr;

nlohmann::ordered_json WithSchema(const nlohmann::ordered_json& document) {
    nlohmann::ordered_json framed = {{"schema", kJsonSchema}};
    for (auto& [key, value] : document.items()) {
        framed[key] = value;
    }
    return framed;
}

}  // namespace

std::string JsonText(const nlohmann::ordered_json& document, int indent) {
    // Engines hand back bytes, not UTF-8: invalid sequences are replaced, not fatal.
    return WithSchema(document).dump(indent, ' ', false,
                                     nlohmann::ordered_json::error_handler_t::replace);
}

void PrintJson(const nlohmann::ordered_json& document) {
    std::cout << JsonText(document, 2) << std::endl;
}

void PrintJsonLine(const nlohmann::ordered_json& document) {
    std::cout << JsonText(document, -1) << std::endl;
}

void CaptureOutputErrors() {
    // Never destroyed: std::cout is flushed after static objects are gone.
    g_buffer = new StdoutBuffer;
    std::cout.rdbuf(g_buffer);
}

bool OutputFailed() {
    std::cout.flush();
    return !std::cout.good();
}

void CheckOutput() {
    if (!OutputFailed()) {
        return;
    }
    int error = g_buffer != nullptr && g_buffer->error() != 0 ? g_buffer->error() : EIO;
    if (error == EPIPE) {
        std::signal(SIGPIPE, SIG_DFL);
        std::raise(SIGPIPE);
    }
    throw Failure(std::string("writing to standard output failed: ") + std::strerror(error));
}

}  // namespace korctl
