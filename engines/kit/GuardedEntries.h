// The exported entry points of an engine: each runs the engine's workings of the same
// name (unguarded::Zep..., which the engine defines) under the guard that keeps
// exceptions from its C caller, so that an engine that runs out of memory answers
// KORZEP_RC_OUT_OF_MEMORY instead of ending the process. Included by exactly one source
// file of each engine; the optional ZepDescribe has its own, GuardedDescribe.h.
#pragma once

#include "module/engine/KorZep.h"
#include "win32/core/entry_guard.h"

namespace unguarded {

int32_t ZepRegisterApp(int32_t reserved);
int32_t ZepUnregisterApp(int16_t id);
int32_t ZepEnumPrinters(int16_t id, uint32_t host, ZEPENUMPROC callback);
int32_t ZepGetPrinterName(uint16_t hPrinter, uint32_t selector, char* adapter81, char* port81);
int32_t ZepSendBidi(int16_t id, uint16_t hPrinter, uint32_t pass, uint16_t command, void* reply,
                    uint32_t* replyLen, void* request, uint16_t requestLen);
int32_t ZepGetNetInfo(uint16_t hPrinter, uint32_t netType, uint16_t infoId, void* buf,
                      uint16_t* len, ZEPNETINFOPROC callback);
int32_t ZepSetNetInfo(uint16_t hPrinter, uint32_t netType, uint16_t infoId, void* data,
                      uint16_t len);
int32_t ZepCaptureAlerts(int16_t id, uint16_t hPrinter, ALERTS* alerts, HWND wnd, uint8_t option);
int32_t ZepReleaseAlerts(int16_t id, uint16_t hPrinter, int32_t how);
int32_t ZepQueryAlerts(int16_t id, uint16_t value, uint16_t hPrinter, int32_t how, void* buf,
                       uint16_t* len);
int32_t ZepEnumSpecificPort(int16_t id, uint32_t host, char* portName, ZEPENUMPROC callback);
int32_t ZepGetPrtInfo(uint16_t host, PRTINFO* info, int32_t flags);
int32_t ZepGetNets(uint32_t* nets);

}  // namespace unguarded

extern "C" int32_t ZepRegisterApp(int32_t reserved) {
    return kordlls::Contained(KORZEP_RC_OUT_OF_MEMORY,
                              [&] { return unguarded::ZepRegisterApp(reserved); });
}

extern "C" int32_t ZepUnregisterApp(int16_t id) {
    return kordlls::Contained(KORZEP_RC_OUT_OF_MEMORY,
                              [&] { return unguarded::ZepUnregisterApp(id); });
}

extern "C" int32_t ZepEnumPrinters(int16_t id, uint32_t host, ZEPENUMPROC callback) {
    return kordlls::Contained(KORZEP_RC_OUT_OF_MEMORY,
                              [&] { return unguarded::ZepEnumPrinters(id, host, callback); });
}

extern "C" int32_t ZepGetPrinterName(uint16_t hPrinter, uint32_t selector, char* adapter81,
                                     char* port81) {
    return kordlls::Contained(KORZEP_RC_OUT_OF_MEMORY, [&] {
        return unguarded::ZepGetPrinterName(hPrinter, selector, adapter81, port81);
    });
}

extern "C" int32_t ZepSendBidi(int16_t id, uint16_t hPrinter, uint32_t pass, uint16_t command,
                               void* reply, uint32_t* replyLen, void* request,
                               uint16_t requestLen) {
    return kordlls::Contained(KORZEP_RC_OUT_OF_MEMORY, [&] {
        return unguarded::ZepSendBidi(id, hPrinter, pass, command, reply, replyLen, request,
                                      requestLen);
    });
}

extern "C" int32_t ZepGetNetInfo(uint16_t hPrinter, uint32_t netType, uint16_t infoId, void* buf,
                                 uint16_t* len, ZEPNETINFOPROC callback) {
    return kordlls::Contained(KORZEP_RC_OUT_OF_MEMORY, [&] {
        return unguarded::ZepGetNetInfo(hPrinter, netType, infoId, buf, len, callback);
    });
}

extern "C" int32_t ZepSetNetInfo(uint16_t hPrinter, uint32_t netType, uint16_t infoId, void* data,
                                 uint16_t len) {
    return kordlls::Contained(KORZEP_RC_OUT_OF_MEMORY, [&] {
        return unguarded::ZepSetNetInfo(hPrinter, netType, infoId, data, len);
    });
}

extern "C" int32_t ZepCaptureAlerts(int16_t id, uint16_t hPrinter, ALERTS* alerts, HWND wnd,
                                    uint8_t option) {
    return kordlls::Contained(KORZEP_RC_OUT_OF_MEMORY, [&] {
        return unguarded::ZepCaptureAlerts(id, hPrinter, alerts, wnd, option);
    });
}

extern "C" int32_t ZepReleaseAlerts(int16_t id, uint16_t hPrinter, int32_t how) {
    return kordlls::Contained(KORZEP_RC_OUT_OF_MEMORY,
                              [&] { return unguarded::ZepReleaseAlerts(id, hPrinter, how); });
}

extern "C" int32_t ZepQueryAlerts(int16_t id, uint16_t value, uint16_t hPrinter, int32_t how,
                                  void* buf, uint16_t* len) {
    return kordlls::Contained(KORZEP_RC_OUT_OF_MEMORY, [&] {
        return unguarded::ZepQueryAlerts(id, value, hPrinter, how, buf, len);
    });
}

extern "C" int32_t ZepEnumSpecificPort(int16_t id, uint32_t host, char* portName,
                                       ZEPENUMPROC callback) {
    return kordlls::Contained(KORZEP_RC_OUT_OF_MEMORY, [&] {
        return unguarded::ZepEnumSpecificPort(id, host, portName, callback);
    });
}

extern "C" int32_t ZepGetPrtInfo(uint16_t host, PRTINFO* info, int32_t flags) {
    return kordlls::Contained(KORZEP_RC_OUT_OF_MEMORY,
                              [&] { return unguarded::ZepGetPrtInfo(host, info, flags); });
}

extern "C" int32_t ZepGetNets(uint32_t* nets) {
    return kordlls::Contained(KORZEP_RC_OUT_OF_MEMORY, [&] { return unguarded::ZepGetNets(nets); });
}
