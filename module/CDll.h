// CDll: one dynamically loaded library, held for the object's lifetime.
//
// The constructor loads the library by name (LoadLibraryA's search rule); on failure it
// writes "CDll failed to load " and the name to the debug output, with no line end, and
// the object lives on with a null handle. Each object owns the one library reference
// its load took and gives it back when destroyed.
//
// Copies: a copy loads the library again by the stored name, so that it owns a reference
// of its own (and writes the load text again if that load fails). Assignment takes a
// reference to the other's library before giving back its own, so assigning between two
// holders of one library never unloads it in between.
//
// One thread at a time uses an object.
#pragma once

#include "framework/CString.h"
#include "win32/dynlib.h"
#include "win32/export.h"

class KORDLLS_API CDll {
public:
    // Not explicit, as the original declares it: hosts write "CDll dll = name;".
    CDll(const char* name);
    CDll(const CDll& other);
    CDll& operator=(const CDll& other);
    ~CDll();

    // 1 if the library was loaded, else 0.
    int Loaded();
    // The entry point, or null. Null also without asking the platform when the library
    // is not loaded. A null result writes "CDll failed to get address of" + entry +
    // " in " + the library name to the debug output, with no line end.
    FARPROC GetProcAddress(const char* entry);

private:
    HMODULE m_hLibrary;
    CString m_Name;
};
