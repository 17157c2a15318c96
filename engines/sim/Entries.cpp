// The engine's entry points over the simulated fleet. Each checks its arguments, sleeps
// the printer's delay where a printer answers, and never writes more than the capacity
// it was offered: a reply that does not fit gives KORZEP_RC_REPLY_TOO_SMALL with the
// length it needs.
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "engines/kit/Description.h"
#include "engines/kit/GuardedDescribe.h"
#include "engines/kit/GuardedEntries.h"
#include "engines/sim/Engine.h"
#include "module/engine/KorZep.h"
#include "module/engine/ZepReply.h"
#include "module/engine/ZepWire.h"
#include "win32/window.h"

using simzep::Engine;
using simzep::Printer;
using simzep::Target;

namespace {

struct Request {
    Target target;
    zepwire::Request bytes;
};

const Request kRequests[] = {
    {Target::Probe, zepwire::kOnLineProbe},
    {Target::Panel, zepwire::kPanel},
    {Target::PanelAttributes, zepwire::kPanelAndAttributes},
    {Target::Dsa, zepwire::kCurrentDsa},
};

void Delay(const Printer& printer) {
    if (printer.delayMs != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(printer.delayMs));
    }
}

int32_t Refusal(const Printer& printer, Target target) {
    auto found = printer.refusals.find(target);
    return found == printer.refusals.end() ? 0 : found->second;
}

// Byte 0 of every reply is a status byte, 0 for "done".
std::vector<unsigned char> Reply(const Printer& printer, Target target) {
    std::vector<unsigned char> reply{0};
    switch (target) {
        case Target::Panel:
            reply.insert(reply.end(), printer.panel.begin(), printer.panel.end());
            break;
        case Target::PanelAttributes:
            for (size_t i = 0; i < printer.panel.size(); ++i) {
                reply.push_back(static_cast<unsigned char>(printer.panel[i]));
                reply.push_back(i < printer.attributes.size() ? printer.attributes[i] : 0);
            }
            break;
        case Target::Dsa:
            reply.push_back(static_cast<unsigned char>(printer.dsa >> 16));
            reply.push_back(static_cast<unsigned char>(printer.dsa >> 8));
            reply.push_back(static_cast<unsigned char>(printer.dsa));
            break;
        default:
            break;
    }
    return reply;
}

bool SameName(const char* a, const std::string& b) {
    return strcasecmp(a, b.c_str()) == 0;
}

}  // namespace

