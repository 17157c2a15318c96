// The notifications the trap listener acts on, read from a received PDU. Everything in
// it came from the network: the bindings are copied through DecodeVarbinds, bounded.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "engines/snmp/Values.h"

struct snmp_pdu;

namespace snmpzep {

// A notification's bindings are read up to this many; the rest are dropped.
constexpr size_t kTrapBindingLimit = 64;

struct PrinterAlertNotice {
    std::string community;      // the bytes as sent: matched against each target's own
    std::vector<Value> values;  // at most kTrapBindingLimit, in order
};

// The printerV2Alert notification a PDU carries: a v2c trap or an inform whose
// snmpTrapOID binding names printerV2Alert. Anything else carries none.
std::optional<PrinterAlertNotice> PrinterAlertOf(const snmp_pdu& pdu);

}  // namespace snmpzep
