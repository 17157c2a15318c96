// The port's command exchange, status queries and alert registration.
#include <cstring>

#include "port/CZEPVLport.h"
#include "port/EngineLength.h"
#include "win32/debug.h"

namespace {

constexpr ULONG kReplyGrowth = 1024;
// The capacity is grown again while it is at most this: the 101st try is the last.
constexpr ULONG kLastGrowableCapacity = 102400;
constexpr USHORT kAlertQueryCapacity = 4096;
constexpr int kReleaseHow = 1;
constexpr int kQueryHow = 2;

// The reply of a failed exchange is one zero byte; without memory even for that it stays
// empty (an empty buffer's byte is shared and read-only).
LONG failExchange(CBuffer& reply, LONG result) {
    if (reply.SetSize(1)) {
        reply[0] = 0;
    }
    OutputDebugStringA(" CZEPVLport::SendBidi - failed...\n ");
    return result;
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
    length = EngineLength(length, reply.GetSize());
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
    if (packet.GetSize() < zepwire::kNpaHeaderSize) {
        return failExchange(reply, ZEPVL_RC_SHORT_PACKET);
    }
    const auto payload = static_cast<ULONG>(packet.GetSize() - zepwire::kNpaHeaderSize);
    CBuffer request(static_cast<unsigned char*>(packet) + zepwire::kNpaHeaderSize, payload);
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
    return SendFixedPacket(zepwire::kOnLineProbePacket, sizeof zepwire::kOnLineProbePacket, reply);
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
    return GetPanelWith(zepwire::kPanelPacket, sizeof zepwire::kPanelPacket, panel);
}

LONG CZEPVLport::GetPanelAndAttributes(CBuffer& panel) {
    return GetPanelWith(zepwire::kPanelAndAttributesPacket,
                        sizeof zepwire::kPanelAndAttributesPacket, panel);
}

ULONG CZEPVLport::GetCurrentDSA() {
    CBuffer request(zepwire::kCurrentDsaRequest, sizeof zepwire::kCurrentDsaRequest);
    CBuffer reply;
    if (request.GetSize() != sizeof zepwire::kCurrentDsaRequest ||
        SendBidi(ZEPVL_BIDI_COMMAND, request, reply, 0) != 0 || reply.GetSize() < 4) {
        return ZEPVL_DSA_FAILURE;
    }
    const unsigned char* bytes = reply;
    return ULONG{bytes[1]} << 16 | ULONG{bytes[2]} << 8 | ULONG{bytes[3]};
}

ULONG CZEPVLport::RegisterForVLSAlerts(HWND window, UCHAR firstOption, UCHAR selection,
                                       UCHAR thirdOption) {
    ALERTS alerts{zepwire::PackAlerts(selection, firstOption)};
    CBuffer reply;
    LONG probe =
        SendFixedPacket(zepwire::kOnLineProbePacket, sizeof zepwire::kOnLineProbePacket, reply);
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
    if (result == 0 && !alerts.Resize(EngineLength(length, kAlertQueryCapacity))) {
        return static_cast<ULONG>(ZEPVL_RC_NO_MEMORY);
    }
    return static_cast<ULONG>(result);
}
