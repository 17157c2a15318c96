// The module's start-up and shut-down, in the order a Windows run time gives them:
//
//   load:   ExtRawDllMain (attach)  ->  static objects (logMsg)  ->  DllMain (attach)
//   unload: DllMain (detach)        ->  logMsg destroyed         ->  ExtRawDllMain (detach)
//
// The loader runs constructors by priority, so the raw hook runs first and DllMain after
// the module's static objects. Each attach step registers its detach step in the
// module's exit list, which runs last-in first-out at unload or process exit: that
// reverses the order without relying on destructor priorities. The exit list is the C++
// run time's, the one that holds the static objects' destructors, entered with this
// module's handle so that unloading the module runs it (a plain atexit may be kept until
// the process ends).

#include "log/CLogIt.h"
#include "module/entry.h"
#include "module/entrytrace.h"
#include "resources/strings.h"
#include "win32/core/library_search.h"
#include "win32/dynlib.h"
#include "win32/resource.h"

extern "C" {
extern void* __dso_handle;
int __cxa_atexit(void (*function)(void*), void* argument, void* module);
}

namespace {

HINSTANCE moduleInstance = nullptr;

void processDetachRaw(void*) {
    ExtRawDllMain(moduleInstance, DLL_PROCESS_DETACH, nullptr);
    KorUnregisterStringTable(moduleInstance);
    KorSetSearchModule(nullptr);
}

void processDetachMain(void*) {
    DllMain(moduleInstance, DLL_PROCESS_DETACH, nullptr);
}

__attribute__((constructor(101))) void processAttachRaw() {
    HMODULE self = nullptr;
    GetModuleHandleExA(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCSTR>(&moduleInstance), &self);
    moduleInstance = self;
    // Engines are searched beside the module before its own code first loads one.
    KorSetSearchModule(moduleInstance);
    // The image's resources are there before any of its code runs.
    KorRegisterStringTable(moduleInstance, kModuleStrings, kModuleStringCount);
    ExtRawDllMain(moduleInstance, DLL_PROCESS_ATTACH, nullptr);
    __cxa_atexit(processDetachRaw, nullptr, &__dso_handle);
}

__attribute__((constructor(300))) void processAttachMain() {
    DllMain(moduleInstance, DLL_PROCESS_ATTACH, nullptr);
    __cxa_atexit(processDetachMain, nullptr, &__dso_handle);
}

}  // namespace

// The module's only static object, constructed between the two attach steps.
CLogIt logMsg __attribute__((init_priority(200)));

namespace {

// Tells an observing test when logMsg has been made and when it is about to go: made
// right after it and, through the exit list, destroyed right before it.
struct TraceObjectWatch {
    TraceObjectWatch() { TraceModuleEntry(ModuleEntryEvent::traceConstructed, &logMsg); }
    ~TraceObjectWatch() { TraceModuleEntry(ModuleEntryEvent::traceDestroyed, &logMsg); }
};
TraceObjectWatch traceObjectWatch __attribute__((init_priority(201)));

}  // namespace
