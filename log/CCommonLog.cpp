#include "log/CCommonLog.h"

#include <cstdarg>
#include <new>
#include <string>

#include "log/SharedLog.h"
#include "registry/CRegistry.h"
#include "win32/core/printf_engine.h"
#include "win32/paths.h"
#include "win32/registry.h"
#include "win32/tick.h"
#include "win32/wsprintf.h"

namespace {

using kordlls::log::SharedLog;

const size_t kMaxText = 64 * 1024;

std::shared_ptr<SharedLog> ReadSettings(const char* applicationKey, const char* defaultFileName) {
    const CString path =
        CString("SOFTWARE\\Korvane\\Velmora\\") + CString(applicationKey) + "\\Logging Options";
    CString fileName;
    {
        CRegistry fileValue(path, "Log File", HKEY_LOCAL_MACHINE);
        if (fileValue.get(fileName) != ERROR_SUCCESS) {
            fileName = defaultFileName;
            char windowsDirectory[260] = {};
            UINT length = GetWindowsDirectoryA(windowsDirectory, sizeof windowsDirectory);
            if (!fileName.IsEmpty() && length > 0 && length < sizeof windowsDirectory) {
                fileName.SetAt(0, windowsDirectory[0]);
            }
            fileValue.setCreateExSZ(fileName, REG_EXPAND_SZ);
        }
    }
    ULONG level = 0;
    CRegistry levelValue(path, "Logging Level", HKEY_LOCAL_MACHINE);
    if (levelValue.getCreate(level, 0) != ERROR_SUCCESS) {
        level = 0;
    }
    return std::make_shared<SharedLog>(fileName, level);
}

// The whole line in text: the tick prefix (when asked for), the caller's
// text cut to kMaxText, and the line end. False when memory runs out.
bool FormatLine(std::string& text, bool tickPrefix, int lineEnd, const char* format,
                va_list arguments) {
    try {
        text.reserve(256);
        if (tickPrefix) {
            char prefix[KORDLLS_WSPRINTF_LIMIT];
            text.append(prefix, static_cast<size_t>(wsprintfA(prefix, "[%8ld] ",
                                                              static_cast<LONG>(GetTickCount()))));
        }
        const size_t prefixLength = text.size();
        kordlls::printf::ArgumentList list;
        va_copy(list.list, arguments);
        kordlls::printf::AppendFormatted(text, format, list);
        va_end(list.list);
        if (text.size() - prefixLength > kMaxText) {
            text.resize(prefixLength + kMaxText);
        }
        if (lineEnd != 0) {
            text += "\r\n";
        }
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

CCommonLog::CCommonLog(const char* applicationKey, const char* defaultFileName)
    : log_(ReadSettings(applicationKey, defaultFileName)), tickPrefix_(1) {}

CCommonLog::CCommonLog(const CCommonLog& other) = default;

CCommonLog& CCommonLog::operator=(const CCommonLog& other) = default;

CCommonLog::~CCommonLog() = default;

void CCommonLog::SaveLogClass(CCommonLog* log) {
    if (log != nullptr && log != this) {
        log_ = log->log_;
    }
}

ULONG CCommonLog::GetLoggingLevel() {
    return log_->Level();
}

int CCommonLog::IsLoggingStarted() {
    return log_->IsStarted() ? 1 : 0;
}

int CCommonLog::StartLogging() {
    return log_->Start();
}

void CCommonLog::QueueLogInfo(ULONG kind, int lineEnd, const char* format, ...) {
    if ((kind & log_->Level()) == 0) {
        return;
    }
    // A start that another thread won still lets the line through.
    if (!log_->IsStarted() && log_->Start() == 0 && !log_->IsStarted()) {
        return;
    }
    // A buffer of the call's own: a thread-local one would be gone for lines queued from
    // static destructors.
    std::string text;
    va_list arguments;
    va_start(arguments, format);
    const bool formatted = FormatLine(text, tickPrefix_ != 0, lineEnd, format, arguments);
    va_end(arguments);
    if (!formatted) {
        log_->DropUnformatted();
    } else {
        log_->Queue(text.data(), text.size());
    }
}

int CCommonLog::StopLogging() {
    return log_->Stop();
}

ULONG CCommonLog::GetDroppedLineCount(DWORD* lastError) const {
    return log_->DroppedLines(lastError);
}

CString CCommonLog::GetLogFileName() const {
    return log_->FileName();
}
