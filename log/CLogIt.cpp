#include "log/CLogIt.h"

#include "win32/debug.h"

namespace {

void writeFramed(const CString& message) {
    OutputDebugStringA("\nCZEPVLport::LogIt: " + message + "\n");
}

}  // namespace

CLogIt::CLogIt() = default;

CLogIt::CLogIt(CString message) {
    writeFramed(message);
}

CLogIt::~CLogIt() = default;

void CLogIt::log(CString message) {
    writeFramed(message);
}
