// The port's record, identity, attributes, names and UAA.
#include "port/CZEPVLport.h"

#include <cstring>

#include "log/CLogIt.h"
#include "module/engine/ZepWire.h"
#include "port/EngineLength.h"
#include "resources/resource.h"

const UINT CZEPVLport::NetTypeList[3] = {zepwire::kNetTypes[0], zepwire::kNetTypes[1],
                                         zepwire::kNetTypes[2]};

namespace {

constexpr USHORT kNameBuffer = 81;
constexpr USHORT kAdapterInfoBuffer = 70;

bool takesPortNumber(USHORT adapterType) {
    return adapterType == zepwire::kAdapterVorel2 || adapterType == zepwire::kAdapterVorel4 ||
           adapterType == zepwire::kAdapterTessel;
}

bool isOstraCode(USHORT adapterType) {
    return adapterType == zepwire::kAdapterOstra || adapterType == zepwire::kAdapterOstra16 ||
           adapterType == zepwire::kAdapterOstra32;
}

CString textOf(const char* buffer) {
    return CString(buffer, static_cast<int>(strnlen(buffer, kNameBuffer)));
}

}  // namespace

CZEPVLport::CZEPVLport()
    : m_Dll(CString("KorZep.DLL")),
      m_Info{},
      m_UAA{},
      m_PortNumber(0),
      m_MostRecentlyUsedNetType(0) {}

CZEPVLport::CZEPVLport(PRTINFO* info) : CZEPVLport() {
    if (info == nullptr) {
        return;
    }
    std::memcpy(&m_Info, info, sizeof m_Info);
    if (takesPortNumber(m_Info.AdapterType) && m_Info.PortType != PRTINFO_PORT_TYPE_NONE) {
        m_PortNumber = m_Info.PortType;
    }
}

CZEPVLport::CZEPVLport(const CZEPVLport& other)
    : m_Dll(other.m_Dll),
      m_Info(other.m_Info),
      m_PortNumber(other.m_PortNumber),
      m_MostRecentlyUsedNetType(other.m_MostRecentlyUsedNetType) {
    std::memcpy(m_UAA, other.m_UAA, sizeof m_UAA);
}

CZEPVLport& CZEPVLport::operator=(const CZEPVLport& other) {
    if (this != &other) {
        m_Dll = other.m_Dll;
        m_Info = other.m_Info;
        std::memcpy(m_UAA, other.m_UAA, sizeof m_UAA);
        m_PortNumber = other.m_PortNumber;
        m_MostRecentlyUsedNetType = other.m_MostRecentlyUsedNetType;
    }
    return *this;
}

CZEPVLport::~CZEPVLport() = default;

ULONGLONG CZEPVLport::Key() {
    return Key(LanAddress(), PortNumber());
}

ULONGLONG CZEPVLport::Key(char* address, USHORT number) {
    ULONGLONG key = ULONGLONG{number} << 48;
    for (int i = 0; i < 6; ++i) {
        key |= ULONGLONG{static_cast<unsigned char>(address[i])} << (8 * i);
    }
    return key;
}

USHORT CZEPVLport::PrinterHandle() {
    return m_Info.hPrinter;
}

char* CZEPVLport::LanAddress() {
    return reinterpret_cast<char*>(m_Info.LanAddress);
}

void CZEPVLport::ResetZEPPortAddress(unsigned char* address) {
    std::memcpy(m_Info.LanAddress, address, sizeof m_Info.LanAddress);
}

bool CZEPVLport::QueryNames(UINT selector, CString& adapter, CString& port) {
    char adapterName[kNameBuffer] = {};
    char portName[kNameBuffer] = {};
    if (m_Dll.ZepGetPrinterName(PrinterHandle(), selector, adapterName, portName) != 0) {
        return false;
    }
    adapter = textOf(adapterName);
    port = textOf(portName);
    return true;
}

CString CZEPVLport::PortName(UINT selector) {
    CString adapter, port;
    return QueryNames(selector, adapter, port) ? port : CString();
}

