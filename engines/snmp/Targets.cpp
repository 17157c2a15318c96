#include "engines/snmp/Targets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>

namespace snmpzep {
namespace {

// A targets file for thousands of printers stays far below this.
const size_t kMaxTargetsFile = 1 << 20;

struct Fault {
    int line;
    std::string what;
};

std::string Trim(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) {
        return "";
    }
    size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

uint64_t Number(const std::string& value, uint64_t low, uint64_t high, int line,
                const std::string& key) {
    const char* digits = value.c_str();
    int base = 10;
    if (value.rfind("0x", 0) == 0 || value.rfind("0X", 0) == 0) {
        digits += 2;
        base = 16;
    }
    char* end = nullptr;
    errno = 0;
    unsigned long long number =
        *digits == '\0' || *digits == '-' || *digits == '+' ? 0 : std::strtoull(digits, &end, base);
    if (end == nullptr || *end != '\0' || errno != 0 || number < low || number > high) {
        throw Fault{line, key + " must be a number from " + std::to_string(low) + " to " +
                              std::to_string(high) + ", not '" + value + "'"};
    }
    return number;
}

// host, host:port, [v6]:port or a bare IPv6 address.
void Address(const std::string& value, Target& target, int line) {
    std::string host = value;
    std::string port;
    if (!value.empty() && value[0] == '[') {
        size_t close = value.find(']');
        if (close == std::string::npos || (close + 1 < value.size() && value[close + 1] != ':')) {
            throw Fault{line, "address '" + value + "' is not [IPv6]:port"};
        }
        host = value.substr(1, close - 1);
        port = close + 1 < value.size() ? value.substr(close + 2) : "";
        target.ipv6 = true;
    } else if (std::count(value.begin(), value.end(), ':') > 1) {
        target.ipv6 = true;
    } else if (size_t colon = value.find(':'); colon != std::string::npos) {
        host = value.substr(0, colon);
        port = value.substr(colon + 1);
    }
    if (host.empty() || host.find_first_of(" \t/") != std::string::npos) {
        throw Fault{line, "address '" + value + "' has no host"};
    }
    target.host = host;
    if (!port.empty() || (value.find(':') != std::string::npos && !target.ipv6)) {
        target.port = static_cast<uint16_t>(Number(port, 1, 65535, line, "the port of address"));
    }
}

Version VersionOf(const std::string& value, int line) {
    if (value == "1") {
        return Version::V1;
    }
    if (value == "2c") {
        return Version::V2c;
    }
    if (value == "3") {
        return Version::V3;
    }
    throw Fault{line, "version must be 1, 2c or 3, not '" + value + "'"};
}

// USM passphrases shorter than 8 bytes are refused by the key derivation (RFC 3414).
std::string Passphrase(const std::string& value, int line, const std::string& key) {
    if (value.size() < 8) {
        throw Fault{line, key + " must have at least 8 characters"};
    }
    return value;
}

std::string PortName(const std::string& value, int line) {
    if (value.empty() || value.size() > 80) {
        throw Fault{line, "port must have 1 to 80 characters"};
    }
    for (unsigned char c : value) {
        if (c < 0x20 || c == 0x7F) {
            throw Fault{line, "port has a control character"};
        }
    }
    return value;
}

using Setter = std::function<void(Target&, const std::string&, int)>;

const std::map<std::string, Setter>& PrinterKeys() {
    static const std::map<std::string, Setter> keys{
        {"address", [](Target& t, const std::string& v, int l) { Address(v, t, l); }},
        {"version", [](Target& t, const std::string& v, int l) { t.version = VersionOf(v, l); }},
        {"community", [](Target& t, const std::string& v, int) { t.community = v; }},
        {"write-community", [](Target& t, const std::string& v, int) { t.writeCommunity = v; }},
        {"user", [](Target& t, const std::string& v, int) { t.user = v; }},
        {"auth-passphrase", [](Target& t, const std::string& v,
                               int l) { t.authPassphrase = Passphrase(v, l, "auth-passphrase"); }},
        {"priv-passphrase", [](Target& t, const std::string& v,
                               int l) { t.privPassphrase = Passphrase(v, l, "priv-passphrase"); }},
        {"context", [](Target& t, const std::string& v, int) { t.context = v; }},
        {"port", [](Target& t, const std::string& v, int l) { t.portName = PortName(v, l); }},
        {"adapter-type",
         [](Target& t, const std::string& v, int l) {
             t.adapterType = static_cast<uint16_t>(Number(v, 0, 0xFFFF, l, "adapter-type"));
         }},
        {"port-type",
         [](Target& t, const std::string& v, int l) {
             t.portType = static_cast<uint16_t>(Number(v, 0, 0xFFFF, l, "port-type"));
         }},
        {"host",
         [](Target& t, const std::string& v, int l) {
             t.hostNumber = static_cast<uint32_t>(Number(v, 1, 0xFFFFFFFF, l, "host"));
         }},
        {"device",
         [](Target& t, const std::string& v, int l) {
             t.device = static_cast<uint32_t>(Number(v, 1, 0x7FFFFFFF, l, "device"));
         }},
        {"timeout",
         [](Target& t, const std::string& v, int l) {
             t.timeoutMs = static_cast<uint32_t>(Number(v, 1, 60000, l, "timeout"));
         }},
        {"retries",
         [](Target& t, const std::string& v, int l) {
             t.retries = static_cast<uint32_t>(Number(v, 0, 10, l, "retries"));
         }},
        {"identity-cache",
         [](Target& t, const std::string& v, int l) {
             t.identityCacheMs = static_cast<uint32_t>(Number(v, 0, 3600000, l, "identity-cache"));
         }},
        {"poll-interval",
         [](Target& t, const std::string& v, int l) {
             t.pollMs = static_cast<uint32_t>(Number(v, 100, 3600000, l, "poll-interval"));
         }},
    };
    return keys;
}

void Check(const Target& target) {
    if (target.host.empty()) {
        throw Fault{target.line, "printer has no address"};
    }
    if (target.version == Version::V3) {
        if (target.user.empty()) {
            throw Fault{target.line, "a version 3 printer needs a user"};
        }
        if (!target.privPassphrase.empty() && target.authPassphrase.empty()) {
            throw Fault{target.line, "priv-passphrase needs an auth-passphrase"};
        }
    }
}

void TrapListen(const std::string& value, Targets& targets, int line) {
    Target probe;
    Address(value, probe, line);
    if (value.find(':') == std::string::npos || (probe.ipv6 && value[0] != '[')) {
        throw Fault{line, "trap-listen must name a port: host:port or [IPv6]:port"};
    }
    targets.trapListen = value;
}

void Parse(const std::string& text, Targets& targets) {
    std::istringstream lines(text);
    std::string raw;
    int number = 0;
    Target defaults;  // keys before the first [printer] apply to every printer
    Target* current = &defaults;
    std::set<std::string> given;
    while (std::getline(lines, raw)) {
        ++number;
        std::string line = Trim(raw);
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (line == "[printer]") {
            if (current != &defaults) {
                Check(*current);
            }
            targets.printers.push_back(defaults);
            current = &targets.printers.back();
            current->line = number;
            given.clear();
            continue;
        }
        if (line[0] == '[') {
            throw Fault{number, "unknown section " + line + "; only [printer] is known"};
        }
        size_t equals = line.find('=');
        if (equals == std::string::npos) {
            throw Fault{number, "expected key = value"};
        }
        std::string key = Trim(line.substr(0, equals));
        std::string value = Trim(line.substr(equals + 1));
        if (!given.insert(key).second) {
            throw Fault{number, key + " is given twice"};
        }
        if (key == "trap-listen" && current == &defaults) {
            TrapListen(value, targets, number);
            continue;
        }
        auto setter = PrinterKeys().find(key);
        if (setter == PrinterKeys().end() || (key == "address" && current == &defaults)) {
            throw Fault{number, "unknown key '" + key + "'"};
        }
        setter->second(*current, value, number);
    }
    if (current != &defaults) {
        Check(*current);
    }
    if (targets.printers.size() > 0xFFFF) {
        throw Fault{number, "more than 65535 printers"};
    }
}

// Why the file cannot be used, or empty with its text. The mode and type are those of
// the file as opened, so that a file swapped after a check cannot slip through. Only a
// regular file is read (a FIFO would wait for a writer, a device read without end), of
// at most kMaxTargetsFile bytes.
std::string ReadTargetsFile(const char* path, std::string& text) {
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return std::string("cannot be read: ") + std::strerror(errno);
    }
    std::string why;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        why = std::string("cannot be read: ") + std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        why = "is not a regular file";
    } else if ((info.st_mode & 07777 & ~0600) != 0) {
        char octal[8];
        std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        why = std::string("mode ") + octal +
              " is wider than 0600; the file holds credentials (chmod 600 it)";
    } else if (static_cast<unsigned long long>(info.st_size) > kMaxTargetsFile) {
        why = "is larger than 1 MiB";
    }
    char chunk[65536];
    while (why.empty()) {
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            why = std::string("cannot be read: ") + std::strerror(errno);
        } else if (got == 0) {
            break;
        } else if (text.size() + static_cast<size_t>(got) > kMaxTargetsFile) {
            why = "is larger than 1 MiB";  // it grew while being read
        } else {
            text.append(chunk, static_cast<size_t>(got));
        }
    }
    ::close(fd);
    return why;
}

}  // namespace

Targets ParseTargets(const std::string& text, const std::string& name) {
    Targets targets;
    try {
        Parse(text, targets);
    } catch (const Fault& fault) {
        targets = Targets{};
        targets.error = name + ":" + std::to_string(fault.line) + ": " + fault.what;
    }
    return targets;
}

Targets LoadTargets() {
    Targets refused;
    const char* name = std::getenv("KORZEP_SNMP_TARGETS");
    if (name == nullptr || *name == '\0') {
        refused.error = "$KORZEP_SNMP_TARGETS:0: not set; it names the targets file";
        return refused;
    }
    std::string text;
    std::string why = ReadTargetsFile(name, text);
    if (!why.empty()) {
        refused.error = std::string(name) + ":0: " + why;
        return refused;
    }
    return ParseTargets(text, name);
}

}  // namespace snmpzep
