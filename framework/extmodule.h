// Module state and extension modules: how a module of the framework's class library is
// linked into the host, so that look-ups by identifier (string resources) search it.
//
// The process has one module state. Its chain of extension modules is a list of
// CDynLinkLibrary entries, each made for one AFX_EXTENSION_MODULE record; AfxLoadString
// searches the string tables of the chain's modules, newest entry first. The framework
// owns the entries: they are destroyed when the framework itself is unloaded. The chain
// and the state may be used from any thread.
#pragma once

#include "win32/export.h"
#include "win32/types.h"

// A run-time class or class factory registration, as far as the module state keeps them.
struct CRuntimeClass {
    const char* m_lpszClassName;
    CRuntimeClass* m_pNextClass;
};
struct COleObjectFactory {
    COleObjectFactory* m_pNextFactory;
};

class CDynLinkLibrary;

struct AFX_MODULE_STATE {
    CRuntimeClass* m_classList;        // head of the run-time class registrations
    COleObjectFactory* m_factoryList;  // head of the class-factory registrations
    CRuntimeClass* m_pClassInit;       // what the list held when a module began loading
    COleObjectFactory* m_pFactoryInit;
    CDynLinkLibrary* m_libraryList;  // the chain of extension modules, newest first
};

KORDLLS_API AFX_MODULE_STATE* AfxGetModuleState();

// Describes one extension module; the module owns it and it starts all zero.
struct AFX_EXTENSION_MODULE {
    BOOL bInitialized;
    HMODULE hModule;
    HMODULE hResource;
    CRuntimeClass* pFirstSharedClass;
    COleObjectFactory* pFirstSharedFactory;
};

// Fills the record at process attach: the module's classes registered so far become the
// record's own and the state's lists go back to what they held before the module loaded.
// A second call for an initialised record changes nothing. Returns TRUE.
KORDLLS_API BOOL AfxInitExtensionModule(AFX_EXTENSION_MODULE& state, HMODULE module);

// One entry of the chain. Constructing one links it in at the head; the framework owns it
// from then on (destroying it unlinks it).
class KORDLLS_API CDynLinkLibrary {
public:
    CDynLinkLibrary(AFX_EXTENSION_MODULE& state, BOOL system = FALSE);
    virtual ~CDynLinkLibrary();

    CDynLinkLibrary(const CDynLinkLibrary&) = delete;
    CDynLinkLibrary& operator=(const CDynLinkLibrary&) = delete;

    HMODULE m_hModule;
    HMODULE m_hResource;
    CRuntimeClass* m_classList;
    COleObjectFactory* m_factoryList;
    BOOL m_bSystem;
    CDynLinkLibrary* m_pNextDLL;
};

// How many entries the chain holds.
KORDLLS_API int AfxGetExtensionModuleCount();

// Copies the string id of the first module in the chain that holds it into buffer (at
// most maxLength - 1 bytes and a zero byte); returns the bytes copied, 0 when no module
// holds it.
KORDLLS_API int AfxLoadString(UINT id, LPSTR buffer, UINT maxLength);
