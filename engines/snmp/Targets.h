// The printers the engine asks: one entry per printer from the targets file named by
// $KORZEP_SNMP_TARGETS (format in README.md beside this file). The file holds
// credentials, so one that other users may read or write is refused. Once loaded the
// targets do not change.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace snmpzep {

enum class Version { V1, V2c, V3 };

struct Target {
    std::string host;  // an IPv4 address or name, or an IPv6 address without brackets
    uint16_t port = 161;
    bool ipv6 = false;
    Version version = Version::V2c;
    std::string community = "public";
    std::string writeCommunity;  // empty: v1 and v2c writes are refused
    // SNMPv3 (USM): SHA authentication and AES privacy when their passphrases are given.
    std::string user;
    std::string authPassphrase;
    std::string privPassphrase;
    std::string context;
    std::string portName;  // empty: the agent's printer name, else its sysName
    uint16_t adapterType = 0x20;
    uint16_t portType = 0;
    uint32_t hostNumber = 1;
    uint32_t device = 1;  // the printer's hrDeviceIndex, which indexes the Printer MIB
    uint32_t timeoutMs = 1000;
    uint32_t retries = 1;
    uint32_t pollMs = 5000;  // the alert table's polling interval
    // How long what the agent says of itself (names, address, sysName) is reused before
    // it is asked again; 0 asks at every call.
    uint32_t identityCacheMs = 10000;
    int line = 0;  // of the entry's [printer] line, for error texts
};

struct Targets {
    std::vector<Target> printers;
    // "host:port" on which printerV2Alert traps are received; empty: no trap listener.
    std::string trapListen;
    // Empty when the targets are usable; else "file:line: what is wrong".
    std::string error;
};

// name is used in error texts only.
Targets ParseTargets(const std::string& text, const std::string& name);
// The file named by $KORZEP_SNMP_TARGETS: refused when unset, unreadable, not a regular
// file, larger than 1 MiB, or open to other users (any mode bit beyond 0600).
Targets LoadTargets();

}  // namespace snmpzep
