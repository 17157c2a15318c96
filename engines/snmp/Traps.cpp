#include "engines/snmp/Traps.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <algorithm>
#include <utility>

#include "engines/snmp/Oids.h"

namespace snmpzep {

std::optional<PrinterAlertNotice> PrinterAlertOf(const snmp_pdu& pdu) {
    if (pdu.command != SNMP_MSG_TRAP2 && pdu.command != SNMP_MSG_INFORM) {
        return std::nullopt;
    }
    std::vector<Value> values = DecodeVarbinds(pdu.variables, kTrapBindingLimit);
    const bool printerAlert = std::any_of(values.begin(), values.end(), [](const Value& v) {
        return v.name == oids::kSnmpTrapOid && v.kind == Value::Kind::ObjectId &&
               v.objectId == oids::kPrinterV2Alert;
    });
    if (!printerAlert) {
        return std::nullopt;
    }
    PrinterAlertNotice notice;
    if (pdu.community != nullptr) {
        notice.community.assign(reinterpret_cast<const char*>(pdu.community), pdu.community_len);
    }
    notice.values = std::move(values);
    return notice;
}

}  // namespace snmpzep
