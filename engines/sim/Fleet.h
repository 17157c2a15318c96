// The simulated fleet: the printers the engine enumerates and how each one answers.
// A fleet comes from a fleet file (format in README.md beside this file) or is the
// built-in one. Once loaded it does not change; what changes while the engine runs (the
// network-information blocks, the subscriptions) is kept by the engine.
#pragma once

#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "module/engine/PRTINFO.h"
#include "module/engine/ZepWire.h"

namespace simzep {

// The replies a fleet file can make a printer refuse, each with a code of its own.
enum class Target { Probe, Panel, PanelAttributes, Dsa, Names, NetInfoGet, NetInfoSet, Alerts };

struct Printer {
    PRTINFO record{};  // as enumerated; hPrinter is the position in the fleet from 1
    uint32_t host = 1;
    std::string adapterName;
    std::string portName;
    std::string nickname;
    unsigned char uaa[zepwire::kUaaSize] = {};
    std::string panel;
    std::vector<unsigned char> attributes;  // one per panel character; missing ones are 0
    uint32_t dsa = 0;
    int32_t offlineCode = 0;  // not 0: every bidi request fails with it
    // Not 0: the printer answers for this many milliseconds after the engine loaded the
    // fleet, then goes off line (with offlineCode, else -20) for the rest of the run.
    uint32_t offlineAfterMs = 0;
    std::vector<uint32_t> nets{std::begin(zepwire::kNetTypes), std::end(zepwire::kNetTypes)};
    uint32_t delayMs = 0;
    std::map<Target, int32_t> refusals;
    std::vector<uint32_t> alerts;
    uint32_t alertIntervalMs = 250;
};

struct Fleet {
    std::vector<Printer> printers;
    // Empty when the fleet is usable; else "file:line: what is wrong".
    std::string error;
};

// Six printers, one for each adapter family the port tells apart (1, 2, 4, 8, 0x10 and
// an unknown code), with distinct addresses, names, hosts and nicknames.
Fleet BuiltInFleet();
// name is used in error texts only.
Fleet ParseFleet(const std::string& text, const std::string& name);
// The file named by $KORZEP_FLEET, else the built-in fleet.
Fleet LoadFleet();

}  // namespace simzep
