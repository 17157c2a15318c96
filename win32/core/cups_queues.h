// The CUPS side of EnumPortsA: the ports that a CUPS server's list of queues makes. A
// server's answer is outside input, so this is kept apart for its fuzz target.
#pragma once

#include <cups/ipp.h>

#include <string>
#include <vector>

#include "win32/types.h"

namespace kordlls::spooler {

struct Port {
    std::string name;
    std::string monitor;
    std::string description;
    DWORD type;
};

// The port of the CUPS queue named queue: its description, and whether it is attached to
// the network, follow from the scheme of its device URI (null: none known). The network
// schemes (socket, ipp, ipps, http, lpd) give "Standard TCP/IP Port", the local ones
// (usb, parallel, serial) "Local Port", any other "CUPS <scheme> Port", and a URI without
// a scheme as RFC 3986 spells one "CUPS Port".
Port CupsPort(const char* queue, const char* deviceUri);

// Appends the ports of a CUPS-Get-Printers response: one for each group of printer
// attributes that names its queue, in order. Nothing when libcups cannot be loaded.
void CollectQueues(ipp_t* response, std::vector<Port>& ports);

}  // namespace kordlls::spooler
