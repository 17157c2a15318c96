#include "tools/korctl/ServeOptions.h"

#include <arpa/inet.h>

#include <string_view>

#include "common/SmallFile.h"
#include "common/Trim.h"
#include "tools/korctl/Common.h"

namespace korctl {
namespace {

const size_t kMinToken = 16;
// A token is one line; a larger file is not a token file.
const size_t kMaxTokenFile = 4096;
constexpr std::string_view kTokenBlanks = " \t\r\n";

}  // namespace

Endpoint ParseListen(const std::string& text) {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        throw UsageError("--listen takes ADDRESS:PORT, not '" + text + "'");
    }
    std::string host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    int port = static_cast<int>(ParseNumber(text.substr(colon + 1), 65535, "port"));
    unsigned char address[16];
    if (::inet_pton(AF_INET, host.c_str(), address) != 1 &&
        ::inet_pton(AF_INET6, host.c_str(), address) != 1) {
        throw UsageError("--listen takes a numeric address, not '" + host + "'");
    }
    return {host, port};
}

bool IsLoopback(const std::string& host) {
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    return ::inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

std::string TokenFrom(const std::string& text, const std::string& named) {
    const std::string token(kordlls::common::Trim(text, kTokenBlanks));
    if (token.size() < kMinToken || token.find_first_of(kTokenBlanks) != std::string::npos) {
        throw Failure(named + " must hold one token of at least " + std::to_string(kMinToken) +
                      " characters");
    }
    return token;
}

std::string ReadToken(const std::string& path) {
    kordlls::common::SmallFileRules rules;
    rules.maxBytes = kMaxTokenFile;
    rules.widestMode = 0600;
    rules.ownedByMe = true;
    const kordlls::common::SmallFile file = kordlls::common::ReadSmallFile(path, rules);
    const std::string named = "the token file '" + path + "'";
    switch (file.fault) {
        case kordlls::common::SmallFileFault::kNone:
            break;
        case kordlls::common::SmallFileFault::kCannotRead:
            throw Failure(named + " cannot be read");
        case kordlls::common::SmallFileFault::kModeTooWide:
        case kordlls::common::SmallFileFault::kNotMine:
            throw Failure(named + " has mode " + kordlls::common::ModeText(file.mode) +
                          " or another owner; it must be yours with mode 0600");
        case kordlls::common::SmallFileFault::kNotRegular:
        case kordlls::common::SmallFileFault::kTooLarge:
            throw Failure(named + " " + file.reason);
    }
    return TokenFrom(file.text, named);
}

}  // namespace korctl
