// The mock's engine entry points: each records its call and answers as scripted.
#include <algorithm>
#include <cstring>

#include "engines/kit/GuardedEntries.h"
#include "engines/mock/MockZepCall.h"
#include "module/engine/KorZep.h"

using mockzep::Address;
using mockzep::Answer;
using mockzep::AnswerInto;
using mockzep::Bytes;
using mockzep::Call;

namespace {

void enumerate(const Answer& answer, ZEPENUMPROC callback) {
    for (size_t at = 0; callback != nullptr && at + sizeof(PRTINFO) <= answer.reply.size();
         at += sizeof(PRTINFO)) {
        PRTINFO record;
        std::memcpy(&record, answer.reply.data() + at, sizeof record);
        callback(&record);
    }
}

// As scripted, up to the buffer's 81 bytes: a name of 81 bytes or more fills the
// buffer with no zero byte, as an engine that breaks its contract would.
void copyName(const Bytes& name, char* buffer81) {
    if (buffer81 == nullptr) {
        return;
    }
    size_t length = std::min<size_t>(name.size(), 81);
    if (length > 0) {
        std::memcpy(buffer81, name.data(), length);
    }
    if (length < 81) {
        buffer81[length] = '\0';
    }
}

}  // namespace

namespace unguarded {

int32_t ZepRegisterApp(int32_t reserved) {
    return Call(MOCKZEP_REGISTER_APP, {reserved}).answer().result;
}

int32_t ZepUnregisterApp(int16_t id) {
    return Call(MOCKZEP_UNREGISTER_APP, {id}).answer().result;
}

int32_t ZepEnumPrinters(int16_t id, uint32_t host, ZEPENUMPROC callback) {
    Call call(MOCKZEP_ENUM_PRINTERS, {id, host, Address(reinterpret_cast<void*>(callback))});
    const Answer& answer = call.answer();
    enumerate(answer, callback);
    return answer.result;
}

int32_t ZepGetPrinterName(uint16_t hPrinter, uint32_t selector, char* adapter81, char* port81) {
    Call call(MOCKZEP_GET_PRINTER_NAME, {hPrinter, selector, Address(adapter81), Address(port81)});
    const Answer& answer = call.answer();
    copyName(answer.reply, adapter81);
    copyName(answer.extra, port81);
    return answer.result;
}

int32_t ZepSendBidi(int16_t id, uint16_t hPrinter, uint32_t pass, uint16_t command, void* reply,
                    uint32_t* replyLen, void* request, uint16_t requestLen) {
    uint32_t capacity = replyLen != nullptr ? *replyLen : 0;
    Call call(MOCKZEP_SEND_BIDI,
              {id, hPrinter, pass, command, Address(reply), Address(replyLen), Address(request),
               requestLen},
              capacity, request, request != nullptr ? requestLen : 0);
    return AnswerInto(call.answer(), reply, replyLen, capacity);
}

int32_t ZepGetNetInfo(uint16_t hPrinter, uint32_t netType, uint16_t infoId, void* buf,
                      uint16_t* len, ZEPNETINFOPROC callback) {
    uint16_t capacity = len != nullptr ? *len : 0;
    Call call(MOCKZEP_GET_NET_INFO,
              {hPrinter, netType, infoId, Address(buf), Address(len),
               Address(reinterpret_cast<void*>(callback))},
              capacity);
    return AnswerInto(call.answer(), buf, len, capacity);
}

int32_t ZepSetNetInfo(uint16_t hPrinter, uint32_t netType, uint16_t infoId, void* data,
                      uint16_t len) {
    return Call(MOCKZEP_SET_NET_INFO, {hPrinter, netType, infoId, Address(data), len}, 0, data,
                data != nullptr ? len : 0)
        .answer()
        .result;
}

int32_t ZepCaptureAlerts(int16_t id, uint16_t hPrinter, ALERTS* alerts, HWND wnd, uint8_t option) {
    return Call(MOCKZEP_CAPTURE_ALERTS, {id, hPrinter, Address(alerts), Address(wnd), option}, 0,
                alerts, alerts != nullptr ? sizeof *alerts : 0)
        .answer()
        .result;
}

int32_t ZepReleaseAlerts(int16_t id, uint16_t hPrinter, int32_t how) {
    return Call(MOCKZEP_RELEASE_ALERTS, {id, hPrinter, how}).answer().result;
}

int32_t ZepQueryAlerts(int16_t id, uint16_t value, uint16_t hPrinter, int32_t how, void* buf,
                       uint16_t* len) {
    uint16_t capacity = len != nullptr ? *len : 0;
    Call call(MOCKZEP_QUERY_ALERTS, {id, value, hPrinter, how, Address(buf), Address(len)},
              capacity);
    return AnswerInto(call.answer(), buf, len, capacity);
}

int32_t ZepEnumSpecificPort(int16_t id, uint32_t host, char* portName, ZEPENUMPROC callback) {
    uint32_t nameBytes = portName != nullptr ? static_cast<uint32_t>(std::strlen(portName)) + 1 : 0;
    Call call(MOCKZEP_ENUM_SPECIFIC_PORT,
              {id, host, Address(portName), Address(reinterpret_cast<void*>(callback))}, 0,
              portName, nameBytes);
    const Answer& answer = call.answer();
    if (portName != nullptr && !answer.extra.empty()) {
        std::memcpy(portName, answer.extra.data(),
                    std::min<size_t>(answer.extra.size(), nameBytes));
    }
    enumerate(answer, callback);
    return answer.result;
}

int32_t ZepGetPrtInfo(uint16_t host, PRTINFO* info, int32_t flags) {
    Call call(MOCKZEP_GET_PRT_INFO, {host, Address(info), flags});
    const Answer& answer = call.answer();
    if (info != nullptr && !answer.reply.empty()) {
        std::memcpy(info, answer.reply.data(), std::min(answer.reply.size(), sizeof *info));
    }
    return answer.result;
}

int32_t ZepGetNets(uint32_t* nets) {
    Call call(MOCKZEP_GET_NETS, {Address(nets)});
    const Answer& answer = call.answer();
    if (nets != nullptr && !answer.reply.empty()) {
        std::memcpy(nets, answer.reply.data(), std::min(answer.reply.size(), sizeof *nets));
    }
    return answer.result;
}

}  // namespace unguarded
