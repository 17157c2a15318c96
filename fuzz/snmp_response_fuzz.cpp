// Response PDUs from hostile agents: whatever bytes arrive as a response, net-snmp's PDU
// parser and then the SNMP engine's own decoding (the exchange that reads the answer and
// the mapping to the engine's replies) must read nothing out of bounds, keep names
// printable and walks bounded, and never give a value outside its stated range.
//
// Input: byte 0 picks the request the answer is for (bits 0-2) and the version (bit 3:
// 1, else 2c); the rest is the PDU as it follows the community in a message (tag 0xA2
// for a response).
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engines/snmp/Agent.h"
#include "engines/snmp/Mapping.h"
#include "engines/snmp/Oids.h"
#include "fuzz/fuzz_check.h"

using namespace snmpzep;

namespace {

const size_t kWalkLimit = 64;

bool Printable(const std::string& text, bool lineFeeds) {
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (!((byte >= 0x20 && byte < 0x7F) || (lineFeeds && c == '\n'))) {
            return false;
        }
    }
    return true;
}

void CheckWalk(const Exchange& walk, const Oid& prefix) {
    check(walk.values().size() <= kWalkLimit);
    for (size_t i = 0; i < walk.values().size(); ++i) {
        check(Under(walk.values()[i].name, prefix));
        check(i == 0 || walk.values()[i - 1].name < walk.values()[i].name);
    }
}

void CheckMapping(const std::vector<Value>& values) {
    Identity identity = IdentityFrom(values, values, 1);
    check(AdapterName(identity).size() <= 80 && Printable(AdapterName(identity), false));
    check(PortName("", identity).size() <= 80 && Printable(PortName("", identity), false));
    check(!identity.lanAddress || identity.lanAddress->size() == 6);
    check(DsaFrom(values, 1) < (1u << 17));
    check(Printable(PanelFrom(values, 1), true));
    for (const AlertRow& row : AlertRowsFrom(values, 1)) {
        uint32_t word = AlertWord(row);
        check(word != 0 && (word & (word - 1)) == 0 && word < (1u << 11));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    static Target v1 = [] {
        Target target;
        target.version = Version::V1;
        return target;
    }();
    static Target v2c;
    static Agent agentV1(v1);
    static Agent agentV2c(v2c);
    Agent& agent = (data[0] & 0x08) != 0 ? agentV1 : agentV2c;

    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_RESPONSE);
    std::vector<u_char> bytes(data + 1, data + size);
    size_t length = bytes.size();
    if (snmp_pdu_parse(pdu, bytes.data(), &length) != 0) {
        snmp_free_pdu(pdu);
        return 0;
    }
    CheckMapping(DecodeVarbinds(pdu->variables, 1024));

    Oid prefix;
    Exchange exchange = Exchange::Get(agent, {});
    switch (data[0] & 0x07) {
        case 0:
            exchange = Exchange::Get(agent, IdentityObjects(1));
            break;
        case 1:
            exchange = Exchange::Get(agent, DsaObjects(1));
            break;
        case 2:
            prefix = Join(oids::kPrtConsoleDisplayBufferText, {1});
            break;
        case 3:
            prefix = oids::kPrtAlertEntry;
            break;
        case 4:
            prefix = oids::kIfPhysAddress;
            break;
        default:
            exchange = Exchange::Set(agent, oids::kSysName, "name");
            break;
    }
    if (!prefix.empty()) {
        exchange = Exchange::Walk(agent, prefix, kWalkLimit);
    }
    // Answered twice: a walk goes on from what the first answer left it with.
    for (int round = 0; round < 2 && !exchange.Done(); ++round) {
        exchange.Answer(NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE, pdu);
    }
    if (!prefix.empty()) {
        CheckWalk(exchange, prefix);
    }
    CheckMapping(exchange.values());
    snmp_free_pdu(pdu);
    return 0;
}
