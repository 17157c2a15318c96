// The engine's entry points over the SNMP targets. Each checks its arguments, asks the
// agent what the mapping in README.md says, and never writes more than the capacity it
// was offered: a reply that does not fit gives KORZEP_RC_REPLY_TOO_SMALL with the length
// it needs.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engines/kit/Description.h"
#include "engines/kit/GuardedDescribe.h"
#include "engines/kit/GuardedEntries.h"
#include "engines/snmp/CodeWords.h"
#include "engines/snmp/Engine.h"
#include "engines/snmp/Oids.h"
#include "engines/snmp/SnmpZep.h"
#include "module/engine/KorZep.h"
#include "module/engine/ZepReply.h"
#include "module/engine/ZepWire.h"

using snmpzep::Agent;
using snmpzep::Engine;
using snmpzep::Exchange;
using snmpzep::Identity;

namespace {

const size_t kPanelLineLimit = 64;
const size_t kNickNameMax = 255;
// The block of information id 0x81: the LAN address, then the UAA at offset 12, both
// from ifPhysAddress.
const size_t kAdapterBlockSize = 24;

bool Is(const zepwire::Request& request, const void* bytes, uint16_t length) {
    return request.size == length && std::memcmp(request.bytes, bytes, length) == 0;
}

int32_t IdentifyOne(Agent& agent, Identity& identity) {
    std::vector<Identity> identities;
    int32_t result = Engine::Instance().Identify({&agent}, identities)[0];
    identity = identities[0];
    return result;
}

// What the agents of found say of themselves, asked all at once; in found's order.
std::vector<Identity> IdentifyAll(Engine& engine,
                                  const std::vector<std::pair<uint16_t, Agent*>>& found) {
    std::vector<Agent*> agents;
    for (const auto& entry : found) {
        agents.push_back(entry.second);
    }
    std::vector<Identity> identities;
    engine.Identify(agents, identities);
    return identities;
}

int32_t Get(Agent& agent, std::vector<snmpzep::Oid> objects, std::vector<snmpzep::Value>& values) {
    Exchange get = Exchange::Get(agent, std::move(objects));
    int32_t result = snmpzep::RunOne(get);
    values = get.values();
    return result;
}

// Byte 0 of every reply is a status byte, 0 for "done".
int32_t Bidi(Agent& agent, const void* request, uint16_t length, std::string& reply) {
    uint32_t device = agent.target().device;
    std::vector<snmpzep::Value> values;
    reply.assign(1, '\0');
    if (Is(zepwire::kOnLineProbe, request, length)) {
        int32_t result = Get(agent, snmpzep::StatusObjects(device), values);
        if (result != 0) {
            return result;
        }
        return snmpzep::OnLine(values, device) ? 0 : KORZEP_RC_OFF_LINE;
    }
    bool attributes = Is(zepwire::kPanelAndAttributes, request, length);
    if (attributes || Is(zepwire::kPanel, request, length)) {
        Exchange walk = Exchange::Walk(
            agent, snmpzep::Join(snmpzep::oids::kPrtConsoleDisplayBufferText, {device}),
            kPanelLineLimit);
        if (int32_t result = snmpzep::RunOne(walk)) {
            return result;
        }
        // No attribute is kept by the Printer MIB: each character's attribute byte is 0.
        for (char c : snmpzep::PanelFrom(walk.values(), device)) {
            reply.push_back(c);
            if (attributes) {
                reply.push_back('\0');
            }
        }
        return 0;
    }
    if (Is(zepwire::kCurrentDsa, request, length)) {
        int32_t result = Get(agent, snmpzep::DsaObjects(device), values);
        if (result != 0) {
            return result;
        }
        uint32_t dsa = snmpzep::DsaFrom(values, device);
        reply.push_back(static_cast<char>(dsa >> 16));
        reply.push_back(static_cast<char>(dsa >> 8));
        reply.push_back(static_cast<char>(dsa));
        return 0;
    }
    return SNMPZEP_RC_UNKNOWN_COMMAND;
}

int32_t ReadBlock(Agent& agent, uint16_t infoId, std::string& block) {
    if (infoId != zepwire::kNickNameInfo && infoId != zepwire::kAdapterInfo) {
        return KORZEP_RC_NO_SUCH_INFO;
    }
    Identity identity;
    if (int32_t result = IdentifyOne(agent, identity)) {
        return result;
    }
    if (infoId == zepwire::kNickNameInfo) {
        block = identity.sysName;
        block.push_back('\0');
        return 0;
    }
    if (!identity.lanAddress) {
        return KORZEP_RC_NO_SUCH_INFO;
    }
    block.assign(kAdapterBlockSize, '\0');
    block.replace(0, 6, *identity.lanAddress);
    block.replace(zepwire::kUaaOffset, zepwire::kUaaSize, *identity.lanAddress);
    return 0;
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

// host 0 enumerates every target, any other value the targets of that host number. All
// agents are asked at once; one that does not answer is still enumerated, with a zero
// LAN address, so that it shows as off line. The callback's result is not read.
int32_t ZepEnumPrinters(int16_t id, uint32_t host, ZEPENUMPROC callback) {
    Engine& engine = Engine::Instance();
    if (!engine.Registered(id)) {
        return KORZEP_RC_UNKNOWN_APP;
    }
    if (!engine.Error().empty()) {
        return KORZEP_RC_NO_CONFIGURATION;
    }
    if (callback == nullptr) {
        return KORZEP_RC_BAD_ARGUMENT;
    }
    const auto found = engine.Agents(host);
    const std::vector<Identity> identities = IdentifyAll(engine, found);
    for (size_t i = 0; i < found.size(); ++i) {
        PRTINFO record = Engine::Record(found[i].first, *found[i].second, identities[i]);
        callback(&record);
    }
    return 0;
}

// Every selector gives the same two names.
int32_t ZepGetPrinterName(uint16_t hPrinter, uint32_t, char* adapter81, char* port81) {
    Agent* agent = Engine::Instance().Find(hPrinter);
    if (agent == nullptr) {
        return KORZEP_RC_UNKNOWN_PRINTER;
    }
    if (adapter81 == nullptr || port81 == nullptr) {
        return KORZEP_RC_BAD_ARGUMENT;
    }
    Identity identity;
    if (int32_t result = IdentifyOne(*agent, identity)) {
        return result;
    }
    ZepCopyName(snmpzep::AdapterName(identity), adapter81);
    ZepCopyName(snmpzep::PortName(agent->target().portName, identity), port81);
    return 0;
}

int32_t ZepSendBidi(int16_t id, uint16_t hPrinter, uint32_t, uint16_t command, void* reply,
                    uint32_t* replyLen, void* request, uint16_t requestLen) {
    Engine& engine = Engine::Instance();
    if (!engine.Registered(id)) {
        return KORZEP_RC_UNKNOWN_APP;
    }
    Agent* agent = engine.Find(hPrinter);
    if (agent == nullptr) {
        return KORZEP_RC_UNKNOWN_PRINTER;
    }
    if (replyLen == nullptr || (reply == nullptr && *replyLen != 0) ||
        (request == nullptr && requestLen != 0)) {
        return KORZEP_RC_BAD_ARGUMENT;
    }
    if (command != zepwire::kBidiCommand) {
        return SNMPZEP_RC_UNKNOWN_COMMAND;
    }
    std::string bytes;
    int32_t result = Bidi(*agent, request, requestLen, bytes);
    return result != 0 ? result : ZepDeliver(bytes.data(), bytes.size(), reply, replyLen);
}

// The network type is not used: SNMP reaches the agent over IP whichever type is
// asked. A callback, when given, is called once the data is complete.
int32_t ZepGetNetInfo(uint16_t hPrinter, uint32_t, uint16_t infoId, void* buf, uint16_t* len,
                      ZEPNETINFOPROC callback) {
    Agent* agent = Engine::Instance().Find(hPrinter);
    if (agent == nullptr) {
        return KORZEP_RC_UNKNOWN_PRINTER;
    }
    if (len == nullptr || (buf == nullptr && *len != 0)) {
        return KORZEP_RC_BAD_ARGUMENT;
    }
    std::string block;
    int32_t result = ReadBlock(*agent, infoId, block);
    if (result == 0) {
        result = ZepDeliver(block.data(), block.size(), buf, len);
    }
    if (result == 0 && callback != nullptr) {
        callback(buf, *len);
    }
    return result;
}

// Only the nickname (id 5) is written: sysName is SET to the text up to the block's
// first zero byte. The network type is not used.
int32_t ZepSetNetInfo(uint16_t hPrinter, uint32_t, uint16_t infoId, void* data, uint16_t len) {
    Agent* agent = Engine::Instance().Find(hPrinter);
    if (agent == nullptr) {
        return KORZEP_RC_UNKNOWN_PRINTER;
    }
    if (data == nullptr && len != 0) {
        return KORZEP_RC_BAD_ARGUMENT;
    }
    if (infoId != zepwire::kNickNameInfo) {
        return SNMPZEP_RC_NOT_WRITABLE;
    }
    const char* bytes = static_cast<const char*>(data);
    std::string text(bytes, std::find(bytes, bytes + len, '\0'));
    bool printable = std::all_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F;
    });
    if (!printable || text.size() > kNickNameMax) {
        return KORZEP_RC_BAD_ARGUMENT;
    }
    Exchange set = Exchange::Set(*agent, snmpzep::oids::kSysName, text);
    int32_t result = snmpzep::RunOne(set);
    if (result == 0) {
        Engine::Instance().Forget(agent);
    }
    return result;
}

