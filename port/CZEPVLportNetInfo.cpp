// The port's network-information blocks.
#include "log/CLogIt.h"
#include "port/CZEPVLport.h"
#include "port/EngineLength.h"
#include "resources/resource.h"

namespace {

constexpr ULONG kDefaultReadCapacity = 8192;

void reportFailure(UINT message, LONG result, USHORT printer) {
    CString text;
    text.FormatMessage(message, result, static_cast<UINT>(printer));
    CLogIt{text};
}

}  // namespace

LONG CZEPVLport::ZEPGetNetInfo(USHORT infoId, CBuffer& block, UINT netType) {
    LONG result = ZEPVL_RC_NO_MEMORY;
    if (!block.IsEmpty() || block.SetSize(kDefaultReadCapacity)) {
        const USHORT capacity = block.GetUshortSize();
        USHORT length = capacity;
        auto read = [&](UINT type) {
            // Set once, as the engine left it; but never more than the buffer holds.
            length = EngineLength(length, capacity);
            return m_Dll.ZepGetNetInfo(PrinterHandle(), type, infoId,
                                       static_cast<unsigned char*>(block), &length, nullptr);
        };
        if (netType != 0) {
            result = read(netType);
        } else {
            for (UINT type : NetTypeList) {
                result = read(type);
                if (result == 0) {
                    m_MostRecentlyUsedNetType = type;
                    break;
                }
            }
        }
        if (result == 0) {
            if (block.Resize(EngineLength(length, capacity))) {
                return 0;
            }
            result = ZEPVL_RC_NO_MEMORY;
        }
    }
    reportFailure(IDS_PORT_GETNETINFO_RC, result, PrinterHandle());
    if (block.SetSize(1)) {
        block[0] = 0;
    }
    return result;
}

LONG CZEPVLport::ZEPSetNetInfo(USHORT infoId, CBuffer& block, UINT netType) {
    LONG result = 0;
    for (UINT type : NetTypeList) {
        const UINT tried = netType != 0 ? netType : type;
        result = m_Dll.ZepSetNetInfo(PrinterHandle(), tried, infoId,
                                     static_cast<unsigned char*>(block), block.GetUshortSize());
        if (result == 0) {
            m_MostRecentlyUsedNetType = tried;
            return 0;
        }
        if (netType != 0) {
            break;
        }
    }
    reportFailure(IDS_PORT_SETNETINFO_RC, result, PrinterHandle());
    return result;
}
