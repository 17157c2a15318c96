// CKorZepDll: the engine client, a CDll for the engine library ("KorZep.DLL" unless
// another name is given).
//
// The first client of the process registers the application with the engine
// (ZepRegisterApp(-1), the low 16 bits of the result as the id); later clients only
// count themselves; the last counted client to go unregisters (ZepUnregisterApp(id)).
// A negative id is a refusal: that client is not counted, operations through it pass
// the negative id, and the next client to be constructed registers again. Without a
// ZepRegisterApp entry point the id keeps its value (0 in a fresh process) and the
// client is counted unless that value is negative.
//
// Choices where the contract leaves room:
//   - each client remembers whether it was counted, so that only counted clients uncount
//     and the count always equals the number of living counted clients;
//   - a copy loads the library again by its name and counts itself as a newly
//     constructed client does (registering if no client is counted); assignment
//     changes the library reference but not whether the target is counted;
//   - a forwarding operation whose entry point cannot be found calls nothing and returns
//     KORZEP_RC_NO_ENTRY_POINT (the look-up has written its debug text).
//
// Every forwarding operation looks its entry point up by name at each call and returns
// the engine's result unchanged; the application id goes in front where the engine
// wants it. Clients are constructed and destroyed by one thread at a time: the id and
// the count are process-wide and not locked. The forwarding operations take no lock.
#pragma once

#include <type_traits>

#include "framework/CString.h"
#include "module/CDll.h"
#include "module/engine/KorZep.h"
#include "win32/export.h"
#include "win32/types.h"

// Returned by a forwarding operation whose entry point the engine does not export: the
// negated ERROR_PROC_NOT_FOUND, outside the codes the module gives meaning to.
#define KORZEP_RC_NO_ENTRY_POINT (-127)

class KORDLLS_API CKorZepDll : public CDll {
public:
    CKorZepDll(CString name = "KorZep.DLL");
    // The window is not used.
    CKorZepDll(HWND window, CString name);
    CKorZepDll(const CKorZepDll& other);
    CKorZepDll& operator=(const CKorZepDll& other);
    ~CKorZepDll();

    SHORT GetAppId();

    LONG ZepEnumPrinters(UINT host, ZEPENUMPROC callback);
    LONG ZepGetPrinterName(USHORT hPrinter, UINT selector, char* adapter81, char* port81);
    LONG ZepSendBidi(USHORT hPrinter, UINT pass, USHORT command, void* reply, ULONG* replyLen,
                     void* request, USHORT requestLen);
    // The same for code that holds the reply length in an unsigned long (64 bits here, 32
    // on Windows): the engine sees a ULONG. A length above 0xFFFFFFFF is refused with 87
    // before the engine is called, and nothing is written.
    LONG ZepSendBidi(USHORT hPrinter, UINT pass, USHORT command, void* reply,
                     unsigned long* replyLen, void* request, USHORT requestLen);
    LONG ZepGetNetInfo(USHORT hPrinter, UINT netType, USHORT infoId, void* buf, USHORT* len,
                       ZEPNETINFOPROC callback);
    // The same for a callback that takes its value as an unsigned long, as code written for
    // the original declares it. Only such a function picks this form: NULL, 0 and nullptr
    // still choose the one above. The engine calls a ULONG callback; its calls during the
    // request, on the calling thread (as the engines here make them), reach this one.
    template <typename Callback,
              typename = std::enable_if_t<std::is_same_v<Callback, void (*)(void*, unsigned long)>>>
    LONG ZepGetNetInfo(USHORT hPrinter, UINT netType, USHORT infoId, void* buf, USHORT* len,
                       Callback callback) {
        return ZepGetNetInfoWide(hPrinter, netType, infoId, buf, len, callback);
    }
    LONG ZepSetNetInfo(USHORT hPrinter, UINT netType, USHORT infoId, void* data, USHORT len);
    LONG ZepCaptureAlerts(USHORT hPrinter, ALERTS* alerts, HWND window, UCHAR option);
    LONG ZepReleaseAlerts(USHORT hPrinter, int how);
    LONG ZepQueryAlerts(USHORT value, USHORT hPrinter, int how, void* buf, USHORT* len);
    // Hands the engine the text as a writable buffer of its length and recounts the
    // length up to the first zero byte afterwards: the engine may shorten it in place.
    LONG ZepEnumSpecificPort(UINT host, CString& portName, ZEPENUMPROC callback);
    LONG ZepGetPrtInfo(USHORT host, PRTINFO* info, int flags);
    LONG ZepGetNets(UINT* nets);
    // The engine's words for a code, or (KORZEP_DESCRIBE_REFUSAL) why it refused its
    // configuration, as KorZep.h says; an engine without the entry point gives
    // KORZEP_RC_NO_ENTRY_POINT, and the caller falls back to the shared meanings.
    LONG ZepDescribe(LONG code, char* text, USHORT* length);

private:
    void Register();
    LONG ZepGetNetInfoWide(USHORT hPrinter, UINT netType, USHORT infoId, void* buf, USHORT* len,
                           void (*callback)(void*, unsigned long));

    static SHORT ZepAppId;
    static LONG NumberOfEntries;

    bool m_Counted;
};
