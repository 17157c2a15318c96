// What the module and an engine agree on beyond the entry points: the bidirectional
// command the port sends, the requests of its status queries, the network-information
// ids and the block that carries the adapter's address, the network types, the
// adapter-type codes and the packing of the ALERTS word. The port builds these bytes and
// an engine decodes them; both take them from here so that neither can drift.
#pragma once

#include <cstddef>
#include <cstdint>

#include "module/engine/PRTINFO.h"

namespace zepwire {

// The command of every bidirectional exchange the port starts.
constexpr uint16_t kBidiCommand = 0x93;

// Network-printing-protocol packets carry a header of this many bytes, which the port
// strips: the engine sees only what follows.
constexpr size_t kNpaHeaderSize = 4;

// The status queries, as the port builds them (header included for the packets).
inline constexpr unsigned char kOnLineProbePacket[] = {0xA5, 0x00, 0x05, 0x50,
                                                       0x03, 0x04, 0x00, 0xFF};
inline constexpr unsigned char kPanelPacket[] = {0xA5, 0x00, 0x04, 0x50, 0xE0, 0xE1, 0x04};
inline constexpr unsigned char kPanelAndAttributesPacket[] = {0xA5, 0x00, 0x04, 0x50,
                                                              0xE0, 0xE1, 0x02};
// Sent as a plain bidirectional command, without a packet header.
inline constexpr unsigned char kCurrentDsaRequest[] = {0x04, 0x00};

// The bytes an engine receives for each query.
struct Request {
    const unsigned char* bytes;
    size_t size;
};
template <size_t N>
constexpr Request PacketPayload(const unsigned char (&packet)[N]) {
    return Request{packet + kNpaHeaderSize, N - kNpaHeaderSize};
}
inline constexpr Request kOnLineProbe = PacketPayload(kOnLineProbePacket);
inline constexpr Request kPanel = PacketPayload(kPanelPacket);
inline constexpr Request kPanelAndAttributes = PacketPayload(kPanelAndAttributesPacket);
inline constexpr Request kCurrentDsa{kCurrentDsaRequest, sizeof kCurrentDsaRequest};

// Network-information ids: the adapter's nickname (text), and the adapter block whose
// bytes at kUaaOffset are the adapter's universally administered address.
constexpr uint16_t kNickNameInfo = 5;
constexpr uint16_t kAdapterInfo = 0x81;
constexpr size_t kUaaOffset = 12;
constexpr size_t kUaaSize = 6;

// Network types, in the order the module tries them; 0 asks for any.
constexpr uint32_t kNetAny = 0;
constexpr uint32_t kNetDefault = 0x20;  // a spooler port that names neither of the others
constexpr uint32_t kNetTcpIp = 2;
constexpr uint32_t kNetIpx = 4;
inline constexpr uint32_t kNetTypes[] = {kNetDefault, kNetTcpIp, kNetIpx};

// Adapter-type codes of PRTINFO::AdapterType, and the masks of their families.
constexpr uint16_t kAdapterOstra = 0x01;
constexpr uint16_t kAdapterVorel2 = 0x02;
constexpr uint16_t kAdapterVorel4 = 0x04;
constexpr uint16_t kAdapterTessel = 0x08;
constexpr uint16_t kAdapterOstra16 = 0x10;
constexpr uint16_t kAdapterOstra32 = 0x20;
constexpr uint16_t kOstraMask = 0x31;
constexpr uint16_t kVorelMask = 0x06;
constexpr uint16_t kTesselMask = 0x08;
constexpr uint16_t kJobStatisticsBit = 0x01;

// The ALERTS word: bits 0 to 10 always set; bits 11 to 15 carry bits 0 to 4 of the
// selection byte, bit 16 says the first option byte was not 0, bits 17 to 19 carry
// bits 5 to 7 of the selection.
constexpr uint32_t kAlwaysSelected = 0x7FF;
constexpr uint32_t PackAlerts(uint8_t selection, uint8_t firstOption) {
    return kAlwaysSelected | uint32_t{static_cast<uint8_t>(selection & 0x1F)} << 11 |
           uint32_t{firstOption != 0 ? 1u : 0u} << 16 |
           uint32_t{static_cast<uint8_t>(selection >> 5)} << 17;
}

}  // namespace zepwire
