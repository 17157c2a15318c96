// CUPS-Get-Printers answers from whatever server CUPS_SERVER names: whatever libcups
// makes of the bytes, EnumPortsA's reading of the queues must read nothing out of
// bounds and give one CUPS port per named queue, each described by its device URI's
// scheme as the layer states, attached to the network for the network schemes only.
//
// Input: an IPP message as a server sends it after the HTTP header.
#include <cups/ipp.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "win32/core/cups_queues.h"
#include "win32/spooler.h"

using kordlls::spooler::Port;

namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
};

ssize_t readSome(void* source, ipp_uchar_t* buffer, size_t bytes) {
    Reader* reader = static_cast<Reader*>(source);
    const size_t taken = std::min(bytes, reader->size);
    std::memcpy(buffer, reader->data, taken);
    reader->data += taken;
    reader->size -= taken;
    return static_cast<ssize_t>(taken);
}

size_t namedQueues(ipp_t* response) {
    size_t count = 0;
    bool named = false;
    for (ipp_attribute_t* attribute = ippFirstAttribute(response);;
         attribute = ippNextAttribute(response)) {
        const char* name = attribute != nullptr ? ippGetName(attribute) : nullptr;
        if (name == nullptr || ippGetGroupTag(attribute) != IPP_TAG_PRINTER) {
            count += named ? 1 : 0;
            named = false;
            if (attribute == nullptr) {
                return count;
            }
            continue;
        }
        named = named || (std::strcmp(name, "printer-name") == 0 &&
                          ippGetValueTag(attribute) == IPP_TAG_NAME);
    }
}

void checkPort(const Port& port) {
    check(port.monitor == "CUPS");
    check((port.type & ~static_cast<DWORD>(PORT_TYPE_NET_ATTACHED)) == PORT_TYPE_WRITE);
    const bool network = port.description == "Standard TCP/IP Port";
    check(network == ((port.type & PORT_TYPE_NET_ATTACHED) != 0));
    const std::string prefix = "CUPS ";
    const std::string suffix = " Port";
    if (network || port.description == "Local Port" || port.description == "CUPS Port") {
        return;
    }
    // "CUPS <scheme> Port", the scheme a letter and then letters, digits, '+', '-', '.'.
    check(port.description.rfind(prefix, 0) == 0 &&
          port.description.size() > prefix.size() + suffix.size() &&
          port.description.compare(port.description.size() - suffix.size(), suffix.size(),
                                   suffix) == 0);
    const std::string scheme = port.description.substr(
        prefix.size(), port.description.size() - prefix.size() - suffix.size());
    check(std::isalpha(static_cast<unsigned char>(scheme[0])));
    for (char c : scheme) {
        check(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.');
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader reader{data, size};
    ipp_t* response = ippNew();
    if (ippReadIO(&reader, readSome, 1, nullptr, response) != IPP_STATE_DATA) {
        ippDelete(response);
        return 0;
    }
    std::vector<Port> ports;
    kordlls::spooler::CollectQueues(response, ports);
    check(ports.size() == namedQueues(response));
    for (const Port& port : ports) {
        checkPort(port);
    }
    // Every device URI the layer could be given, whatever the server sent.
    for (ipp_attribute_t* attribute = ippFirstAttribute(response); attribute != nullptr;
         attribute = ippNextAttribute(response)) {
        for (int i = 0; i < ippGetCount(attribute); ++i) {
            const char* text = ippGetString(attribute, i, nullptr);
            if (text != nullptr) {
                checkPort(kordlls::spooler::CupsPort("queue", text));
            }
        }
    }
    ippDelete(response);
    return 0;
}
