// Requests to korctl serve from anyone who can reach its port: whatever bytes arrive,
// cpp-httplib's parser and the server's routes (the page, the API, the event stream and
// the nickname write) answer one HTTP response with the server's own headers, never fail
// with an unforeseen exception (500), give JSON wherever they say so, and write a
// nickname only for the holder of the token.
//
// The fleet is the simulated engine's built-in one, asked through the module as korctl
// serve asks it; the hub is stopped, so that an event stream ends after its greeting.
//
// Input: one request as a client sends it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_check.h"
#include "tools/korctl/Http.h"
#include "tools/korctl/ServeHub.h"
#include "tools/korctl/ServeRoutes.h"

namespace {

const std::string kToken = "fuzz-token-0123456789";

// A request read from memory and the response kept in memory.
class MemoryStream : public httplib::Stream {
public:
    explicit MemoryStream(const std::string& request) : request_(request) {}

    bool is_readable() const override { return true; }
    bool is_writable() const override { return true; }
    ssize_t read(char* ptr, size_t size) override {
        const size_t taken = request_.copy(ptr, size, at_);
        at_ += taken;
        return static_cast<ssize_t>(taken);
    }
    ssize_t write(const char* ptr, size_t size) override {
        response_.append(ptr, size);
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 40000;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 8631;
    }
    socket_t socket() const override { return INVALID_SOCKET; }

    const std::string& response() const { return response_; }

private:
    const std::string& request_;
    size_t at_ = 0;
    std::string response_;
};

// korctl serve's routes over one request at a time.
class RequestServer : public httplib::Server {
public:
    std::string Answer(const std::string& request) {
        MemoryStream stream(request);
        bool closed = false;
        process_request(stream, true, closed, [](httplib::Request&) {});
        return stream.response();
    }
};

struct Served {
    std::unique_ptr<korctl::FleetHub> hub;
    RequestServer server;
};

Served& served() {
    static Served* const made = [] {
        char prefix[] = "/tmp/kordlls-serve-requests-fuzz-XXXXXX";
        check(mkdtemp(prefix) != nullptr);
        setenv("KORDLLS_PREFIX", prefix, 1);
        setenv("KORDLLS_DLL_PATH", KORDLLS_SIM_ENGINE_DIR, 1);
        setenv("KORDLLS_PLUGIN_DIR", "", 1);
        unsetenv("KORZEP_FLEET");
        auto* s = new Served;
        s->hub = std::make_unique<korctl::FleetHub>(std::chrono::hours(1));
        s->hub->Stop();
        // As korctl serve sets it up.
        s->server.set_payload_max_length(4096);
        korctl::AddRoutes(s->server, *s->hub, kToken);
        return s;
    }();
    return *made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Served& s = served();
    const std::string request(reinterpret_cast<const char*>(data), size);
    const std::string response = s.server.Answer(request);
    if (response.empty()) {
        return 0;  // nothing that reads as a request line
    }
    check(response.rfind("HTTP/1.1 ", 0) == 0 && response.size() >= 12);
    const int status = std::stoi(response.substr(9, 3));
    check(status != 500);
    const size_t headersEnd = response.find("\r\n\r\n");
    check(headersEnd != std::string::npos);
    const std::string headers = response.substr(0, headersEnd);
    if (status != 400 || headers.find("Content-Type") != std::string::npos) {
        check(headers.find("X-Content-Type-Options: nosniff") != std::string::npos);
    }
    // A HEAD answer has the headers of a GET and no body. The server takes the method as the
    // request line's first word even where the line is bad ("HEAD\r\n" gets a 400 without
    // a body), so HEAD is any first word HEAD, not only one followed by a space.
    const bool head = request.compare(0, 4, "HEAD") == 0 &&
                      (request.size() == 4 || std::memchr(" \t\r\n", request[4], 4) != nullptr);
    if (headers.find("Content-Type: application/json") != std::string::npos &&
        headers.find("Transfer-Encoding") == std::string::npos && !head) {
        const nlohmann::json body =
            nlohmann::json::parse(response.substr(headersEnd + 4), nullptr, false);
        check(!body.is_discarded() && body.is_object());
        check(status == 200 || body.contains("error"));
    }
    if (request.rfind("PUT ", 0) == 0 && status == 200) {
        check(request.find("Bearer " + kToken) != std::string::npos);
    }
    return 0;
}
