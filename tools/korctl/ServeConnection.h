// The HTTP server of korctl serve: cpp-httplib's routing over connections of its own, so
// that every request must arrive whole within a deadline (a client that sends one byte a
// second is dropped, which a time-out per read alone does not do) and HTTPS is served
// with OpenSSL over the same connections.
#pragma once

#include <openssl/ssl.h>
#include "tools/korctl/Http.h"

#include <chrono>
#include <string>

namespace korctl {

// Between two requests of one connection and their number, cpp-httplib's keep-alive
// settings hold.
struct ConnectionLimits {
    std::chrono::milliseconds request{5000};  // from a request's first byte to its last
    std::chrono::milliseconds write{5000};    // for each write to make progress
};

class GuardedServer : public httplib::Server {
public:
    // cert and key empty: plain HTTP. Failure when the certificate or key cannot be used.
    GuardedServer(const ConnectionLimits& limits, const std::string& cert, const std::string& key);
    ~GuardedServer() override;
    GuardedServer(const GuardedServer&) = delete;
    GuardedServer& operator=(const GuardedServer&) = delete;

    bool Https() const { return tls_ != nullptr; }
    // After binding: a queue of SOMAXCONN connections waiting to be accepted, not
    // cpp-httplib's 5, so that a burst of clients is not made to retry its connections.
    void WidenBacklog();

private:
    bool process_and_close_socket(socket_t sock) override;

    ConnectionLimits limits_;
    SSL_CTX* tls_ = nullptr;
};

}  // namespace korctl
