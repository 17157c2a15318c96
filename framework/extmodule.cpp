#include "framework/extmodule.h"

#include <algorithm>
#include <climits>
#include <mutex>

#include "win32/resource.h"

namespace {

AFX_MODULE_STATE moduleState{};
std::mutex chainLock;

// The framework owns the chain's entries and disposes of those still linked when it is
// unloaded itself.
struct ChainOwner {
    ~ChainOwner() {
        for (;;) {
            CDynLinkLibrary* entry;
            {
                std::lock_guard<std::mutex> guard(chainLock);
                entry = moduleState.m_libraryList;
            }
            if (entry == nullptr) {
                return;
            }
            delete entry;
        }
    }
} chainOwner;

}  // namespace

AFX_MODULE_STATE* AfxGetModuleState() {
    return &moduleState;
}

BOOL AfxInitExtensionModule(AFX_EXTENSION_MODULE& state, HMODULE module) {
    if (state.bInitialized) {
        return TRUE;
    }
    state.bInitialized = TRUE;
    state.hModule = module;
    state.hResource = module;
    std::lock_guard<std::mutex> guard(chainLock);
    state.pFirstSharedClass = moduleState.m_classList;
    moduleState.m_classList = moduleState.m_pClassInit;
    state.pFirstSharedFactory = moduleState.m_factoryList;
    moduleState.m_factoryList = moduleState.m_pFactoryInit;
    return TRUE;
}

CDynLinkLibrary::CDynLinkLibrary(AFX_EXTENSION_MODULE& state, BOOL system)
    : m_hModule(state.hModule),
      m_hResource(state.hResource),
      m_classList(state.pFirstSharedClass),
      m_factoryList(state.pFirstSharedFactory),
      m_bSystem(system),
      m_pNextDLL(nullptr) {
    std::lock_guard<std::mutex> guard(chainLock);
    m_pNextDLL = moduleState.m_libraryList;
    moduleState.m_libraryList = this;
}

CDynLinkLibrary::~CDynLinkLibrary() {
    std::lock_guard<std::mutex> guard(chainLock);
    for (CDynLinkLibrary** link = &moduleState.m_libraryList; *link != nullptr;
         link = &(*link)->m_pNextDLL) {
        if (*link == this) {
            *link = m_pNextDLL;
            break;
        }
    }
}

int AfxGetExtensionModuleCount() {
    std::lock_guard<std::mutex> guard(chainLock);
    int count = 0;
    for (CDynLinkLibrary* entry = moduleState.m_libraryList; entry != nullptr;
         entry = entry->m_pNextDLL) {
        ++count;
    }
    return count;
}

int AfxLoadString(UINT id, LPSTR buffer, UINT maxLength) {
    if (buffer == nullptr || maxLength == 0) {
        return 0;
    }
    buffer[0] = '\0';
    std::lock_guard<std::mutex> guard(chainLock);
    for (CDynLinkLibrary* entry = moduleState.m_libraryList; entry != nullptr;
         entry = entry->m_pNextDLL) {
        int length = LoadStringA(entry->m_hResource, id, buffer,
                                 static_cast<int>(std::min<UINT>(maxLength, INT_MAX)));
        if (length > 0) {
            return length;
        }
    }
    return 0;
}
