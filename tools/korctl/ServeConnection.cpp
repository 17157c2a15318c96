#include "tools/korctl/ServeConnection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "tools/korctl/Common.h"

namespace korctl {
namespace {

using Clock = std::chrono::steady_clock;

// Waits until fd is ready for events or deadline passes.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd entry{fd, events, 0};
        int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready > 0) {
            return true;
        }
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}

std::string AddressText(const sockaddr_storage& address, int& port) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET) {
        auto* in = reinterpret_cast<const sockaddr_in*>(&address);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        port = ntohs(in->sin_port);
    } else if (address.ss_family == AF_INET6) {
        auto* in = reinterpret_cast<const sockaddr_in6*>(&address);
        ::inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
        port = ntohs(in->sin6_port);
    }
    return text;
}

// One connection, non-blocking underneath: reads fail once the request's deadline has
// passed, writes once one makes no progress for the write limit.
class GuardedStream : public httplib::Stream {
public:
    GuardedStream(int fd, SSL* tls, const ConnectionLimits& limits)
        : fd_(fd), tls_(tls), limits_(limits) {}

    void StartRequest() { deadline_ = Clock::now() + limits_.request; }

    bool is_readable() const override {
        return (tls_ != nullptr && SSL_pending(tls_) > 0) ||
               WaitFor(fd_, POLLIN, std::min(deadline_, Clock::now() + limits_.request));
    }
    // A peer that has closed its end is not written to any more: an event stream notices
    // a client gone at its next wake-up rather than at its next heartbeat.
    bool is_writable() const override {
        pollfd entry{fd_, POLLRDHUP, 0};
        if (::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
            return false;
        }
        return WaitFor(fd_, POLLOUT, Clock::now() + limits_.write);
    }

    ssize_t read(char* ptr, size_t size) override {
        for (;;) {
            if (Clock::now() >= deadline_) {
                return -1;
            }
            ssize_t got = 0;
            short wanted = POLLIN;
            if (tls_ != nullptr) {
                int n = SSL_read(tls_, ptr, static_cast<int>(std::min<size_t>(size, 1 << 20)));
                if (n > 0) {
                    return n;
                }
                int error = SSL_get_error(tls_, n);
                if (error == SSL_ERROR_WANT_WRITE) {
                    wanted = POLLOUT;
                } else if (error != SSL_ERROR_WANT_READ) {
                    return error == SSL_ERROR_ZERO_RETURN ? 0 : -1;
                }
            } else {
                got = ::recv(fd_, ptr, size, 0);
                if (got >= 0) {
                    return got;
                }
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    return -1;
                }
            }
            if (!WaitFor(fd_, wanted, deadline_)) {
                return -1;
            }
        }
    }

    ssize_t write(const char* ptr, size_t size) override {
        size_t sent = 0;
        while (sent < size) {
            short wanted = POLLOUT;
            if (tls_ != nullptr) {
                int n = SSL_write(tls_, ptr + sent,
                                  static_cast<int>(std::min<size_t>(size - sent, 1 << 20)));
                if (n > 0) {
                    sent += static_cast<size_t>(n);
                    continue;
                }
                int error = SSL_get_error(tls_, n);
                if (error == SSL_ERROR_WANT_READ) {
                    wanted = POLLIN;
                } else if (error != SSL_ERROR_WANT_WRITE) {
                    return -1;
                }
            } else {
                ssize_t n = ::send(fd_, ptr + sent, size - sent, MSG_NOSIGNAL);
                if (n >= 0) {
                    sent += static_cast<size_t>(n);
                    continue;
                }
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    return -1;
                }
            }
            if (!WaitFor(fd_, wanted, Clock::now() + limits_.write)) {
                return -1;
            }
        }
        return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = EndpointOf(::getpeername, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = EndpointOf(::getsockname, port);
    }
    socket_t socket() const override { return fd_; }

private:
    std::string EndpointOf(int (*name)(int, sockaddr*, socklen_t*), int& port) const {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        port = 0;
        return name(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0
                   ? AddressText(address, port)
                   : std::string();
    }

    int fd_;
    SSL* tls_;
    ConnectionLimits limits_;
    Clock::time_point deadline_ = Clock::now();
};

// The TLS handshake, bounded by the request limit as a request is.
bool Handshake(SSL* tls, int fd, Clock::time_point deadline) {
    for (;;) {
        int n = SSL_accept(tls);
        if (n == 1) {
            return true;
        }
        int error = SSL_get_error(tls, n);
        short wanted = error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
        if ((error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) ||
            !WaitFor(fd, wanted, deadline)) {
            return false;
        }
    }
}

}  // namespace

GuardedServer::GuardedServer(const ConnectionLimits& limits, const std::string& cert,
                             const std::string& key)
    : limits_(limits) {
    if (cert.empty()) {
        return;
    }
    tls_ = SSL_CTX_new(TLS_server_method());
    if (tls_ == nullptr || SSL_CTX_set_min_proto_version(tls_, TLS1_2_VERSION) != 1 ||
        SSL_CTX_use_certificate_chain_file(tls_, cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls_, key.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(tls_) != 1) {
        char reason[256] = "unknown reason";
        unsigned long error = ERR_get_error();
        if (error != 0) {
            ERR_error_string_n(error, reason, sizeof reason);
        }
        SSL_CTX_free(tls_);
        tls_ = nullptr;
        throw Failure("the certificate '" + cert + "' or key '" + key +
                      "' cannot be used: " + reason);
    }
}

void GuardedServer::WidenBacklog() {
    // listen() again on a listening socket changes its backlog only.
    ::listen(svr_sock_, SOMAXCONN);
}

GuardedServer::~GuardedServer() {
    SSL_CTX_free(tls_);
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
    int flags = ::fcntl(sock, F_GETFL);
    ::fcntl(sock, F_SETFL, flags | O_NONBLOCK);
    SSL* tls = nullptr;
    bool ok = true;
    if (tls_ != nullptr) {
        tls = SSL_new(tls_);
        ok = tls != nullptr && SSL_set_fd(tls, sock) == 1 &&
             Handshake(tls, sock, Clock::now() + limits_.request);
    }
    if (ok) {
        GuardedStream stream(sock, tls, limits_);
        bool closed = false;
        for (size_t left = keep_alive_max_count_; left > 0 && !closed; --left) {
            bool buffered = tls != nullptr && SSL_pending(tls) > 0;
            if (!buffered &&
                !WaitFor(sock, POLLIN,
                         Clock::now() + std::chrono::seconds(keep_alive_timeout_sec_))) {
                break;
            }
            stream.StartRequest();
            ok = process_request(stream, left == 1, closed, [](httplib::Request&) {});
            if (!ok) {
                break;
            }
        }
    }
    if (tls != nullptr) {
        SSL_shutdown(tls);
        SSL_free(tls);
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
}

}  // namespace korctl
