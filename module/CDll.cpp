#include "module/CDll.h"

#include "win32/debug.h"

namespace {

HMODULE load(const CString& name) {
    HMODULE library = LoadLibraryA(name);
    if (library == nullptr) {
        OutputDebugStringA("CDll failed to load " + name);
    }
    return library;
}

}  // namespace

CDll::CDll(const char* name) : m_Name(name) {
    m_hLibrary = load(m_Name);
}

CDll::CDll(const CDll& other) : m_Name(other.m_Name) {
    m_hLibrary = load(m_Name);
}

CDll& CDll::operator=(const CDll& other) {
    if (this != &other) {
        HMODULE previous = m_hLibrary;
        m_Name = other.m_Name;
        m_hLibrary = load(m_Name);
        if (previous != nullptr) {
            FreeLibrary(previous);
        }
    }
    return *this;
}

CDll::~CDll() {
    if (m_hLibrary != nullptr) {
        FreeLibrary(m_hLibrary);
    }
}

int CDll::Loaded() {
    return m_hLibrary != nullptr ? 1 : 0;
}

FARPROC CDll::GetProcAddress(const char* entry) {
    FARPROC address = m_hLibrary != nullptr ? ::GetProcAddress(m_hLibrary, entry) : nullptr;
    if (address == nullptr) {
        OutputDebugStringA(CString("CDll failed to get address of") + entry + " in " + m_Name);
    }
    return address;
}
