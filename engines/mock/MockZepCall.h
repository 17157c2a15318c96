// Inside the mock: one call of an entry point, recorded when it is made, and the answer
// the script gives it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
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

// A pointer argument as the record keeps it.
inline int64_t Address(const void* pointer) {
    return static_cast<int64_t>(reinterpret_cast<intptr_t>(pointer));
}

// Copies the reply into a buffer of capacity bytes and reports the written length.
template <typename Length>
int32_t AnswerInto(const Answer& answer, void* buffer, Length* length, uint32_t capacity) {
    size_t copied = std::min<size_t>(answer.reply.size(), capacity);
    if (buffer != nullptr && copied > 0) {
        std::memcpy(buffer, answer.reply.data(), copied);
    }
    // A failed call leaves the length alone unless the script says what to write.
    if (length != nullptr && (answer.result == 0 || answer.writtenLength >= 0)) {
        *length = static_cast<Length>(answer.writtenLength >= 0 ? answer.writtenLength
                                                                : static_cast<int64_t>(copied));
    }
    return answer.result;
}

}  // namespace mockzep
