#include "engines/snmp/Targets.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>

#include "common/Numbers.h"
#include "common/SmallFile.h"
#include "engines/kit/PrinterSections.h"

namespace snmpzep {
namespace {

// A targets file for thousands of printers stays far below this.
const size_t kMaxTargetsFile = 1 << 20;

struct Fault {
    int line;
    std::string what;
};

// Decimal, or hexadecimal after 0x; no sign.
uint64_t Number(const std::string& value, uint64_t low, uint64_t high, int line,
                const std::string& key) {
    const kordlls::common::ParsedNumber<uint64_t> number =
        kordlls::common::ParseUnsigned(value, low, high);
    if (!number.ok()) {
        throw Fault{line, key + " must be a number from " + std::to_string(low) + " to " +
                              std::to_string(high) + ", not '" + value + "'"};
    }
    return number.value;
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
    for (char each : value) {
        const auto c = static_cast<unsigned char>(each);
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

// The reader's faults in the targets file's words.
std::string FaultText(const zepkit::SectionLineFault& fault) {
    switch (fault.fault) {
        case zepkit::SectionFault::kZeroByte:
            return "a zero byte in the text";
        case zepkit::SectionFault::kUnknownSection:
            return "unknown section " + fault.subject + "; only [printer] is known";
        case zepkit::SectionFault::kNoEquals:
            return "expected key = value";
        case zepkit::SectionFault::kKeyOutsideSection:
            return "a key outside a [printer] section";
        case zepkit::SectionFault::kKeyTwice:
            return fault.subject + " is given twice";
    }
    return "";
}

// The targets as the file's sections are read: keys before the first [printer] are the
// defaults every printer starts from.
class TargetSections : public zepkit::PrinterSectionHandler {
public:
    explicit TargetSections(Targets& targets) : targets_(targets) {}

    void BeginSection(int line) override {
        if (targets_.printers.size() == 0xFFFF) {
            throw Fault{line, "more than 65535 printers"};
        }
        targets_.printers.push_back(defaults_);
        targets_.printers.back().line = line;
    }
    void EndSection(int) override { Check(targets_.printers.back()); }
    void Key(const std::string& key, const std::string& value, int line, bool inSection) override {
        if (key == "trap-listen" && !inSection) {
            TrapListen(value, targets_, line);
            return;
        }
        auto setter = PrinterKeys().find(key);
        if (setter == PrinterKeys().end() || (key == "address" && !inSection)) {
            throw Fault{line, "unknown key '" + key + "'"};
        }
        setter->second(inSection ? targets_.printers.back() : defaults_, value, line);
    }

private:
    Targets& targets_;
    Target defaults_;
};

void Parse(const std::string& text, Targets& targets) {
    zepkit::SectionRules rules;
    rules.keysBeforeFirstSection = true;
    TargetSections sections(targets);
    if (std::optional<zepkit::SectionLineFault> fault =
            zepkit::ReadPrinterSections(text, rules, sections)) {
        throw Fault{fault->line, FaultText(*fault)};
    }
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
    // The file holds credentials: other users may neither read nor change it.
    kordlls::common::SmallFileRules rules;
    rules.maxBytes = kMaxTargetsFile;
    rules.widestMode = 0600;
    const kordlls::common::SmallFile file = kordlls::common::ReadSmallFile(name, rules);
    if (!file.ok()) {
        refused.error = std::string(name) + ":0: " + file.reason;
        if (file.fault == kordlls::common::SmallFileFault::kModeTooWide) {
            refused.error += "; the file holds credentials (chmod 600 it)";
        }
        return refused;
    }
    return ParseTargets(file.text, name);
}

}  // namespace snmpzep