// The option is not used. A later subscription of the same application to the same
// printer replaces the earlier one.
int32_t ZepCaptureAlerts(int16_t id, uint16_t hPrinter, ALERTS* alerts, HWND wnd, uint8_t) {
    Engine& engine = Engine::Instance();
    if (engine.Find(hPrinter) == nullptr) {
        return KORZEP_RC_UNKNOWN_PRINTER;
    }
    if (alerts == nullptr || !IsWindow(wnd)) {
        return KORZEP_RC_BAD_ARGUMENT;
    }
    return engine.Capture(id, hPrinter, alerts->Selected, wnd);
}

int32_t ZepReleaseAlerts(int16_t id, uint16_t hPrinter, int32_t) {
    Engine& engine = Engine::Instance();
    if (engine.Find(hPrinter) == nullptr) {
        return KORZEP_RC_UNKNOWN_PRINTER;
    }
    return engine.Release(id, hPrinter);
}

// The alert words of the rows the printer's alert table holds now, 4 bytes each,
// little-endian; the value and how are not used.
int32_t ZepQueryAlerts(int16_t id, uint16_t, uint16_t hPrinter, int32_t, void* buf, uint16_t* len) {
    Engine& engine = Engine::Instance();
    if (!engine.Registered(id)) {
        return KORZEP_RC_UNKNOWN_APP;
    }
    Agent* agent = engine.Find(hPrinter);
    if (agent == nullptr) {
        return KORZEP_RC_UNKNOWN_PRINTER;
    }
    if (len == nullptr || (buf == nullptr && *len != 0)) {
        return KORZEP_RC_BAD_ARGUMENT;
    }
    const size_t kAlertBindingLimit = 1024;
    Exchange walk = Exchange::Walk(*agent, snmpzep::oids::kPrtAlertEntry, kAlertBindingLimit);
    if (int32_t result = snmpzep::RunOne(walk)) {
        return result;
    }
    std::string words;
    for (const snmpzep::AlertRow& row :
         snmpzep::AlertRowsFrom(walk.values(), agent->target().device)) {
        uint32_t word = snmpzep::AlertWord(row);
        for (int shift = 0; shift < 32; shift += 8) {
            words.push_back(static_cast<char>(word >> shift));
        }
    }
    return ZepDeliver(words.data(), words.size(), buf, len);
}