namespace unguarded {

// Any argument is accepted; ids run from 1 and are not reused while registered.
int32_t ZepRegisterApp(int32_t) {
    return Engine::Instance().RegisterApp();
}

int32_t ZepUnregisterApp(int16_t id) {
    return Engine::Instance().UnregisterApp(id);
}

// host 0 enumerates every printer, any other value the printers of that host. The
// callback's result is not read.
int32_t ZepEnumPrinters(int16_t id, uint32_t host, ZEPENUMPROC callback) {
    Engine& engine = Engine::Instance();
    if (!engine.Registered(id)) {
        return KORZEP_RC_UNKNOWN_APP;
    }
    if (!engine.GetFleet().error.empty()) {
        return KORZEP_RC_NO_CONFIGURATION;
    }
    if (callback == nullptr) {
        return KORZEP_RC_BAD_ARGUMENT;
    }
    for (const Printer& printer : engine.GetFleet().printers) {
        if (host == 0 || printer.host == host) {
            PRTINFO record = printer.record;
            callback(&record);
        }
    }
    return 0;
}

// Every selector gives the same two names.
int32_t ZepGetPrinterName(uint16_t hPrinter, uint32_t, char* adapter81, char* port81) {
    const Printer* printer = Engine::Instance().Find(hPrinter);
    if (printer == nullptr) {
        return KORZEP_RC_UNKNOWN_PRINTER;
    }
    if (adapter81 == nullptr || port81 == nullptr) {
        return KORZEP_RC_BAD_ARGUMENT;
    }
    if (int32_t refused = Refusal(*printer, Target::Names)) {
        return refused;
    }
    ZepCopyName(printer->adapterName, adapter81);
    ZepCopyName(printer->portName, port81);
    return 0;
}

int32_t ZepSendBidi(int16_t id, uint16_t hPrinter, uint32_t, uint16_t command, void* reply,
                    uint32_t* replyLen, void* request, uint16_t requestLen) {
    Engine& engine = Engine::Instance();
    if (!engine.Registered(id)) {
        return KORZEP_RC_UNKNOWN_APP;
    }
    const Printer* printer = engine.Find(hPrinter);
    if (printer == nullptr) {
        return KORZEP_RC_UNKNOWN_PRINTER;
    }
    if (replyLen == nullptr || (reply == nullptr && *replyLen != 0) ||
        (request == nullptr && requestLen != 0)) {
        return KORZEP_RC_BAD_ARGUMENT;
    }
    Delay(*printer);
    if (int32_t offline = engine.OffLineCode(*printer)) {
        return offline;
    }
    if (command != zepwire::kBidiCommand) {
        return KORZEP_RC_UNKNOWN_COMMAND;
    }
    const unsigned char* bytes = static_cast<const unsigned char*>(request);
    for (const Request& known : kRequests) {
        if (known.bytes.size == requestLen &&
            std::memcmp(known.bytes.bytes, bytes, requestLen) == 0) {
            if (int32_t refused = Refusal(*printer, known.target)) {
                return refused;
            }
            const std::vector<unsigned char> answer = Reply(*printer, known.target);
            return ZepDeliver(answer.data(), answer.size(), reply, replyLen);
        }
    }
    return KORZEP_RC_UNKNOWN_COMMAND;
}

// A callback, when given, is called once the data is complete, with the buffer and the
// length written.
int32_t ZepGetNetInfo(uint16_t hPrinter, uint32_t netType, uint16_t infoId, void* buf,
                      uint16_t* len, ZEPNETINFOPROC callback) {
    Engine& engine = Engine::Instance();
    const Printer* printer = engine.Find(hPrinter);
    if (printer == nullptr) {
        return KORZEP_RC_UNKNOWN_PRINTER;
    }
    if (len == nullptr || (buf == nullptr && *len != 0)) {
        return KORZEP_RC_BAD_ARGUMENT;
    }
    Delay(*printer);
    if (int32_t refused = Refusal(*printer, Target::NetInfoGet)) {
        return refused;
    }
    std::vector<unsigned char> block;
    int32_t result = engine.ReadBlock(*printer, netType, infoId, block);
    if (result == 0) {
        result = ZepDeliver(block.data(), block.size(), buf, len);
    }
    if (result == 0 && callback != nullptr) {
        callback(buf, *len);
    }
    return result;
}

int32_t ZepSetNetInfo(uint16_t hPrinter, uint32_t netType, uint16_t infoId, void* data,
                      uint16_t len) {
    Engine& engine = Engine::Instance();
    const Printer* printer = engine.Find(hPrinter);
    if (printer == nullptr) {
        return KORZEP_RC_UNKNOWN_PRINTER;
    }
    if (data == nullptr && len != 0) {
        return KORZEP_RC_BAD_ARGUMENT;
    }
    Delay(*printer);
    if (int32_t refused = Refusal(*printer, Target::NetInfoSet)) {
        return refused;
    }
    return engine.WriteBlock(*printer, netType, infoId, static_cast<unsigned char*>(data), len);
}

// The option is not used. A later subscription of the same application to the same
// printer replaces the earlier one.
int32_t ZepCaptureAlerts(int16_t id, uint16_t hPrinter, ALERTS* alerts, HWND wnd, uint8_t) {
    Engine& engine = Engine::Instance();
    const Printer* printer = engine.Find(hPrinter);
    if (printer == nullptr) {
        return KORZEP_RC_UNKNOWN_PRINTER;
    }
    if (alerts == nullptr || !IsWindow(wnd)) {
        return KORZEP_RC_BAD_ARGUMENT;
    }
    if (int32_t refused = Refusal(*printer, Target::Alerts)) {
        return refused;
    }
    return engine.Capture(id, *printer, alerts->Selected, wnd);
}

int32_t ZepReleaseAlerts(int16_t id, uint16_t hPrinter, int32_t) {
    Engine& engine = Engine::Instance();
    const Printer* printer = engine.Find(hPrinter);
    if (printer == nullptr) {
        return KORZEP_RC_UNKNOWN_PRINTER;
    }
    return engine.Release(id, *printer);
}

// The alerts the printer can raise, each a 32-bit little-endian word; the value and how
// are not used.
int32_t ZepQueryAlerts(int16_t id, uint16_t, uint16_t hPrinter, int32_t, void* buf, uint16_t* len) {
    Engine& engine = Engine::Instance();
    if (!engine.Registered(id)) {
        return KORZEP_RC_UNKNOWN_APP;
    }
    const Printer* printer = engine.Find(hPrinter);
    if (printer == nullptr) {
        return KORZEP_RC_UNKNOWN_PRINTER;
    }
    if (len == nullptr || (buf == nullptr && *len != 0)) {
        return KORZEP_RC_BAD_ARGUMENT;
    }
    Delay(*printer);
    std::vector<unsigned char> words;
    for (uint32_t word : printer->alerts) {
        for (int shift = 0; shift < 32; shift += 8) {
            words.push_back(static_cast<unsigned char>(word >> shift));
        }
    }
    return ZepDeliver(words.data(), words.size(), buf, len);
}

// Port names match without regard to case; the fleet's spelling, of the same length, is
// written back over the caller's.
int32_t ZepEnumSpecificPort(int16_t id, uint32_t host, char* portName, ZEPENUMPROC callback) {
    Engine& engine = Engine::Instance();
    if (!engine.Registered(id)) {
        return KORZEP_RC_UNKNOWN_APP;
    }
    if (portName == nullptr || callback == nullptr) {
        return KORZEP_RC_BAD_ARGUMENT;
    }
    for (const Printer& printer : engine.GetFleet().printers) {
        if ((host == 0 || printer.host == host) && SameName(portName, printer.portName)) {
            std::memcpy(portName, printer.portName.data(), printer.portName.size());
            PRTINFO record = printer.record;
            callback(&record);
            return 0;
        }
    }
    return KORZEP_RC_UNKNOWN_PORT;
}

// host names the printer handle; flags are not used.
int32_t ZepGetPrtInfo(uint16_t host, PRTINFO* info, int32_t) {
    const Printer* printer = Engine::Instance().Find(host);
    if (printer == nullptr) {
        return KORZEP_RC_UNKNOWN_PRINTER;
    }
    if (info == nullptr) {
        return KORZEP_RC_BAD_ARGUMENT;
    }
    *info = printer->record;
    return 0;
}

// The network types of the fleet, or-ed together.
int32_t ZepGetNets(uint32_t* nets) {
    if (nets == nullptr) {
        return KORZEP_RC_BAD_ARGUMENT;
    }
    *nets = 0;
    for (const Printer& printer : Engine::Instance().GetFleet().printers) {
        for (uint32_t type : printer.nets) {
            *nets |= type;
        }
    }
    return 0;
}

// Words for what the fleet does: why its file was refused, and the codes outside the
// shared ones that it makes printers refuse with (the shared ones keep their meanings).
int32_t ZepDescribe(int32_t code, char* text, uint16_t* length) {
    const Engine& engine = Engine::Instance();
    std::string words;
    if (code == KORZEP_DESCRIBE_REFUSAL) {
        words = engine.GetFleet().error;
    } else if (code == KORZEP_RC_NO_CONFIGURATION) {
        words = "fleet file refused";
    } else if ((code > 0 || code < KORZEP_RC_LOWEST_SHARED) && engine.FailsWith(code)) {
        words = "refused";
    }
    return zepkit::DeliverDescription(words, text, length);
}
}  // namespace unguarded
