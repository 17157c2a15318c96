// korctl serve's --listen and token file, as a user or a file left by someone else gives
// them: --listen either is refused as a usage error or gives a numeric host and a port
// that read back the same; a token either is refused or is one word of at least 16
// characters, the file's text with the blanks around it dropped, and reads the same from
// the file as from its text.
//
// Input: byte 0 picks --listen (even) or a token file (odd); the rest is the text.
#include <fcntl.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_folder.h"
#include "tools/korctl/Common.h"
#include "tools/korctl/ServeOptions.h"

using namespace korctl;

namespace {

std::string tokenPath;

bool numeric(const std::string& host, int family) {
    unsigned char address[16];
    return ::inet_pton(family, host.c_str(), address) == 1;
}

void checkListen(const std::string& text) {
    Endpoint endpoint;
    try {
        endpoint = ParseListen(text);
    } catch (const UsageError&) {
        return;
    }
    check(endpoint.port >= 0 && endpoint.port <= 65535);
    const bool v4 = numeric(endpoint.host, AF_INET);
    check(v4 || numeric(endpoint.host, AF_INET6));
    const std::string again =
        (v4 ? endpoint.host : "[" + endpoint.host + "]") + ":" + std::to_string(endpoint.port);
    const Endpoint reread = ParseListen(again);
    check(reread.host == endpoint.host && reread.port == endpoint.port);
    if (v4) {
        check(IsLoopback(endpoint.host) == (endpoint.host.rfind("127.", 0) == 0));
    } else {
        in6_addr address{};
        check(::inet_pton(AF_INET6, endpoint.host.c_str(), &address) == 1);
        check(IsLoopback(endpoint.host) == (std::memcmp(&address, &in6addr_loopback, 16) == 0));
    }
}

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string tokenOf(const std::string& text) {
    try {
        return TokenFrom(text, "fuzz");
    } catch (const Failure& failure) {
        check(std::string(failure.what()).rfind("fuzz ", 0) == 0);
        return std::string();
    }
}

void checkToken(const std::string& text) {
    const std::string token = tokenOf(text);
    if (!token.empty()) {
        check(token.size() >= 16);
        for (char c : token) {
            check(!blank(c));
        }
        const size_t at = text.find(token);
        check(at != std::string::npos);
        for (size_t i = 0; i < text.size(); ++i) {
            check((i >= at && i < at + token.size()) || blank(text[i]));
        }
    }
    const int fd = open(tokenPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    check(fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()));
    close(fd);
    std::string fromFile;
    try {
        fromFile = ReadToken(tokenPath);
    } catch (const Failure&) {
    }
    // A file larger than a token file may be is refused whatever it holds.
    check(fromFile == (text.size() <= 4096 ? token : std::string()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tokenPath = MakeFuzzFolder("serve-options-fuzz") + "/token";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if ((data[0] & 1) == 0) {
        checkListen(text);
    } else {
        checkToken(text);
    }
    return 0;
}
