// Lets a test program watch the order in which the module's entry functions and its
// global trace object run at load and unload. A program that defines
// KorDllsModuleEntryObserved (and exports it from its executable) is told of each step;
// in any other program the reference stays null and nothing is called.
#pragma once

enum class ModuleEntryEvent : int {
    rawEntry = 1,          // ExtRawDllMain, with its reason
    dllMain = 2,           // DllMain, with its reason
    traceConstructed = 3,  // the global trace object logMsg made (at load)
    traceDestroyed = 4,    // logMsg about to be destroyed (at unload)
};

extern "C" __attribute__((weak, visibility("default"))) void KorDllsModuleEntryObserved(
    int event, int reason, const void* object);

inline void TraceModuleEntry(ModuleEntryEvent event, const void* object, int reason = 0) {
    if (KorDllsModuleEntryObserved != nullptr) {
        KorDllsModuleEntryObserved(static_cast<int>(event), reason, object);
    }
}
