#include "module/KorDLLs.h"

#include "framework/memory.h"
#include "module/entry.h"
#include "module/entrytrace.h"

AFX_EXTENSION_MODULE KorDLLsDLL = {};

BOOL ExtRawDllMain(HINSTANCE, DWORD reason, LPVOID) {
    TraceModuleEntry(ModuleEntryEvent::rawEntry, nullptr, static_cast<int>(reason));
    if (reason == DLL_PROCESS_ATTACH) {
        // Whatever this module's static objects register lands in lists of its own.
        AFX_MODULE_STATE* state = AfxGetModuleState();
        state->m_pClassInit = state->m_classList;
        state->m_pFactoryInit = state->m_factoryList;
        state->m_classList = nullptr;
        state->m_factoryList = nullptr;
    }
    return TRUE;
}

BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    TraceModuleEntry(ModuleEntryEvent::dllMain, nullptr, static_cast<int>(reason));
    if (reason == DLL_PROCESS_ATTACH) {
        AfxInitExtensionModule(KorDLLsDLL, instance);
    }
    return TRUE;
}

extern "C" int InitKorDLLs(void) {
    // The framework keeps and owns the entry; the module keeps no pointer to it.
    new (afxNoThrow) CDynLinkLibrary(KorDLLsDLL, FALSE);
    return TRUE;
}
