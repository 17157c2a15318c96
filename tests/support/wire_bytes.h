// The bytes of a request the module sends, as a test compares them.
#pragma once

#include <vector>

#include "module/engine/ZepWire.h"

inline std::vector<unsigned char> BytesOf(const zepwire::Request& request) {
    return std::vector<unsigned char>(request.bytes, request.bytes + request.size);
}
