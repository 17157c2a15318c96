// Descriptors in the absolute form, as a caller builds them: the reader follows the
// owner, group and list pointers and must read no more of each than its own header says
// (a SID's sub-authority count, an ACL's size), accept or refuse, and write back what it
// accepted as a self-relative descriptor that reads the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "win32/errors.h"
#include "win32/security.h"
#include "win32/security/binary_forms.h"

namespace {

// A part of the input of exactly the size its header claims, so that the sanitizer sees
// any read beyond it.
std::vector<BYTE> part(const uint8_t*& data, size_t& size, size_t claimed) {
    std::vector<BYTE> bytes(claimed, 0);
    const size_t taken = std::min(claimed, size);
    std::memcpy(bytes.data(), data, taken);
    data += taken;
    size -= taken;
    return bytes;
}

// The claimed sizes, read from the bytes the part will hold (zero where the input ends).
uint8_t at(const uint8_t* data, size_t size, size_t i) {
    return i < size ? data[i] : 0;
}

size_t sidSize(const uint8_t* data, size_t size) {
    return 8 + 4 * size_t{at(data, size, 1)};
}

size_t aclSize(const uint8_t* data, size_t size) {
    return std::max<size_t>(size_t{at(data, size, 2)} | size_t{at(data, size, 3)} << 8, 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) {
        return 0;
    }
    SECURITY_DESCRIPTOR sd{};
    sd.Revision = data[0];
    sd.Control =
        static_cast<SECURITY_DESCRIPTOR_CONTROL>((data[1] | data[2] << 8) & ~SE_SELF_RELATIVE);
    const uint8_t present = size > 3 ? data[3] : 0;
    data += 4 <= size ? 4 : size;
    size -= std::min<size_t>(4, size);
    std::vector<BYTE> owner, group, sacl, dacl;
    if (present & 1) {
        owner = part(data, size, sidSize(data, size));
        sd.Owner = owner.data();
    }
    if (present & 2) {
        group = part(data, size, sidSize(data, size));
        sd.Group = group.data();
    }
    if (present & 4) {
        sacl = part(data, size, aclSize(data, size));
        sd.Sacl = reinterpret_cast<PACL>(sacl.data());
    }
    if (present & 8) {
        dacl = part(data, size, aclSize(data, size));
        sd.Dacl = reinterpret_cast<PACL>(dacl.data());
    }
    namespace sec = kordlls::security;
    sec::Descriptor parts;
    if (sec::ReadAny(&sd, &parts) != ERROR_SUCCESS) {
        return 0;
    }
    const sec::Bytes written = sec::WriteSelfRelative(parts);
    sec::Descriptor again;
    check(sec::ReadSelfRelative(written.data(), written.size(), &again, nullptr) &&
          again.owner == parts.owner && again.group == parts.group && again.dacl == parts.dacl &&
          again.sacl == parts.sacl);
    IsValidSecurityDescriptor(&sd);
    return 0;
}
