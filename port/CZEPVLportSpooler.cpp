// The network type of a spooler port, from the spooler's description of it.
#include <cstring>

#include "port/CZEPVLport.h"
#include "win32/spooler.h"

namespace {

constexpr UINT kTcpIp = 2;
constexpr UINT kIpx = 4;
constexpr UINT kOther = 0x20;

}  // namespace

UINT CZEPVLport::NetTypeFromPortName(CString& portName) {
    UINT result = kOther;
    DWORD needed = 0;
    DWORD count = 0;
    EnumPortsA(nullptr, 2, nullptr, 0, &needed, &count);
    CBuffer list;
    if (needed == 0 || !list.SetSize(needed)) {
        return result;
    }
    if (!EnumPortsA(nullptr, 2, list, needed, &needed, &count)) {
        return result;
    }
    const unsigned char* records = list;
    const char* name = portName;
    for (DWORD i = 0; i < count; ++i) {
        PORT_INFO_2 port;
        std::memcpy(&port, records + i * sizeof port, sizeof port);
        if (port.pPortName == nullptr || std::strcmp(port.pPortName, name) != 0 ||
            port.pDescription == nullptr) {
            continue;
        }
        if (std::strstr(port.pDescription, " TCP/IP ") != nullptr) {
            result = kTcpIp;
        }
        if (std::strstr(port.pDescription, " IPX ") != nullptr) {
            result = kIpx;
        }
    }
    return result;
}
