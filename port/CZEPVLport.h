// CZEPVLport: one printer port as the engine reports it, built from a PRTINFO record.
//
// The port holds an engine client of its own (constructed with "KorZep.DLL", so every
// port counts among the engine's clients), a byte-for-byte copy of its record, the
// adapter's UAA as last reported, the port number derived from the record, and the
// network type of the last successful network-information exchange that records one.
// Names, nickname and UAA are asked of the engine at every call. Pointers returned by
// LanAddress and AdapterUAA point into the object. One thread uses a port at a time.
//
// Result codes are the engine's, unchanged, except these, which the port gives when it
// cannot make the exchange at all (each is a negated Win32 error, away from the codes
// the module gives meaning to):
//   ZEPVL_RC_NO_MEMORY     a reply or block buffer could not be sized;
//   ZEPVL_RC_SHORT_PACKET  SendNPA was handed fewer than the four header bytes.
//
// Choices and repairs:
//   - SendNPA with a packet shorter than 4 bytes calls no engine, returns
//     ZEPVL_RC_SHORT_PACKET and fails as an exchange does (reply one zero byte, the
//     exchange's failure text).
//   - A reply buffer that cannot be grown or cut ends the exchange: ZEPVL_RC_NO_MEMORY,
//     the reply one zero byte where memory allows, the failure text.
//   - Between tries over the network types, the length offered never exceeds the
//     buffer's capacity, even if the engine raised it on a failed try: an engine cannot
//     be invited to write past the buffer.
//   - A failed ZEPSetNetInfo leaves the caller's block as it was, so that the data to be
//     written is not lost; a failed ZEPGetNetInfo leaves one zero byte.
//   - Texts the engine returns are read up to their first zero byte but never beyond
//     their 81-byte buffers.
//   - SendBidi may be given one buffer as both request and reply: the request is sent
//     as it was and the buffer then holds the reply.
//   - A reply length the engine gives beyond the capacity it was offered is cut to that
//     capacity, so that no bytes the engine did not write reach the caller.
#pragma once

#include "buffer/CBuffer.h"
#include "framework/CString.h"
#include "module/CKorZepDll.h"
#include "module/engine/PRTINFO.h"
#include "module/engine/ZepWire.h"
#include "win32/export.h"
#include "win32/types.h"

#define ZEPVL_RC_NO_MEMORY (-8)
#define ZEPVL_RC_SHORT_PACKET (-87)

// The bidi command every request of the module travels under.
#define ZEPVL_BIDI_COMMAND zepwire::kBidiCommand
// GetCurrentDSA's answer when the value cannot be read.
#define ZEPVL_DSA_FAILURE 0x800000UL

class KORDLLS_API CZEPVLport {
public:
    // The network types tried in turn where none is given: 0x20, 2 (TCP/IP), 4 (IPX).
    static const UINT NetTypeList[3];

    CZEPVLport();
    // A copy of the 412 bytes at info, or a zero record for null. Not explicit, as the
    // original declares it: hosts write "CZEPVLport port = info;" and pass a PRTINFO*
    // where a port is wanted.
    CZEPVLport(PRTINFO* info);
    // An engine client of its own and copies of everything else.
    CZEPVLport(const CZEPVLport& other);
    CZEPVLport& operator=(const CZEPVLport& other);
    ~CZEPVLport();

    // Identity. A key's bytes from the least significant up: the six address bytes, then
    // the number, low byte first.
    ULONGLONG Key();
    static ULONGLONG Key(char* address, USHORT number);
    USHORT PrinterHandle();
    char* LanAddress();
    void ResetZEPPortAddress(unsigned char* address);

    // From the engine at every call; the empty text when it refuses.
    CString PortName(UINT selector);
    CString AdapterName(UINT selector);
    // Only for network types 4 and 0x20 (information id 5); the empty text otherwise,
    // without asking the engine.
    CString AdapterNickName(UINT netType);
    // Information id 0x81 over NetTypeList; bytes 12 to 17 of the reply. All zero, and
    // message 3002 to the debug trace, when every type fails.
    unsigned char* AdapterUAA();

    // Attributes of the record.
    int IsBidi();
    int IsNPA();
    int IsTokenRing();
    int IsOstra();
    int IsVorel();
    // 8 when set, not 1.
    int IsTessel();
    int SupportsJobStatistics();
    UINT NetworkType();
    USHORT PortType();
    USHORT AdapterType();
    USHORT PortNumber();
    UCHAR RIIAdapterType();
    USHORT VLSPortAttribute();
    UCHAR VLSPortType();
    UINT MostRecentlyUsedNetType();

    // Sends request, collecting the reply in a buffer that grows by 1024 bytes while the
    // engine answers -18, up to the 101st try (102400 + 1024 bytes). On success reply
    // holds the bytes the engine wrote; on failure one zero byte, and
    // " CZEPVLport::SendBidi - failed...\n " goes to the debug output.
    LONG SendBidi(USHORT command, const CBuffer& request, CBuffer& reply, UINT pass);
    LONG SendBidi(const CBuffer& request, CBuffer& reply, UINT pass);
    // Sends the payload of an NPA packet (its bytes from offset 4 on) under 0x93.
    LONG SendNPA(const CBuffer& packet, CBuffer& reply, UINT pass);

    // 0 when the printer answers the on-line probe.
    LONG IsOnLine();
    // The reply without its first byte; empty on failure.
    LONG GetPanel(CBuffer& panel);
    LONG GetPanelAndAttributes(CBuffer& panel);
    // The 24-bit DSA value, or ZEPVL_DSA_FAILURE.
    ULONG GetCurrentDSA();

    // Probes the printer, then subscribes window to the alerts selected by selection and
    // firstOption; the code of the step that failed, as an unsigned value.
    ULONG RegisterForVLSAlerts(HWND window, UCHAR firstOption, UCHAR selection, UCHAR thirdOption);
    ULONG DeRegisterForDSA();
    // alerts gets 4096 bytes, cut to what the engine wrote on success.
    ULONG QueryAlerts(USHORT value, CBuffer& alerts);

    // Network-information blocks; netType 0 tries NetTypeList. An empty block reads with
    // a capacity of 8192 bytes. Failures report message 3005 or 3006 to the debug trace.
    LONG ZEPGetNetInfo(USHORT infoId, CBuffer& block, UINT netType);
    LONG ZEPSetNetInfo(USHORT infoId, CBuffer& block, UINT netType);

    // The network type of the local spooler's port of that exact name (case-sensitive):
    // 2 when its description holds " TCP/IP ", 4 when it holds " IPX " (the last port of
    // the name deciding), else 0x20, also when the spooler fails. The spooler is asked
    // afresh at every call. Static, since it needs neither the engine nor the record: a
    // caller can ask without holding a port.
    static UINT NetTypeFromPortName(CString& portName);

private:
    LONG SendFixedPacket(const unsigned char* packet, ULONG size, CBuffer& reply);
    LONG GetPanelWith(const unsigned char* packet, ULONG size, CBuffer& panel);
    bool QueryNames(UINT selector, CString& adapter, CString& port);

    CKorZepDll m_Dll;
    PRTINFO m_Info;
    unsigned char m_UAA[6];
    USHORT m_PortNumber;
    UINT m_MostRecentlyUsedNetType;
};
