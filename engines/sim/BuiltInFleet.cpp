#include <cstring>

#include "engines/sim/Fleet.h"
#include "module/engine/ZepWire.h"

namespace simzep {
namespace {

struct Model {
    uint16_t adapterType;
    uint16_t portType;
    uint16_t flags;
    uint32_t networkType;
    uint32_t host;
    const char* adapter;
    const char* port;
    const char* nickname;
    const char* panel;
    uint32_t dsa;
};

// One printer per adapter family, so that every row of the port's family table shows.
const Model kModels[] = {
    {zepwire::kAdapterOstra, 0, PRTINFO_BIDI | PRTINFO_NPA, zepwire::kNetTcpIp, 1,
     "Ostra 10/100 internal", "KOR_OSTRA_1", "front-desk", "READY           TRAY 1 A4", 0x000102},
    {zepwire::kAdapterVorel2, 1, PRTINFO_BIDI | PRTINFO_NPA, zepwire::kNetTcpIp, 1,
     "Vorel 2-port external", "KOR_VOREL_2", "finance", "READY           ", 0x000310},
    {zepwire::kAdapterVorel4, 3, PRTINFO_BIDI | PRTINFO_NPA, zepwire::kNetIpx, 2,
     "Vorel 3-port external", "KOR_VOREL_4", "warehouse", "TONER LOW       ", 0x001000},
    {zepwire::kAdapterTessel, PRTINFO_PORT_TYPE_NONE, PRTINFO_BIDI | PRTINFO_TOKEN_RING,
     zepwire::kNetDefault, 2, "Tessel token-ring", "KOR_TESSEL_8", "lab-ring",
     "PAPER JAM       TRAY 2", 0x0A0B0C},
    {zepwire::kAdapterOstra16, 5, PRTINFO_BIDI | PRTINFO_NPA, zepwire::kNetTcpIp, 3,
     "Ostra wireless", "KOR_OSTRA_16", "mobile-cart", "SLEEPING        ", 0x000001},
    {0x40, 2, PRTINFO_BIDI, zepwire::kNetTcpIp, 3, "Unknown adapter", "KOR_OTHER_64", "legacy-line",
     "READY           ", 0x7FFFFF},
};

}  // namespace

Fleet BuiltInFleet() {
    Fleet fleet;
    size_t position = 0;
    for (const Model& model : kModels) {
        ++position;
        Printer printer;
        printer.record.hPrinter = static_cast<uint16_t>(position);
        const unsigned char lan[6] = {0x00, 0x00, 0x5A,
                                      0x10, 0x00, static_cast<unsigned char>(position)};
        std::memcpy(printer.record.LanAddress, lan, 6);
        printer.record.AdapterType = model.adapterType;
        printer.record.PortType = model.portType;
        printer.record.PortFlags = model.flags;
        printer.record.NetworkType = model.networkType;
        printer.host = model.host;
        printer.adapterName = model.adapter;
        printer.portName = model.port;
        printer.nickname = model.nickname;
        printer.panel = model.panel;
        printer.dsa = model.dsa;
        const unsigned char uaa[6] = {0x08, 0x00, 0x5A,
                                      0x20, 0x00, static_cast<unsigned char>(position)};
        std::memcpy(printer.uaa, uaa, 6);
        printer.alerts = {0x00000001, 0x00000800u << (position % 3)};
        fleet.printers.push_back(printer);
    }
    // The failure paths, visible without a fleet file.
    fleet.printers[2].nets = {zepwire::kNetIpx};
    fleet.printers[4].offlineCode = -20;
    fleet.printers[5].refusals[Target::Dsa] = -40;
    return fleet;
}

}  // namespace simzep
