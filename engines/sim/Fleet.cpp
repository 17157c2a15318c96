#include "engines/sim/Fleet.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string_view>

#include "common/Hex.h"
#include "common/Numbers.h"
#include "common/SmallFile.h"
#include "common/Trim.h"
#include "engines/kit/PrinterSections.h"

namespace simzep {
namespace {

// Adapter and port names longer than the 80 characters of the engine's name buffers are
// cut on the way out; the nickname is a block whose readers offer 81 bytes.
const size_t kMaxName = 255;
const size_t kMaxNickname = 80;
const size_t kMaxPrinters = 0xFFFF;  // handles are 16 bits and 0 is none
const size_t kMaxPanel = 1 << 20;
const uint32_t kMaxDelayMs = 60000;
const uint32_t kMaxOfflineAfterMs = 86400000;
// Far above any real fleet (1,000 printers take about 300 KiB), and small enough that a
// file named by mistake is refused before it is read into memory.
const size_t kMaxFleetFile = 16 << 20;

struct ParseError {
    std::string what;
};

// Decimal unless 0x says otherwise, and a '-' allowed before either (the range refuses
// it where a code is not asked for).
int64_t Number(std::string_view text, int64_t low, int64_t high) {
    if (text.empty()) {
        throw ParseError{"a number is missing"};
    }
    const kordlls::common::ParsedNumber<int64_t> number =
        kordlls::common::ParseSigned(text, low, high);
    if (number.fault == kordlls::common::NumberFault::kNotANumber) {
        throw ParseError{"'" + std::string(text) + "' is not a number"};
    }
    if (number.fault == kordlls::common::NumberFault::kOutOfRange) {
        throw ParseError{std::string(text) + " is out of range " + std::to_string(low) + " to " +
                         std::to_string(high)};
    }
    return number.value;
}

int32_t Code(std::string_view text) {
    int64_t code = Number(text, INT32_MIN, INT32_MAX);
    if (code == 0) {
        throw ParseError{"a refusal code cannot be 0, which means success"};
    }
    return static_cast<int32_t>(code);
}

std::vector<unsigned char> HexBytes(const std::string& text) {
    kordlls::common::ParsedBytes parsed = kordlls::common::ParseHexBytes(text);
    if (!parsed.ok()) {
        throw ParseError{parsed.error};
    }
    return parsed.bytes;
}

void Address(const std::string& text, unsigned char* six) {
    std::vector<unsigned char> bytes = HexBytes(text);
    if (bytes.size() != 6) {
        throw ParseError{"an address has 6 bytes, '" + text + "' has " +
                         std::to_string(bytes.size())};
    }
    std::memcpy(six, bytes.data(), 6);
}

std::string Name(const std::string& text, size_t most, const char* what) {
    if (text.size() > most) {
        throw ParseError{std::string(what) + " has at most " + std::to_string(most) +
                         " characters"};
    }
    return text;
}

uint16_t Flags(const std::string& text) {
    uint16_t flags = 0;
    for (std::string_view word : kordlls::common::Words(text)) {
        if (word == "bidi") {
            flags |= PRTINFO_BIDI;
        } else if (word == "npa") {
            flags |= PRTINFO_NPA;
        } else if (word == "token-ring") {
            flags |= PRTINFO_TOKEN_RING;
        } else {
            flags |= static_cast<uint16_t>(Number(word, 0, 0xFFFF));
        }
    }
    return flags;
}

const std::map<std::string, Target>& TargetNames() {
    static const std::map<std::string, Target> names{{"probe", Target::Probe},
                                                     {"panel", Target::Panel},
                                                     {"panel-attributes", Target::PanelAttributes},
                                                     {"dsa", Target::Dsa},
                                                     {"names", Target::Names},
                                                     {"netinfo-get", Target::NetInfoGet},
                                                     {"netinfo-set", Target::NetInfoSet},
                                                     {"alerts", Target::Alerts}};
    return names;
}

void Refusal(const std::string& text, Printer& printer) {
    const std::vector<std::string_view> words = kordlls::common::Words(text);
    if (words.size() != 2) {
        throw ParseError{"refuse takes a reply and a code, as in 'refuse = dsa -40'"};
    }
    auto found = TargetNames().find(std::string(words[0]));
    if (found == TargetNames().end()) {
        throw ParseError{"'" + std::string(words[0]) +
                         "' is none of probe, panel, panel-attributes, dsa, names, "
                         "netinfo-get, netinfo-set, alerts"};
    }
    printer.refusals[found->second] = Code(words[1]);
}

void Apply(const std::string& key, const std::string& value, Printer& printer) {
    PRTINFO& record = printer.record;
    if (key == "port") {
        printer.portName = Name(value, kMaxName, "a port name");
        if (value.empty()) {
            throw ParseError{"a port name cannot be empty"};
        }
    } else if (key == "adapter") {
        printer.adapterName = Name(value, kMaxName, "an adapter name");
    } else if (key == "nickname") {
        printer.nickname = Name(value, kMaxNickname, "a nickname");
    } else if (key == "host") {
        printer.host = static_cast<uint32_t>(Number(value, 1, UINT32_MAX));
    } else if (key == "lan") {
        Address(value, record.LanAddress);
    } else if (key == "uaa") {
        Address(value, printer.uaa);
    } else if (key == "adapter-type") {
        record.AdapterType = static_cast<uint16_t>(Number(value, 0, 0xFFFF));
    } else if (key == "port-type") {
        record.PortType = static_cast<uint16_t>(Number(value, 0, 0xFFFF));
    } else if (key == "flags") {
        record.PortFlags = Flags(value);
    } else if (key == "network-type") {
        record.NetworkType = static_cast<uint32_t>(Number(value, 0, UINT32_MAX));
    } else if (key == "panel") {
        if (value.size() > kMaxPanel) {
            throw ParseError{"a panel has at most 1048576 characters"};
        }
        printer.panel = value;
    } else if (key == "attributes") {
        printer.attributes = HexBytes(value);
    } else if (key == "dsa") {
        printer.dsa = static_cast<uint32_t>(Number(value, 0, 0xFFFFFF));
    } else if (key == "offline") {
        printer.offlineCode = Code(value);
    } else if (key == "offline-after") {
        printer.offlineAfterMs = static_cast<uint32_t>(Number(value, 1, kMaxOfflineAfterMs));
    } else if (key == "nets") {
        printer.nets.clear();
        for (std::string_view word : kordlls::common::Words(value)) {
            printer.nets.push_back(static_cast<uint32_t>(Number(word, 1, UINT32_MAX)));
        }
        if (printer.nets.empty()) {
            throw ParseError{"nets lists at least one network type"};
        }
    } else if (key == "delay") {
        printer.delayMs = static_cast<uint32_t>(Number(value, 0, kMaxDelayMs));
    } else if (key == "refuse") {
        Refusal(value, printer);
    } else if (key == "alerts") {
        printer.alerts.clear();
        for (std::string_view word : kordlls::common::Words(value)) {
            printer.alerts.push_back(static_cast<uint32_t>(Number(word, 1, UINT32_MAX)));
        }
    } else if (key == "alert-interval") {
        printer.alertIntervalMs = static_cast<uint32_t>(Number(value, 1, kMaxDelayMs));
    } else {
        throw ParseError{"unknown key '" + key + "'"};
    }
}

std::string Upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// What a printer is known by besides its port name: its LAN address and, on the adapters
// with several ports, the port number, as the port's key is made.
std::string KeyOf(const PRTINFO& record) {
    const bool numbered = record.AdapterType == zepwire::kAdapterVorel2 ||
                          record.AdapterType == zepwire::kAdapterVorel4 ||
                          record.AdapterType == zepwire::kAdapterTessel;
    const uint16_t number =
        numbered && record.PortType != PRTINFO_PORT_TYPE_NONE ? record.PortType : 0;
    std::string key(reinterpret_cast<const char*>(record.LanAddress), sizeof record.LanAddress);
    key += static_cast<char>(number >> 8);
    key += static_cast<char>(number & 0xFF);
    return key;
}

// Names and keys already taken in the fleet: a second printer answering to the same one
// could never be told apart from the first.
struct Taken {
    std::set<std::string> portNames;  // upper-cased: names are found without regard to case
    std::set<std::string> keys;
};

// A printer is complete when its section ends.
void Finish(Printer& printer, Taken& taken) {
    if (printer.portName.empty()) {
        throw ParseError{"the printer has no port name"};
    }
    if (!taken.portNames.insert(Upper(printer.portName)).second) {
        throw ParseError{"port name '" + printer.portName + "' is used twice"};
    }
    if (!taken.keys.insert(KeyOf(printer.record)).second) {
        throw ParseError{"the LAN address and port number of '" + printer.portName +
                         "' are another printer's"};
    }
    if (printer.attributes.size() > printer.panel.size()) {
        throw ParseError{"more attributes than panel characters"};
    }
}

Printer NewPrinter(size_t position) {
    Printer printer;
    printer.record.hPrinter = static_cast<uint16_t>(position);
    return printer;
}

// The reader's faults in the fleet file's words.
std::string FaultText(const zepkit::SectionLineFault& fault) {
    switch (fault.fault) {
        case zepkit::SectionFault::kZeroByte:
            // A name would end at it in every buffer the module reads it into.
            return "a zero byte in the text";
        case zepkit::SectionFault::kUnknownSection:
            return "unknown section " + fault.subject + ", only [printer] is known";
        case zepkit::SectionFault::kNoEquals:
            return "expected 'key = value'";
        case zepkit::SectionFault::kKeyOutsideSection:
            return "a key outside a [printer] section";
        case zepkit::SectionFault::kKeyTwice:
            return "key '" + fault.subject + "' is given twice";
    }
    return "";
}

// The printers of a fleet file as its sections are read. line is the line an error is
// about: a section's own faults are found at its end, and name its first line.
class FleetSections : public zepkit::PrinterSectionHandler {
public:
    Fleet fleet;
    int line = 0;

