// The module's start-up and shut-down, in the order a Windows run time gives them:
//
//   load:   ExtRawDllMain (attach)  ->  static objects (logMsg)  ->  DllMain (attach)
//   unload: DllMain (detach)        ->  logMsg destroyed         ->  ExtRawDllMain (detach)
//
// The loader runs constructors by priority, so the raw hook runs first and DllMain after
// the module's static objects. Each attach step registers its detach step in the
// module's exit list, which runs last-in first-out at unload or process exit: that
// reverses the order without relying on destructor priorities.
#include <cstdlib>

#include "../log/CLogIt.h"
#include "../resources/strings.h"
#include "../win32/dynlib.h"
#include "../win32/resource.h"
#include "entry.h"

namespace {

HINSTANCE moduleInstance = nullptr;

void processDetachRaw() {
    ExtRawDllMain(moduleInstance, DLL_PROCESS_DETACH, nullptr);
    KorUnregisterStringTable(moduleInstance);
}

void processDetachMain() {
    DllMain(moduleInstance, DLL_PROCESS_DETACH, nullptr);
}

__attribute__((constructor(101))) void processAttachRaw() {
    HMODULE self = nullptr;
    GetModuleHandleExA(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCSTR>(&moduleInstance), &self);
    moduleInstance = self;
    // The image's resources are there before any of its code runs.
    KorRegisterStringTable(moduleInstance, kModuleStrings, kModuleStringCount);
    ExtRawDllMain(moduleInstance, DLL_PROCESS_ATTACH, nullptr);
    std::atexit(processDetachRaw);
}

__attribute__((constructor(300))) void processAttachMain() {
    DllMain(moduleInstance, DLL_PROCESS_ATTACH, nullptr);
    std::atexit(processDetachMain);
}

}  // namespace

// The module's only static object, constructed between the two attach steps.
CLogIt logMsg __attribute__((init_priority(200)));
