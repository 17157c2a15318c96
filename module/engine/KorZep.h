// The entry points of a communication engine, the library "KorZep.DLL". Any shared
// object that exports these under their plain names, on the search path of LoadLibraryA,
// is an engine. The module looks each one up by name at every call and calls it on the
// caller's thread, without a lock; an engine that can be called from several threads
// guards itself.
//
// Results are signed 32-bit, 0 for success; KORZEP_RC_REPLY_TOO_SMALL says a reply did
// not fit in the space offered. Lengths passed by pointer go in as the capacity and come
// back as the number of bytes written. id is the application id from ZepRegisterApp,
// hPrinter the handle of a port from its PRTINFO.
#pragma once

#include <cstdint>

#include "module/engine/PRTINFO.h"
#include "win32/export.h"
#include "win32/types.h"

#define KORZEP_RC_OK 0
#define KORZEP_RC_REPLY_TOO_SMALL (-18)
// An engine that ran out of memory or another system resource during the call: the
// negated ERROR_NOT_ENOUGH_MEMORY. Nothing the call was handed has been changed beyond
// what it had written when it ran out.
#define KORZEP_RC_OUT_OF_MEMORY (-8)

// Called once per printer with a record valid during the call only.
typedef uint16_t (*ZEPENUMPROC)(PRTINFO* info);
// The module always passes a null one: the data is complete when the call returns.
typedef void (*ZEPNETINFOPROC)(void* context, uint32_t value);

extern "C" {

// The module passes -1. The low 16 bits of the result are the id; negative: refused.
KORDLLS_API int32_t ZepRegisterApp(int32_t reserved);
KORDLLS_API int32_t ZepUnregisterApp(int16_t id);
KORDLLS_API int32_t ZepEnumPrinters(int16_t id, uint32_t host, ZEPENUMPROC callback);
// adapter81 and port81 are 81-byte buffers; on 0 each holds text of at most 80 bytes.
KORDLLS_API int32_t ZepGetPrinterName(uint16_t hPrinter, uint32_t selector, char* adapter81,
                                      char* port81);
KORDLLS_API int32_t ZepSendBidi(int16_t id, uint16_t hPrinter, uint32_t pass, uint16_t command,
                                void* reply, uint32_t* replyLen, void* request,
                                uint16_t requestLen);
KORDLLS_API int32_t ZepGetNetInfo(uint16_t hPrinter, uint32_t netType, uint16_t infoId, void* buf,
                                  uint16_t* len, ZEPNETINFOPROC callback);
KORDLLS_API int32_t ZepSetNetInfo(uint16_t hPrinter, uint32_t netType, uint16_t infoId, void* data,
                                  uint16_t len);
// alerts lives only during the call; the window receives the selected alerts.
KORDLLS_API int32_t ZepCaptureAlerts(int16_t id, uint16_t hPrinter, ALERTS* alerts, HWND wnd,
                                     uint8_t option);
KORDLLS_API int32_t ZepReleaseAlerts(int16_t id, uint16_t hPrinter, int32_t how);
KORDLLS_API int32_t ZepQueryAlerts(int16_t id, uint16_t value, uint16_t hPrinter, int32_t how,
                                   void* buf, uint16_t* len);
// May shorten portName in place, never lengthen it.
KORDLLS_API int32_t ZepEnumSpecificPort(int16_t id, uint32_t host, char* portName,
                                        ZEPENUMPROC callback);
KORDLLS_API int32_t ZepGetPrtInfo(uint16_t host, PRTINFO* info, int32_t flags);
KORDLLS_API int32_t ZepGetNets(uint32_t* nets);
}
