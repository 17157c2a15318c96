// Traps and informs from anyone who can reach the trap port: whatever PDU net-snmp's
// parser makes of the bytes, the listener's decoding must read nothing out of bounds,
// act only on a printerV2Alert notification, keep its community as sent and its bindings
// bounded, and give only alert words of one ALERTS class bit.
//
// Input: byte 0 is the community's length (at most the rest); the community follows,
// then the PDU as it follows the community in a message (tag 0xA7 for a v2c trap, 0xA6
// for an inform).
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engines/snmp/Mapping.h"
#include "engines/snmp/Oids.h"
#include "engines/snmp/Traps.h"
#include "fuzz/fuzz_check.h"

using namespace snmpzep;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || data[0] > size - 1) {
        return 0;
    }
    const size_t communityLength = data[0];
    std::vector<u_char> community(data + 1, data + 1 + communityLength);
    std::vector<u_char> bytes(data + 1 + communityLength, data + size);
    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_TRAP2);
    size_t length = bytes.size();
    if (snmp_pdu_parse(pdu, bytes.data(), &length) != 0) {
        snmp_free_pdu(pdu);
        return 0;
    }
    // As the session fills it: the community of the message, not the PDU's own bytes.
    pdu->community = community.empty() ? nullptr : community.data();
    pdu->community_len = community.size();

    const std::optional<PrinterAlertNotice> notice = PrinterAlertOf(*pdu);
    const bool notification = pdu->command == SNMP_MSG_TRAP2 || pdu->command == SNMP_MSG_INFORM;
    check(!notice || notification);
    if (notice) {
        check(notice->community == std::string(community.begin(), community.end()));
        check(notice->values.size() <= kTrapBindingLimit);
        check(std::any_of(notice->values.begin(), notice->values.end(), [](const Value& v) {
            return v.name == oids::kSnmpTrapOid && v.objectId == oids::kPrinterV2Alert;
        }));
        for (uint32_t device : {1u, 2u, 0x7FFFFFFFu}) {
            for (const AlertRow& row : AlertRowsFrom(notice->values, device)) {
                const uint32_t word = AlertWord(row);
                check(word != 0 && (word & (word - 1)) == 0 && word < (1u << 11));
            }
        }
    }
    // The community is the harness's: the PDU must not free it.
    pdu->community = nullptr;
    pdu->community_len = 0;
    snmp_free_pdu(pdu);
    return 0;
}