// Port names (from the targets file, else the agents) match without regard to case;
// the engine's spelling, of the same length, is written back over the caller's.
int32_t ZepEnumSpecificPort(int16_t id, uint32_t host, char* portName, ZEPENUMPROC callback) {
    Engine& engine = Engine::Instance();
    if (!engine.Registered(id)) {
        return KORZEP_RC_UNKNOWN_APP;
    }
    if (!engine.Error().empty()) {
        return KORZEP_RC_NO_CONFIGURATION;
    }
    if (portName == nullptr || callback == nullptr) {
        return KORZEP_RC_BAD_ARGUMENT;
    }
    const auto found = engine.Agents(host);
    const std::vector<Identity> identities = IdentifyAll(engine, found);
    for (size_t i = 0; i < found.size(); ++i) {
        std::string name = snmpzep::PortName(found[i].second->target().portName, identities[i]);
        if (!name.empty() && strcasecmp(portName, name.c_str()) == 0) {
            std::memcpy(portName, name.data(), name.size());
            PRTINFO record = Engine::Record(found[i].first, *found[i].second, identities[i]);
            callback(&record);
            return 0;
        }
    }
    return KORZEP_RC_UNKNOWN_PORT;
}

// host names the printer handle; flags are not used.
int32_t ZepGetPrtInfo(uint16_t host, PRTINFO* info, int32_t) {
    Agent* agent = Engine::Instance().Find(host);
    if (agent == nullptr) {
        return KORZEP_RC_UNKNOWN_PRINTER;
    }
    if (info == nullptr) {
        return KORZEP_RC_BAD_ARGUMENT;
    }
    Identity identity;
    IdentifyOne(*agent, identity);
    *info = Engine::Record(host, *agent, identity);
    return 0;
}

// Every target is reached over TCP/IP.
int32_t ZepGetNets(uint32_t* nets) {
    if (nets == nullptr) {
        return KORZEP_RC_BAD_ARGUMENT;
    }
    *nets = zepwire::kNetTcpIp;
    return 0;
}

// Why the targets file was refused, and words for the codes of CodeWords.h.
int32_t ZepDescribe(int32_t code, char* text, uint16_t* length) {
    const std::string words =
        code == KORZEP_DESCRIBE_REFUSAL ? Engine::Instance().Error() : snmpzep::CodeWords(code);
    return zepkit::DeliverDescription(words, text, length);
}
}  // namespace unguarded
