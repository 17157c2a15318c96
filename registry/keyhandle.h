// What CRegistry and CRegKey share about the key handle they hold.
#pragma once

#include "win32/types.h"

namespace kordlls::registry {
// The handle value that means "no key open": all ones.
inline HKEY NoKey() {
    return reinterpret_cast<HKEY>(~uintptr_t{0});
}
// A handle of its own to the key that key stands for, or NoKey() when there is none.
HKEY DuplicateKey(HKEY key);
// Creates or opens path below root with the module's key security; on success *key is
// the new handle and the one it replaces is closed.
LONG CreateWithKeySecurity(HKEY root, const char* path, HKEY* key);
}  // namespace kordlls::registry
