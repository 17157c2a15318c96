// The scripting side of the mock engine, a KorZep.DLL for tests. A test loads the mock
// with LoadLibraryA, as the module does, and reaches these functions with
// GetProcAddress: the module and the test then share one copy of the mock's state.
//
// Scripting. Each entry point has a queue of answers, one per call, and a default used
// once the queue is empty (initially: result 0, nothing written). An answer says:
//   result        what the call returns;
//   reply         bytes written for the caller: the reply buffer (ZepSendBidi,
//                 ZepGetNetInfo, ZepQueryAlerts, ZepDescribe, at most the capacity offered), the
//                 adapter name (ZepGetPrinterName, with extra the port name, each cut to the
//                 81-byte buffer and zero-terminated when shorter), PRTINFO records handed one by
//                 one to the callback (ZepEnumPrinters, ZepEnumSpecificPort), the record
//                 (ZepGetPrtInfo), the 32-bit value (ZepGetNets);
//   extra         ZepEnumSpecificPort: bytes written over the port name, at most its length
//                 and zero;
//   writtenLength the length reported back; -1 reports the number of bytes copied
//                 on success and leaves the length alone on failure;
//   fitsFrom      while the capacity offered is below it, the call returns -18 and the
//                 answer stays queued (0: any capacity fits).
// A missing entry point is not scripted at run time (an exported symbol cannot be
// withdrawn): the mock-bare build of the same library exports no entry point at all, and
// the mock-undescribed build every one but the optional ZepDescribe.
//
// Recording. Every call is recorded in order with its arguments (integers as their
// values, pointers as their addresses), the capacity offered and a copy of the bytes
// it was handed: the request (ZepSendBidi), the data (ZepSetNetInfo), the ALERTS record
// (ZepCaptureAlerts), the port name with its zero byte (ZepEnumSpecificPort).
//
// All functions are safe to call from several threads.
#pragma once

#include <cstdint>

enum MockZepEntry {
    MOCKZEP_REGISTER_APP,
    MOCKZEP_UNREGISTER_APP,
    MOCKZEP_ENUM_PRINTERS,
    MOCKZEP_GET_PRINTER_NAME,
    MOCKZEP_SEND_BIDI,
    MOCKZEP_GET_NET_INFO,
    MOCKZEP_SET_NET_INFO,
    MOCKZEP_CAPTURE_ALERTS,
    MOCKZEP_RELEASE_ALERTS,
    MOCKZEP_QUERY_ALERTS,
    MOCKZEP_ENUM_SPECIFIC_PORT,
    MOCKZEP_GET_PRT_INFO,
    MOCKZEP_GET_NETS,
    MOCKZEP_DESCRIBE,
    MOCKZEP_ENTRY_COUNT
};

struct MockZepAnswer {
    int32_t result;
    const void* reply;
    uint32_t replyLength;
    const void* extra;
    uint32_t extraLength;
    int64_t writtenLength;
    uint32_t fitsFrom;
};

struct MockZepCall {
    int entry;
    int argumentCount;
    int64_t arguments[8];
    uint32_t capacity;
    const unsigned char* bytes;  // valid until MockZepReset
    uint32_t bytesLength;
};

extern "C" {
typedef void (*MockZepResetProc)(void);
typedef void (*MockZepScriptProc)(int entry, const MockZepAnswer* answer);
typedef void (*MockZepSetDefaultProc)(int entry, const MockZepAnswer* answer);
typedef void (*MockZepSetRecordingProc)(int on);
typedef int (*MockZepCallCountProc)(void);
typedef int (*MockZepGetCallProc)(int index, MockZepCall* call);
}
// Exported as MockZepReset, MockZepScript, MockZepSetDefault, MockZepSetRecording
// (calls are still counted while off), MockZepCallCount and MockZepGetCall (0 for an
// index not recorded).
