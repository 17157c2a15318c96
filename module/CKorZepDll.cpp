#include "module/CKorZepDll.h"

#include <limits>

#include "win32/errors.h"

SHORT CKorZepDll::ZepAppId = 0;
LONG CKorZepDll::NumberOfEntries = 0;

namespace {

// FARPROC is the generic entry type; the detour through void (*)(void) says so to the
// compiler's check of function casts.
template <typename Entry>
Entry entryPoint(CDll& library, const char* name) {
    return reinterpret_cast<Entry>(reinterpret_cast<void (*)(void)>(library.GetProcAddress(name)));
}

template <typename Entry, typename... Arguments>
LONG forward(CDll& library, const char* name, Arguments... arguments) {
    Entry entry = entryPoint<Entry>(library, name);
    return entry != nullptr ? entry(arguments...) : KORZEP_RC_NO_ENTRY_POINT;
}

}  // namespace

// The entry point's type comes from its declaration, so a call cannot drift from it.
#define KORZEP_FORWARD(entry, ...) forward<decltype(&::entry)>(*this, #entry, __VA_ARGS__)

CKorZepDll::CKorZepDll(CString name) : CDll(name), m_Counted(false) {
    Register();
}

CKorZepDll::CKorZepDll(HWND, CString name) : CDll(name), m_Counted(false) {
    Register();
}

CKorZepDll::CKorZepDll(const CKorZepDll& other) : CDll(other), m_Counted(false) {
    Register();
}

CKorZepDll& CKorZepDll::operator=(const CKorZepDll& other) {
    CDll::operator=(other);
    return *this;
}

CKorZepDll::~CKorZepDll() {
    if (m_Counted && --NumberOfEntries == 0) {
        if (auto unregister =
                entryPoint<decltype(&::ZepUnregisterApp)>(*this, "ZepUnregisterApp")) {
            unregister(ZepAppId);
        }
    }
}

void CKorZepDll::Register() {
    if (NumberOfEntries > 0) {
        NumberOfEntries++;
        m_Counted = true;
        return;
    }
    if (auto registerApp = entryPoint<decltype(&::ZepRegisterApp)>(*this, "ZepRegisterApp")) {
        ZepAppId = static_cast<SHORT>(registerApp(-1) & 0xFFFF);
    }
    m_Counted = ZepAppId >= 0;
    if (m_Counted) {
        NumberOfEntries = 1;
    }
}

SHORT CKorZepDll::GetAppId() {
    return ZepAppId;
}

LONG CKorZepDll::ZepEnumPrinters(UINT host, ZEPENUMPROC callback) {
    return KORZEP_FORWARD(ZepEnumPrinters, ZepAppId, host, callback);
}

LONG CKorZepDll::ZepGetPrinterName(USHORT hPrinter, UINT selector, char* adapter81, char* port81) {
    return KORZEP_FORWARD(ZepGetPrinterName, hPrinter, selector, adapter81, port81);
}

LONG CKorZepDll::ZepSendBidi(USHORT hPrinter, UINT pass, USHORT command, void* reply,
                             ULONG* replyLen, void* request, USHORT requestLen) {
    return KORZEP_FORWARD(ZepSendBidi, ZepAppId, hPrinter, pass, command, reply, replyLen, request,
                          requestLen);
}

LONG CKorZepDll::ZepSendBidi(USHORT hPrinter, UINT pass, USHORT command, void* reply,
                             unsigned long* replyLen, void* request, USHORT requestLen) {
    if (replyLen == nullptr) {
        return ZepSendBidi(hPrinter, pass, command, reply, static_cast<ULONG*>(nullptr), request,
                           requestLen);
    }
    if (*replyLen > std::numeric_limits<ULONG>::max()) {
        return ERROR_INVALID_PARAMETER;
    }
    ULONG length = static_cast<ULONG>(*replyLen);
    const LONG result = ZepSendBidi(hPrinter, pass, command, reply, &length, request, requestLen);
    *replyLen = length;
    return result;
}

LONG CKorZepDll::ZepGetNetInfo(USHORT hPrinter, UINT netType, USHORT infoId, void* buf, USHORT* len,
                               ZEPNETINFOPROC callback) {
    return KORZEP_FORWARD(ZepGetNetInfo, hPrinter, netType, infoId, buf, len, callback);
}

namespace {

// The unsigned long callback of the calling thread's request in progress.
thread_local void (*wideNetInfoCallback)(void*, unsigned long) = nullptr;

void toWideNetInfoCallback(void* context, uint32_t value) {
    if (wideNetInfoCallback != nullptr) {
        wideNetInfoCallback(context, value);
    }
}

}  // namespace

LONG CKorZepDll::ZepGetNetInfoWide(USHORT hPrinter, UINT netType, USHORT infoId, void* buf,
                                   USHORT* len, void (*callback)(void*, unsigned long)) {
    if (callback == nullptr) {
        return ZepGetNetInfo(hPrinter, netType, infoId, buf, len, ZEPNETINFOPROC{nullptr});
    }
    // A callback may ask again: the outer request's callback comes back after it.
    auto* const outer = wideNetInfoCallback;
    wideNetInfoCallback = callback;
    const LONG result = ZepGetNetInfo(hPrinter, netType, infoId, buf, len, toWideNetInfoCallback);
    wideNetInfoCallback = outer;
    return result;
}

LONG CKorZepDll::ZepSetNetInfo(USHORT hPrinter, UINT netType, USHORT infoId, void* data,
                               USHORT len) {
    return KORZEP_FORWARD(ZepSetNetInfo, hPrinter, netType, infoId, data, len);
}

LONG CKorZepDll::ZepCaptureAlerts(USHORT hPrinter, ALERTS* alerts, HWND window, UCHAR option) {
    return KORZEP_FORWARD(ZepCaptureAlerts, ZepAppId, hPrinter, alerts, window, option);
}

LONG CKorZepDll::ZepReleaseAlerts(USHORT hPrinter, int how) {
    return KORZEP_FORWARD(ZepReleaseAlerts, ZepAppId, hPrinter, how);
}

LONG CKorZepDll::ZepQueryAlerts(USHORT value, USHORT hPrinter, int how, void* buf, USHORT* len) {
    return KORZEP_FORWARD(ZepQueryAlerts, ZepAppId, value, hPrinter, how, buf, len);
}

LONG CKorZepDll::ZepEnumSpecificPort(UINT host, CString& portName, ZEPENUMPROC callback) {
    char* writable = portName.GetBuffer(portName.GetLength());
    LONG result = KORZEP_FORWARD(ZepEnumSpecificPort, ZepAppId, host, writable, callback);
    portName.ReleaseBuffer(-1);
    return result;
}

LONG CKorZepDll::ZepGetPrtInfo(USHORT host, PRTINFO* info, int flags) {
    return KORZEP_FORWARD(ZepGetPrtInfo, host, info, flags);
}

LONG CKorZepDll::ZepGetNets(UINT* nets) {
    return KORZEP_FORWARD(ZepGetNets, nets);
}

LONG CKorZepDll::ZepDescribe(LONG code, char* text, USHORT* length) {
    return KORZEP_FORWARD(ZepDescribe, code, text, length);
}
