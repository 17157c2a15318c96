#include "log/CLogIt.h"

#include "module/entrytrace.h"
#include "win32/debug.h"

namespace {

void writeFramed(const CString& message) {
    OutputDebugStringA("\nCZEPVLport::LogIt: " + message + "\n");
}

}  // namespace

CLogIt::CLogIt() {
    TraceModuleEntry(ModuleEntryEvent::traceConstructed, this);
}

CLogIt::CLogIt(CString message) {
    writeFramed(message);
}

CLogIt::~CLogIt() {
    TraceModuleEntry(ModuleEntryEvent::traceDestroyed, this);
}

void CLogIt::log(CString message) {
    writeFramed(message);
}
