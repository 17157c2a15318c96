#include "win32/spooler.h"

#include <cups/cups.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "win32/core/cups_queues.h"
#include "win32/core/entry_guard.h"
#include "win32/core/entry_points.inc"
#include "win32/core/system_calls.h"
#include "win32/errors.h"
#include "win32/registry.h"

namespace {

using kordlls::spooler::Port;

const char kMonitorsKey[] = "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors";
const char kTcpIpDescription[] = "Standard TCP/IP Port";
const char kCupsLibrary[] = "libcups.so.2";
// How long a CUPS server may take to accept the connection and to answer.
const int kCupsTimeoutMs = 1000;
const double kCupsPollSeconds = 0.05;

// libcups, loaded at the first listing and kept loaded: the layer needs no print library
// to be installed (Debian's libcups2), and a machine without it simply has no CUPS queues.
// clang-format off
#define KORDLLS_CUPS_FUNCTIONS(X)                                                        \
    X(cupsServer) X(ippPort) X(cupsEncryption) X(httpConnect2) X(httpSetTimeout)         \
    X(httpClose) X(ippNewRequest) X(ippAddStrings) X(cupsDoRequest) X(cupsLastError)     \
    X(ippFirstAttribute) X(ippNextAttribute) X(ippGetName) X(ippGetGroupTag)             \
    X(ippGetValueTag) X(ippGetString) X(ippDelete)
// clang-format on

struct Cups {
#define KORDLLS_CUPS_POINTER(name) decltype(&::name) name = nullptr;
    KORDLLS_CUPS_FUNCTIONS(KORDLLS_CUPS_POINTER)
#undef KORDLLS_CUPS_POINTER
};

// The functions, or null when the library or one of them is missing.
const Cups* loadCups() {
    static const Cups* const loaded = []() -> const Cups* {
        void* library = kordlls::os::DlOpen(kCupsLibrary, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (library == nullptr) {
            return nullptr;
        }
        static Cups functions;
        bool complete = true;
#define KORDLLS_CUPS_BIND(name)                                                               \
    functions.name = reinterpret_cast<decltype(&::name)>(kordlls::os::DlSym(library, #name)); \
    complete = complete && functions.name != nullptr;
        KORDLLS_CUPS_FUNCTIONS(KORDLLS_CUPS_BIND)
#undef KORDLLS_CUPS_BIND
        return complete ? &functions : nullptr;
    }();
    return loaded;
}

bool equalNoCase(const char* a, const char* b) {
    for (; *a != 0 && *b != 0; ++a, ++b) {
        char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a - 'A' + 'a') : *a;
        char y = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b - 'A' + 'a') : *b;
        if (x != y) {
            return false;
        }
    }
    return *a == *b;
}

bool isLocalServer(const char* server) {
    if (server == nullptr || *server == 0) {
        return true;
    }
    if (server[0] == '\\' && server[1] == '\\') {
        server += 2;
    }
    char host[256] = {};
    if (kordlls::os::GetHostName(host, sizeof host - 1) != 0) {
        return false;
    }
    return equalNoCase(server, host);
}

// Subkey names of key, in the registry's order.
LONG subkeys(HKEY key, std::vector<std::string>& names) {
    for (DWORD index = 0;; ++index) {
        char name[256];
        DWORD length = sizeof name;
        LONG result = RegEnumKeyExA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (result == ERROR_NO_MORE_ITEMS) {
            return ERROR_SUCCESS;
        }
        if (result != ERROR_SUCCESS) {
            return result;
        }
        names.emplace_back(name, length);
    }
}

// The "Description" of key when it is a string; found tells whether there is one.
LONG description(HKEY key, std::string& text, bool& found) {
    found = false;
    DWORD type = 0;
    DWORD size = 0;
    LONG result = RegQueryValueExA(key, "Description", nullptr, &type, nullptr, &size);
    if (result == ERROR_FILE_NOT_FOUND) {
        return ERROR_SUCCESS;
    }
    if (result != ERROR_SUCCESS) {
        return result;
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
        return ERROR_SUCCESS;
    }
    std::vector<char> data(size + 1, 0);
    result = RegQueryValueExA(key, "Description", nullptr, &type,
                              reinterpret_cast<LPBYTE>(data.data()), &size);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    // A string stored without its zero, or with bytes behind it, ends at its first zero.
    text.assign(data.data(), strnlen(data.data(), size));
    found = true;
    return ERROR_SUCCESS;
}

// Opens name below parent for reading; a missing key is reported as found = false.
LONG openIfThere(HKEY parent, const char* name, HKEY& key, bool& found) {
    LONG result = RegOpenKeyExA(parent, name, 0, KEY_READ, &key);
    found = result == ERROR_SUCCESS;
    return result == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : result;
}

class KeyCloser {
public:
    explicit KeyCloser(HKEY key) : key_(key) {}
    ~KeyCloser() { RegCloseKey(key_); }
    KeyCloser(const KeyCloser&) = delete;
    KeyCloser& operator=(const KeyCloser&) = delete;

private:
    HKEY key_;
};

// Calls visit(name, key) for each subkey of path below parent, in the registry's order; a
// missing path, or a subkey deleted since it was listed, is visited as no key at all.
template <class Visit>
LONG forEachSubkey(HKEY parent, const char* path, Visit visit) {
    HKEY key;
    bool found;
    LONG result = openIfThere(parent, path, key, found);
    if (!found) {
        return result;
    }
    KeyCloser close(key);
    std::vector<std::string> names;
    if ((result = subkeys(key, names)) != ERROR_SUCCESS) {
        return result;
    }
    for (const std::string& name : names) {
        HKEY subkey;
        if ((result = openIfThere(key, name.c_str(), subkey, found)) != ERROR_SUCCESS) {
            return result;
        }
        if (!found) {
            continue;
        }
        KeyCloser closeSubkey(subkey);
        if ((result = visit(name, subkey)) != ERROR_SUCCESS) {
            return result;
        }
    }
    return ERROR_SUCCESS;
}

LONG registryPorts(std::vector<Port>& ports) {
    return forEachSubkey(
        HKEY_LOCAL_MACHINE, kMonitorsKey, [&](const std::string& monitor, HKEY monitorKey) {
            std::string monitorDescription;
            bool described;
            LONG result = description(monitorKey, monitorDescription, described);
            if (result != ERROR_SUCCESS) {
                return result;
            }
            if (!described) {
                monitorDescription = monitor;
            }
            return forEachSubkey(monitorKey, "Ports", [&](const std::string& port, HKEY portKey) {
                std::string text;
                LONG read = description(portKey, text, described);
                if (read == ERROR_SUCCESS) {
                    ports.push_back(
                        {port, monitor, described ? text : monitorDescription, PORT_TYPE_WRITE});
                }
                return read;
            });
        });
}

long long monotonicMs() {
    timespec now{};
    kordlls::os::ClockGetTime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The one second a CUPS server has, from the start of the connection to the last byte.
struct Deadline {
    long long endMs;
    bool passed = false;
};

// Called by libcups each time a wait of kCupsPollSeconds ends without data: 1 waits on.
int waitOn(http_t*, void* data) {
    Deadline* deadline = static_cast<Deadline*>(data);
    deadline->passed = monotonicMs() >= deadline->endMs;
    return deadline->passed ? 0 : 1;
}

LONG cupsPorts(std::vector<Port>& ports) {
    const Cups* loaded = loadCups();
    if (loaded == nullptr) {
        return ERROR_SUCCESS;
    }
    const Cups& cups = *loaded;
    Deadline deadline{monotonicMs() + kCupsTimeoutMs};
    http_t* http = cups.httpConnect2(cups.cupsServer(), cups.ippPort(), nullptr, AF_UNSPEC,
                                     cups.cupsEncryption(), 1, kCupsTimeoutMs, nullptr);
    if (http == nullptr) {
        return ERROR_SUCCESS;
    }
    cups.httpSetTimeout(http, kCupsPollSeconds, waitOn, &deadline);
    ipp_t* request = cups.ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    static const char* const kAttributes[] = {"printer-name", "device-uri"};
    cups.ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2,
                       nullptr, kAttributes);
    ipp_t* response = cups.cupsDoRequest(http, request, "/");
    ipp_status_t status = cups.cupsLastError();
    LONG result = ERROR_SUCCESS;
    if (response == nullptr || status > IPP_STATUS_OK_EVENTS_COMPLETE) {
        // A server without queues answers "not found", and one that went away or did not
        // answer in time counts as none; any other refusal is a failure of the list.
        bool none = status == IPP_STATUS_ERROR_NOT_FOUND ||
                    status == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE || deadline.passed;
        result = none ? ERROR_SUCCESS : RPC_S_SERVER_UNAVAILABLE;
    } else {
        kordlls::spooler::CollectQueues(response, ports);
    }
    cups.ippDelete(response);
    cups.httpClose(http);
    return result;
}

DWORD recordSize(DWORD level) {
    return level == 1 ? sizeof(PORT_INFO_1) : sizeof(PORT_INFO_2);
}

// The bytes the list takes at level; false when they pass what a DWORD counts.
bool bytesNeeded(const std::vector<Port>& ports, DWORD level, DWORD& bytes) {
    size_t needed = 0;
    for (const Port& port : ports) {
        needed += recordSize(level) + port.name.size() + 1;
        if (level == 2) {
            needed += port.monitor.size() + 1 + port.description.size() + 1;
        }
    }
    bytes = static_cast<DWORD>(needed);
    return needed <= UINT32_MAX;
}

// Copies text behind the strings already placed and returns where it stands.
LPSTR place(const std::string& text, LPBYTE& strings) {
    LPSTR at = reinterpret_cast<LPSTR>(strings);
    std::memcpy(at, text.c_str(), text.size() + 1);
    strings += text.size() + 1;
    return at;
}

void layOut(const std::vector<Port>& ports, DWORD level, LPBYTE buffer) {
    LPBYTE strings = buffer + ports.size() * recordSize(level);
    for (size_t i = 0; i < ports.size(); ++i) {
        const Port& port = ports[i];
        // memcpy: the caller's buffer need not be aligned for the records.
        if (level == 1) {
            PORT_INFO_1 record{place(port.name, strings)};
            std::memcpy(buffer + i * sizeof record, &record, sizeof record);
        } else {
            PORT_INFO_2 record{};
            record.pPortName = place(port.name, strings);
            record.pMonitorName = place(port.monitor, strings);
            record.pDescription = place(port.description, strings);
            record.fPortType = port.type;
            std::memcpy(buffer + i * sizeof record, &record, sizeof record);
        }
    }
}

BOOL fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

}  // namespace

namespace kordlls::spooler {

// A URI scheme as RFC 3986 has it: a letter, then letters, digits, '+', '-' and '.'.
bool isScheme(const std::string& text) {
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (text.empty() || !letter(text[0])) {
        return false;
    }
    return std::all_of(text.begin(), text.end(), [&](char c) {
        return letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    });
}

Port CupsPort(const char* queue, const char* deviceUri) {
    Port port{queue, "CUPS", "CUPS Port", PORT_TYPE_WRITE};
    const char* colon = deviceUri != nullptr ? std::strchr(deviceUri, ':') : nullptr;
    if (colon == nullptr) {
        return port;
    }
    std::string scheme(deviceUri, colon);
    // The server's text goes into the description, which korctl prints: anything but a
    // scheme (control characters, blanks, nothing at all) is left out of it.
    if (!isScheme(scheme)) {
        return port;
    }
    for (char& c : scheme) {
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    for (const char* network : {"socket", "ipp", "ipps", "http", "lpd"}) {
        if (scheme == network) {
            port.description = kTcpIpDescription;
            port.type |= PORT_TYPE_NET_ATTACHED;
            return port;
        }
    }
    for (const char* local : {"usb", "parallel", "serial"}) {
        if (scheme == local) {
            port.description = "Local Port";
            return port;
        }
    }
    port.description = "CUPS " + scheme + " Port";
    return port;
}

// One group of printer attributes per queue.
void CollectQueues(ipp_t* response, std::vector<Port>& ports) {
    const Cups* loaded = loadCups();
    if (loaded == nullptr) {
        return;
    }
    const Cups& cups = *loaded;
    const char* name = nullptr;
    const char* uri = nullptr;
    for (ipp_attribute_t* attribute = cups.ippFirstAttribute(response);;
         attribute = cups.ippNextAttribute(response)) {
        const char* attributeName = attribute != nullptr ? cups.ippGetName(attribute) : nullptr;
        if (attributeName == nullptr || cups.ippGetGroupTag(attribute) != IPP_TAG_PRINTER) {
            // The end of a group, or of the listing.
            if (name != nullptr) {
                ports.push_back(CupsPort(name, uri));
            }
            name = uri = nullptr;
            if (attribute == nullptr) {
                return;
            }
            continue;
        }
        if (std::strcmp(attributeName, "printer-name") == 0 &&
            cups.ippGetValueTag(attribute) == IPP_TAG_NAME) {
            name = cups.ippGetString(attribute, 0, nullptr);
        } else if (std::strcmp(attributeName, "device-uri") == 0 &&
                   cups.ippGetValueTag(attribute) == IPP_TAG_URI) {
            uri = cups.ippGetString(attribute, 0, nullptr);
        }
    }
}

}  // namespace kordlls::spooler

namespace unguarded {

BOOL EnumPortsA(LPSTR pName, DWORD Level, LPBYTE pPorts, DWORD cbBuf, LPDWORD pcbNeeded,
                LPDWORD pcReturned) {
    if (pcbNeeded == nullptr || pcReturned == nullptr) {
        return fail(RPC_X_NULL_REF_POINTER);
    }
    *pcReturned = 0;
    if (!isLocalServer(pName)) {
        return fail(RPC_S_SERVER_UNAVAILABLE);
    }
    if (Level != 1 && Level != 2) {
        return fail(ERROR_INVALID_LEVEL);
    }
    std::vector<Port> ports;
    LONG result = registryPorts(ports);
    if (result == ERROR_SUCCESS) {
        result = cupsPorts(ports);
    }
    if (result != ERROR_SUCCESS) {
        return fail(static_cast<DWORD>(result));
    }
    if (!bytesNeeded(ports, Level, *pcbNeeded)) {
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    if (pPorts == nullptr || cbBuf < *pcbNeeded) {
        if (*pcbNeeded != 0) {
            return fail(ERROR_INSUFFICIENT_BUFFER);
        }
    } else {
        layOut(ports, Level, pPorts);
    }
    *pcReturned = static_cast<DWORD>(ports.size());
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

}  // namespace unguarded

// The exported entry points: this file's part of entry_points.inc.
KORDLLS_SPOOLER_ENTRIES(KORDLLS_GUARDED_ENTRY)