CString CZEPVLport::AdapterName(UINT selector) {
    CString adapter, port;
    return QueryNames(selector, adapter, port) ? adapter : CString();
}

CString CZEPVLport::AdapterNickName(UINT netType) {
    if (netType != zepwire::kNetIpx && netType != zepwire::kNetDefault) {
        return CString();
    }
    char nickName[kNameBuffer] = {};
    USHORT length = kNameBuffer;
    if (m_Dll.ZepGetNetInfo(PrinterHandle(), netType, zepwire::kNickNameInfo, nickName, &length,
                            nullptr) != 0) {
        return CString();
    }
    return textOf(nickName);
}

unsigned char* CZEPVLport::AdapterUAA() {
    unsigned char reply[kAdapterInfoBuffer] = {};
    USHORT length = kAdapterInfoBuffer;
    LONG result = 0;
    for (UINT netType : NetTypeList) {
        // Set once, as the engine left it; but never more than the buffer holds.
        length = EngineLength(length, kAdapterInfoBuffer);
        result = m_Dll.ZepGetNetInfo(PrinterHandle(), netType, zepwire::kAdapterInfo, reply,
                                     &length, nullptr);
        if (result == 0) {
            m_MostRecentlyUsedNetType = netType;
            std::memcpy(m_UAA, reply + zepwire::kUaaOffset, sizeof m_UAA);
            return m_UAA;
        }
    }
    std::memset(m_UAA, 0, sizeof m_UAA);
    CString message;
    message.FormatMessage(IDS_PORT_GETNETINFO_FAILED, result, result);
    CLogIt{" CZEPVLport::AdapterUAA() " + message};
    return m_UAA;
}

int CZEPVLport::IsBidi() {
    return (m_Info.PortFlags & PRTINFO_BIDI) != 0 ? 1 : 0;
}

int CZEPVLport::IsNPA() {
    return (m_Info.PortFlags & PRTINFO_NPA) != 0 ? 1 : 0;
}

int CZEPVLport::IsTokenRing() {
    return (m_Info.PortFlags & PRTINFO_TOKEN_RING) != 0 ? 1 : 0;
}

int CZEPVLport::IsOstra() {
    return (m_Info.AdapterType & zepwire::kOstraMask) != 0 ? 1 : 0;
}

int CZEPVLport::IsVorel() {
    return (m_Info.AdapterType & zepwire::kVorelMask) != 0 ? 1 : 0;
}

int CZEPVLport::IsTessel() {
    return m_Info.AdapterType & zepwire::kTesselMask;
}

int CZEPVLport::SupportsJobStatistics() {
    return (m_Info.AdapterType & zepwire::kJobStatisticsBit) != 0 ? 1 : 0;
}

UINT CZEPVLport::NetworkType() {
    return m_Info.NetworkType;
}

USHORT CZEPVLport::PortType() {
    return m_Info.PortType;
}

USHORT CZEPVLport::AdapterType() {
    return m_Info.AdapterType;
}

USHORT CZEPVLport::PortNumber() {
    return m_PortNumber;
}

UCHAR CZEPVLport::RIIAdapterType() {
    switch (m_Info.AdapterType) {
        case zepwire::kAdapterTessel:
            return 1;
        case zepwire::kAdapterOstra:
        case zepwire::kAdapterOstra16:
        case zepwire::kAdapterOstra32:
            return 2;
        case zepwire::kAdapterVorel2:
        case zepwire::kAdapterVorel4:
            return 3;
        default:
            return 0;
    }
}

USHORT CZEPVLport::VLSPortAttribute() {
    return m_Info.PortFlags & (PRTINFO_BIDI | PRTINFO_NPA | PRTINFO_TOKEN_RING);
}

UCHAR CZEPVLport::VLSPortType() {
    if (isOstraCode(m_Info.AdapterType)) {
        return 0x80;
    }
    return m_Info.PortType == PRTINFO_PORT_TYPE_NONE ? 1 : 0;
}

UINT CZEPVLport::MostRecentlyUsedNetType() {
    return m_MostRecentlyUsedNetType;
}
