// The port's command exchange, status queries and alert registration.
#include <algorithm>
#include <cstring>

#include "win32/debug.h"
#include "port/CZEPVLport.h"

namespace {

constexpr ULONG kReplyGrowth = 1024;
// The capacity is grown again while it is at most this: the 101st try is the last.
constexpr ULONG kLastGrowableCapacity = 102400;
constexpr ULONG kNpaHeader = 4;
constexpr USHORT kAlertQueryCapacity = 4096;
constexpr int kReleaseHow = 1;
constexpr int kQueryHow = 2;

const unsigned char kOnLineProbe[] = {0xA5, 0x00, 0x05, 0x50, 0x03, 0x04, 0x00, 0xFF};
const unsigned char kPanel[] = {0xA5, 0x00, 0x04, 0x50, 0xE0, 0xE1, 0x04};
const unsigned char kPanelAndAttributes[] = {0xA5, 0x00, 0x04, 0x50, 0xE0, 0xE1, 0x02};
const unsigned char kCurrentDSA[] = {0x04, 0x00};

// The reply of a failed exchange is one zero byte; without memory even for that it stays
// empty (an empty buffer's byte is shared and read-only).
LONG failExchange(CBuffer& reply, LONG result) {
    if (reply.SetSize(1)) {
        reply[0] = 0;
    }
    OutputDebugStringA(" CZEPVLport::SendBidi - failed...\n ");
    return result;
}

ALERTS alertsFor(UCHAR selection, UCHAR firstOption) {
    uint32_t word = 0x7FF;
    word |= uint32_t{static_cast<UCHAR>(selection & 0x1F)} << 11;
    word |= uint32_t{firstOption != 0 ? 1u : 0u} << 16;
    word |= uint32_t{static_cast<UCHAR>(selection >> 5)} << 17;
    return ALERTS{word};
}

}  // namespace

LONG CZEPVLport::SendBidi(USHORT command, const CBuffer& request, CBuffer& reply, UINT pass) {
    if (&request == &reply) {
        // Emptying the reply would empty the request before it is sent.
        CBuffer copy(request);
        if (copy.GetSize() != request.GetSize()) {
            return failExchange(reply, ZEPVL_RC_NO_MEMORY);
        }
        return SendBidi(command, copy, reply, pass);
    }
    reply.Empty();
    LONG result;
    ULONG length;
    do {
        // The engine rewrites the reply at every try, so growing need not keep the bytes.
        if (!reply.SetSize(reply.GetSize() + kReplyGrowth)) {
            return failExchange(reply, ZEPVL_RC_NO_MEMORY);
        }
        length = reply.GetSize();
        result = m_Dll.ZepSendBidi(PrinterHandle(), pass, command,
                                   static_cast<unsigned char*>(reply), &length,
                                   static_cast<unsigned char*>(request), request.GetUshortSize());
    } while (result == KORZEP_RC_REPLY_TOO_SMALL && reply.GetSize() <= kLastGrowableCapacity);
    if (result != 0) {
        return failExchange(reply, result);
    }
    // An engine cannot have written more than it was offered: a larger length would hand
    // the caller bytes of the heap that no reply put there.
    length = std::min(length, reply.GetSize());
    // A reply that fills the buffer is already cut (a Resize to the same size would copy).
    if (length != reply.GetSize() && !reply.Resize(length)) {
        return failExchange(reply, ZEPVL_RC_NO_MEMORY);
    }
    return 0;
}

LONG CZEPVLport::SendBidi(const CBuffer& request, CBuffer& reply, UINT pass) {
    return SendBidi(ZEPVL_BIDI_COMMAND, request, reply, pass);
}

LONG CZEPVLport::SendNPA(const CBuffer& packet, CBuffer& reply, UINT pass) {
    if (packet.GetSize() < kNpaHeader) {
        return failExchange(reply, ZEPVL_RC_SHORT_PACKET);
    }
    const ULONG payload = packet.GetSize() - kNpaHeader;
    CBuffer request(static_cast<unsigned char*>(packet) + kNpaHeader, payload);
    if (request.GetSize() != payload) {
        return failExchange(reply, ZEPVL_RC_NO_MEMORY);
    }
    return SendBidi(ZEPVL_BIDI_COMMAND, request, reply, pass);
}

LONG CZEPVLport::SendFixedPacket(const unsigned char* packet, ULONG size, CBuffer& reply) {
    CBuffer request(packet, size);
    if (request.GetSize() != size) {
        return failExchange(reply, ZEPVL_RC_NO_MEMORY);
    }
    return SendNPA(request, reply, 0);
}

LONG CZEPVLport::IsOnLine() {
    CBuffer reply;
    return SendFixedPacket(kOnLineProbe, sizeof kOnLineProbe, reply);
}

LONG CZEPVLport::GetPanelWith(const unsigned char* packet, ULONG size, CBuffer& panel) {
    CBuffer reply;
    LONG result = SendFixedPacket(packet, size, reply);
    if (reply.GetSize() <= 1) {
        panel.Empty();
        return result;
    }
    const ULONG panelSize = reply.GetSize() - 1;
    panel.Store(static_cast<unsigned char*>(reply) + 1, panelSize);
    // A panel lost for want of memory must not pass for an empty one.
    return panel.GetSize() == panelSize ? result : ZEPVL_RC_NO_MEMORY;
}

LONG CZEPVLport::GetPanel(CBuffer& panel) {
    return GetPanelWith(kPanel, sizeof kPanel, panel);
}

LONG CZEPVLport::GetPanelAndAttributes(CBuffer& panel) {
    return GetPanelWith(kPanelAndAttributes, sizeof kPanelAndAttributes, panel);
}

ULONG CZEPVLport::GetCurrentDSA() {
    CBuffer request(kCurrentDSA, sizeof kCurrentDSA);
    CBuffer reply;
    if (request.GetSize() != sizeof kCurrentDSA ||
        SendBidi(ZEPVL_BIDI_COMMAND, request, reply, 0) != 0 || reply.GetSize() < 4) {
        return ZEPVL_DSA_FAILURE;
    }
    const unsigned char* bytes = reply;
    return ULONG{bytes[1]} << 16 | ULONG{bytes[2]} << 8 | ULONG{bytes[3]};
}

ULONG CZEPVLport::RegisterForVLSAlerts(HWND window, UCHAR firstOption, UCHAR selection,
                                       UCHAR thirdOption) {
    ALERTS alerts = alertsFor(selection, firstOption);
    CBuffer reply;
    LONG probe = SendFixedPacket(kOnLineProbe, sizeof kOnLineProbe, reply);
    if (probe != 0) {
        return static_cast<ULONG>(probe);
    }
    return static_cast<ULONG>(
        m_Dll.ZepCaptureAlerts(PrinterHandle(), &alerts, window, thirdOption));
}

ULONG CZEPVLport::DeRegisterForDSA() {
    return static_cast<ULONG>(m_Dll.ZepReleaseAlerts(PrinterHandle(), kReleaseHow));
}

ULONG CZEPVLport::QueryAlerts(USHORT value, CBuffer& alerts) {
    if (!alerts.SetSize(kAlertQueryCapacity)) {
        return static_cast<ULONG>(ZEPVL_RC_NO_MEMORY);
    }
    USHORT length = kAlertQueryCapacity;
    LONG result = m_Dll.ZepQueryAlerts(value, PrinterHandle(), kQueryHow,
                                       static_cast<unsigned char*>(alerts), &length);
    if (result == 0 && !alerts.Resize(length)) {
        return static_cast<ULONG>(ZEPVL_RC_NO_MEMORY);
    }
    return static_cast<ULONG>(result);
}