    void BeginSection(int at) override {
        line = at;
        if (fleet.printers.size() == kMaxPrinters) {
            throw ParseError{"a fleet has at most 65535 printers"};
        }
        fleet.printers.push_back(NewPrinter(fleet.printers.size() + 1));
    }
    void EndSection(int at) override {
        line = at;
        Finish(fleet.printers.back(), taken_);
    }
    void Key(const std::string& key, const std::string& value, int at, bool) override {
        line = at;
        Apply(key, value, fleet.printers.back());
    }

private:
    Taken taken_;
};

}  // namespace

Fleet ParseFleet(const std::string& text, const std::string& name) {
    zepkit::SectionRules rules;
    rules.repeatableKeys = {"refuse"};
    FleetSections sections;
    Fleet refused;
    try {
        std::optional<zepkit::SectionLineFault> fault =
            zepkit::ReadPrinterSections(text, rules, sections);
        if (!fault) {
            return sections.fleet;
        }
        refused.error = name + ":" + std::to_string(fault->line) + ": " + FaultText(*fault);
    } catch (const ParseError& error) {
        refused.error = name + ":" + std::to_string(sections.line) + ": " + error.what;
    }
    return refused;
}

Fleet LoadFleet() {
    const char* path = std::getenv("KORZEP_FLEET");
    if (path == nullptr || *path == '\0') {
        return BuiltInFleet();
    }
    kordlls::common::SmallFileRules rules;
    rules.maxBytes = kMaxFleetFile;
    const kordlls::common::SmallFile file = kordlls::common::ReadSmallFile(path, rules);
    if (!file.ok()) {
        Fleet refused;
        refused.error = std::string(path) + ": " + file.reason;
        return refused;
    }
    return ParseFleet(file.text, path);
}

}  // namespace simzep
