// What korctl serve is told on its command line about who may reach it: the address it
// listens on and the token that allows writes. Both come from the user and are checked
// before anything is bound or served.
#pragma once

#include <string>

namespace korctl {

struct Endpoint {
    std::string host;  // numeric, an IPv6 address without its brackets
    int port;
};

// "ADDRESS:PORT" with a numeric IPv4 or IPv6 address (brackets around IPv6 optional) and
// a port up to 65535; UsageError otherwise.
Endpoint ParseListen(const std::string& text);

// For a numeric host: 127.0.0.0/8 or ::1.
bool IsLoopback(const std::string& host);

// The token a token file's text holds: the text with the blanks around it dropped, which
// must be one word of at least 16 characters; Failure otherwise, its text naming the file
// as named says.
std::string TokenFrom(const std::string& text, const std::string& named);

// The token of the file at path, which must be its owner's alone (mode 0600 at most) and
// at most 4096 bytes; Failure otherwise.
std::string ReadToken(const std::string& path);

}  // namespace korctl
