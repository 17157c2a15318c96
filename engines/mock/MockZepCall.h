// Inside the mock: one call of an entry point, recorded when it is made, and the answer
// the script gives it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "engines/mock/MockZep.h"

namespace mockzep {

using Bytes = std::vector<unsigned char>;

struct Answer {
    int32_t result = 0;
    Bytes reply;
    Bytes extra;
    int64_t writtenLength = -1;
    uint32_t fitsFrom = 0;
};

class Call {
public:
    // Records the call: its arguments, the capacity offered and a copy of the bytes.
    Call(MockZepEntry entry, std::initializer_list<int64_t> arguments, uint32_t capacity = 0,
         const void* bytes = nullptr, uint32_t bytesLength = 0);

    // The answer for this call, valid while the call lives. An answer that waits for a
    // larger capacity stays queued and this call gets -18 instead.
    const Answer& answer();

private:
    MockZepEntry entry_;
    uint32_t capacity_;
    std::shared_ptr<const Answer> answer_;
};

}  // namespace mockzep
