// How an engine hands a reply back through an entry point that takes a capacity: never
// more than the space offered, and when it does not fit, KORZEP_RC_REPLY_TOO_SMALL with
// the length it needs and nothing written.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "module/engine/KorZep.h"

template <typename Length>
int32_t ZepDeliver(const void* bytes, size_t size, void* buffer, Length* length) {
    if (size > *length) {
        *length = static_cast<Length>(size);
        return KORZEP_RC_REPLY_TOO_SMALL;
    }
    if (size != 0) {
        std::memcpy(buffer, bytes, size);
    }
    *length = static_cast<Length>(size);
    return 0;
}

// A name for one of ZepGetPrinterName's 81-byte buffers: at most 80 bytes, zero-ended.
inline void ZepCopyName(const std::string& name, char* buffer81) {
    const size_t length = std::min<size_t>(name.size(), 80);
    std::memcpy(buffer81, name.data(), length);
    buffer81[length] = '\0';
}
