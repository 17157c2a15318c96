#include "registry/keyhandle.h"

#include "win32/registry.h"
#include "registry/CVLKeySecurity.h"

namespace kordlls::registry {

HKEY DuplicateKey(HKEY key) {
    HKEY own = NoKey();
    if (key == NoKey() || RegOpenKeyExA(key, "", 0, KEY_ALL_ACCESS, &own) != ERROR_SUCCESS) {
        return NoKey();
    }
    return own;
}

LONG CreateWithKeySecurity(HKEY root, const char* path, HKEY* key) {
    CVLKeySecurity security;
    HKEY created = NoKey();
    DWORD disposition = 0;
    char emptyClass[] = "";
    const LONG status =
        RegCreateKeyExA(root, path, 0, emptyClass, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        security.GetKeySecurity(), &created, &disposition);
    if (status == ERROR_SUCCESS) {
        if (*key != NoKey()) {
            RegCloseKey(*key);
        }
        *key = created;
    }
    return status;
}

}  // namespace kordlls::registry
