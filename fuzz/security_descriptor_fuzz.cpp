// Descriptors handed in by callers (RegSetKeySecurity): the reader must accept or refuse
// any bytes without reading outside them, and what it accepts must write back into a
// descriptor it reads again to the same parts.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "win32/security/access_check.h"
#include "win32/security/binary_forms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace sec = kordlls::security;
    sec::Descriptor parts;
    size_t reach = 0;
    if (!sec::ReadSelfRelative(data, size, &parts, &reach)) {
        return 0;
    }
    check(reach <= size);
    const sec::Bytes written = sec::WriteSelfRelative(parts);
    sec::Descriptor again;
    check(sec::ReadSelfRelative(written.data(), written.size(), &again, nullptr) &&
          again.owner == parts.owner && again.group == parts.group && again.dacl == parts.dacl &&
          again.sacl == parts.sacl && again.daclPresent == parts.daclPresent);
    sec::Identity who;
    who.user = parts.owner;
    ACCESS_MASK granted = 0;
    sec::CheckAccess(parts, who, MAXIMUM_ALLOWED, &granted);
    return 0;
}
