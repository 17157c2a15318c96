// How the agent's objects become the engine's answers. Pure functions over decoded
// values, so that they are the same for a live agent, a trap and the fuzz target.
// Every text from an agent is treated as untrusted bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engines/snmp/Values.h"

namespace snmpzep {

// Printable ASCII only: the text up to its first zero byte, every other byte outside
// 0x20 to 0x7E becomes '?', blanks trimmed at both ends, at most max bytes. Bytes from
// 0x80 up are replaced too: the agent's character set is not known.
std::string CleanText(const std::string& bytes, size_t max);

// What the agent says of itself, for the printer record and the names.
struct Identity {
    std::string sysDescr;
    std::string sysName;
    std::string deviceDescr;                // hrDeviceDescr of the target's device
    std::string printerName;                // prtGeneralPrinterName of the target's device
    std::optional<std::string> lanAddress;  // 6 bytes: the first interface that has them
};

// The objects a GET for the identity asks for, in order; then the walk of ifPhysAddress.
std::vector<Oid> IdentityObjects(uint32_t device);
// scalars answers IdentityObjects; interfaces the walk of ifPhysAddress.
Identity IdentityFrom(const std::vector<Value>& scalars, const std::vector<Value>& interfaces,
                      uint32_t device);
// The adapter's name: hrDeviceDescr, else sysDescr; at most 80 characters.
std::string AdapterName(const Identity& identity);
// The port's name: the configured one, else prtGeneralPrinterName, else sysName.
std::string PortName(const std::string& configured, const Identity& identity);

// hrDeviceStatus and hrPrinterStatus of the device, for the on-line probe.
std::vector<Oid> StatusObjects(uint32_t device);
// On line unless hrDeviceStatus says down(5). An agent that answers without the Host
// Resources MIB is on line: it answered.
bool OnLine(const std::vector<Value>& status, uint32_t device);

// hrPrinterDetectedErrorState, then hrDeviceStatus, for the DSA.
std::vector<Oid> DsaObjects(uint32_t device);
// DSA bit i (value 1 << i) is bit i of hrPrinterDetectedErrorState, for i from 0 to 15
// (bit 0 is the most significant bit of the first octet: lowPaper); bit 16 says that
// hrDeviceStatus is down(5). Bits of further octets are not read.
uint32_t DsaFrom(const std::vector<Value>& dsa, uint32_t device);

// The panel: the device's rows of prtConsoleDisplayBufferText in index order, each
// cleaned and cut to 255 bytes, joined by line feeds.
std::string PanelFrom(const std::vector<Value>& walk, uint32_t device);

struct AlertRow {
    uint32_t index = 0;  // prtAlertIndex
    int64_t group = 0;   // prtAlertGroup, 0 when not given
    int64_t code = 0;    // prtAlertCode, 0 when not given
};
// The device's alert rows from a walk of prtAlertEntry, or from a trap's bindings, in
// index order, one per index.
std::vector<AlertRow> AlertRowsFrom(const std::vector<Value>& values, uint32_t device);
// The alert word of a row: one ALERTS class bit from bits 0 to 10 (table in README.md).
uint32_t AlertWord(const AlertRow& row);

}  // namespace snmpzep
