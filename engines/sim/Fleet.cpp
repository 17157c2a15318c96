#include "engines/sim/Fleet.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>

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
const off_t kMaxFleetFile = 16 << 20;

struct ParseError {
    std::string what;
};

std::string Trim(const std::string& text) {
    size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return "";
    }
    size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        words.push_back(word);
    }
    return words;
}

int64_t Number(const std::string& text, int64_t low, int64_t high) {
    if (text.empty()) {
        throw ParseError{"a number is missing"};
    }
    errno = 0;
    char* end = nullptr;
    // Decimal unless 0x says otherwise: a leading zero does not make octal.
    size_t digits = text[0] == '-' || text[0] == '+' ? 1 : 0;
    bool hex = text.compare(digits, 2, "0x") == 0 || text.compare(digits, 2, "0X") == 0;
    long long value = std::strtoll(text.c_str(), &end, hex ? 16 : 10);
    if (errno != 0 || *end != '\0') {
        throw ParseError{"'" + text + "' is not a number"};
    }
    if (value < low || value > high) {
        throw ParseError{text + " is out of range " + std::to_string(low) + " to " +
                         std::to_string(high)};
    }
    return value;
}

int32_t Code(const std::string& text) {
    int64_t code = Number(text, INT32_MIN, INT32_MAX);
    if (code == 0) {
        throw ParseError{"a refusal code cannot be 0, which means success"};
    }
    return static_cast<int32_t>(code);
}

std::vector<unsigned char> HexBytes(const std::string& text) {
    std::string digits;
    for (char c : text) {
        if (c == ' ' || c == ':' || c == '-') {
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            throw ParseError{"'" + text + "' is not hexadecimal bytes"};
        }
        digits += c;
    }
    if (digits.size() % 2 != 0) {
        throw ParseError{"'" + text + "' has an odd number of hexadecimal digits"};
    }
    std::vector<unsigned char> bytes;
    for (size_t at = 0; at < digits.size(); at += 2) {
        bytes.push_back(static_cast<unsigned char>(std::stoul(digits.substr(at, 2), nullptr, 16)));
    }
    return bytes;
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
    for (const std::string& word : Words(text)) {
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
    std::vector<std::string> words = Words(text);
    if (words.size() != 2) {
        throw ParseError{"refuse takes a reply and a code, as in 'refuse = dsa -40'"};
    }
    auto found = TargetNames().find(words[0]);
    if (found == TargetNames().end()) {
        throw ParseError{"'" + words[0] +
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
        for (const std::string& word : Words(value)) {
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
        for (const std::string& word : Words(value)) {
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

// The fleet file's text, or why it is refused ("PATH: why"). Only a regular file of at
// most kMaxFleetFile bytes is read: a device would be read without end, a FIFO would
// wait for a writer, and a folder would read as an empty fleet.
std::string ReadFleetFile(const char* path, std::string* text) {
    const std::string name(path);
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return name + ": cannot be read: " + std::strerror(errno);
    }
    std::string why;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        why = name + ": cannot be read: " + std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        why = name + ": is not a regular file";
    } else if (info.st_size > kMaxFleetFile) {
        why = name + ": is larger than 16 MiB";
    }
    char chunk[65536];
    while (why.empty()) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            why = name + ": cannot be read: " + std::strerror(errno);
        } else if (got == 0) {
            break;
        } else if (text->size() + static_cast<size_t>(got) > static_cast<size_t>(kMaxFleetFile)) {
            why = name + ": is larger than 16 MiB";  // it grew while being read
        } else {
            text->append(chunk, static_cast<size_t>(got));
        }
    }
    ::close(fd);
    return why;
}

}  // namespace

Fleet ParseFleet(const std::string& text, const std::string& name) {
    Fleet fleet;
    Taken taken;
    std::set<std::string> keysSeen;
    std::istringstream in(text);
    std::string line;
    int lineNumber = 0;
    int errorLine = 0;
    int sectionLine = 0;
    bool inPrinter = false;
    try {
        while (std::getline(in, line)) {
            errorLine = ++lineNumber;
            if (line.find('\0') != std::string::npos) {
                // A name would end at it in every buffer the module reads it into.
                throw ParseError{"a zero byte in the text"};
            }
            std::string content = Trim(line);
            if (content.empty() || content[0] == '#') {
                continue;
            }
            if (content[0] == '[') {
                if (inPrinter) {
                    // A section's own faults are found at its end: name its first line.
                    errorLine = sectionLine;
                    Finish(fleet.printers.back(), taken);
                    errorLine = lineNumber;
                }
                if (content != "[printer]") {
                    throw ParseError{"unknown section " + content + ", only [printer] is known"};
                }
                if (fleet.printers.size() == kMaxPrinters) {
                    throw ParseError{"a fleet has at most 65535 printers"};
                }
                fleet.printers.push_back(NewPrinter(fleet.printers.size() + 1));
                keysSeen.clear();
                inPrinter = true;
                sectionLine = lineNumber;
                continue;
            }
            size_t equals = content.find('=');
            if (equals == std::string::npos) {
                throw ParseError{"expected 'key = value'"};
            }
            if (!inPrinter) {
                throw ParseError{"a key outside a [printer] section"};
            }
            std::string key = Trim(content.substr(0, equals));
            if (key != "refuse" && !keysSeen.insert(key).second) {
                throw ParseError{"key '" + key + "' is given twice"};
            }
            Apply(key, Trim(content.substr(equals + 1)), fleet.printers.back());
        }
        if (inPrinter) {
            errorLine = sectionLine;
            Finish(fleet.printers.back(), taken);
        }
    } catch (const ParseError& error) {
        fleet.printers.clear();
        fleet.error = name + ":" + std::to_string(errorLine) + ": " + error.what;
    }
    return fleet;
}

Fleet LoadFleet() {
    const char* path = std::getenv("KORZEP_FLEET");
    if (path == nullptr || *path == '\0') {
        return BuiltInFleet();
    }
    Fleet refused;
    std::string text;
    refused.error = ReadFleetFile(path, &text);
    return refused.error.empty() ? ParseFleet(text, path) : refused;
}

}  // namespace simzep
