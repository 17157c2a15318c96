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

// The result codes every engine shares. An engine gives each only with the meaning
// written here; the codes of its own are listed with the engine.
#define KORZEP_RC_OK 0
// A printer handle of no printer the engine knows.
#define KORZEP_RC_UNKNOWN_PRINTER (-2)
// A bidi command, or a request under it, that the engine does not understand.
#define KORZEP_RC_UNKNOWN_COMMAND (-3)
// The printer does not answer on that network type.
#define KORZEP_RC_NET_UNREACHABLE (-5)
// No information of that id (a network-information block, a description).
#define KORZEP_RC_NO_SUCH_INFO (-6)
// A null pointer where the call needs a buffer, a window that is not one, or a value the
// engine cannot take.
#define KORZEP_RC_BAD_ARGUMENT (-7)
// An engine that ran out of memory or another system resource during the call: the
// negated ERROR_NOT_ENOUGH_MEMORY. Nothing the call was handed has been changed beyond
// what it had written when it ran out.
#define KORZEP_RC_OUT_OF_MEMORY (-8)
// An application id that is not, or no longer, registered.
#define KORZEP_RC_UNKNOWN_APP (-9)
// The engine has no usable configuration (its file was refused): nothing is
// enumerated. ZepDescribe(KORZEP_DESCRIBE_REFUSAL, ...) says why.
#define KORZEP_RC_NO_CONFIGURATION (-11)
// No port of that name.
#define KORZEP_RC_UNKNOWN_PORT (-13)
// Releasing an alert subscription that does not exist.
#define KORZEP_RC_NOT_SUBSCRIBED (-14)
// Every application id is taken.
#define KORZEP_RC_TOO_MANY_APPS (-15)
// A reply did not fit in the space offered; the length says how much it needs.
#define KORZEP_RC_REPLY_TOO_SMALL (-18)
// The printer does not answer.
#define KORZEP_RC_OFF_LINE (-20)
// The shared codes lie from -1 to this one; an engine's own codes lie below it.
#define KORZEP_RC_LOWEST_SHARED (-20)

// The code ZepDescribe takes for the reason of the engine's latest refusal of its
// configuration, the one behind KORZEP_RC_NO_CONFIGURATION.
#define KORZEP_DESCRIBE_REFUSAL 0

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

// Optional: an engine need not export it, and callers that find it missing fall back to
// the meanings above. The engine's own words for a code it returned (for a shared code,
// words more exact than the meaning above, or none), or, for KORZEP_DESCRIBE_REFUSAL, the
// reason it refused its configuration ("FILE:LINE: what is wrong"). The text is UTF-8
// without control bytes (one line that a terminal shows as it is), without a closing zero
// byte: *length goes in as the capacity of text and comes back as the number of bytes
// written. A text that does not fit gives KORZEP_RC_REPLY_TOO_SMALL with the length it
// needs and writes nothing. KORZEP_RC_NO_SUCH_INFO: no words for that code, or no refusal.
// Any thread may call it at once with every other entry point.
KORDLLS_API int32_t ZepDescribe(int32_t code, char* text, uint16_t* length);
}
