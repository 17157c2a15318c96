// Requests from a module, or from anything that loads the simulated engine: each entry
// point must answer any arguments without writing past the space it was offered, and a
// length it reports is either what it wrote or, with -18, what it would need.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "module/engine/KorZep.h"
#include "module/engine/ZepWire.h"

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    uint8_t byte() { return take(1)[0]; }
    uint16_t word() {
        const uint8_t* b = take(2);
        return static_cast<uint16_t>(b[0] | b[1] << 8);
    }
    // The next n bytes, zero where the input has ended.
    const uint8_t* take(size_t n) {
        static uint8_t zeros[65536];
        if (size < n) {
            size = 0;
            return zeros;
        }
        const uint8_t* at = data;
        data += n;
        size -= n;
        return at;
    }
};

uint16_t countRecord(PRTINFO* info) {
    check(info != nullptr);
    return 0;
}

// A buffer of exactly capacity bytes (never empty, so that its address is real).
std::unique_ptr<uint8_t[]> space(size_t capacity) {
    return std::unique_ptr<uint8_t[]>(new uint8_t[capacity == 0 ? 1 : capacity]);
}

// A length an entry point gives back: what it wrote, or with -18 what it would need.
void checkLength(int32_t result, size_t length, size_t capacity) {
    check(result == KORZEP_RC_REPLY_TOO_SMALL ? length > capacity
                                              : result != 0 || length <= capacity);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int16_t id = static_cast<int16_t>(ZepRegisterApp(-1));
    Input in{data, size};
    for (int step = 0; step < 8 && in.size > 0; ++step) {
        const uint8_t op = in.byte() % 7;
        const uint16_t printer = in.byte() % 8;
        const uint16_t capacity = in.word() % 512;
        const uint16_t infoId = in.byte() & 1 ? zepwire::kNickNameInfo : in.word();
        const uint32_t netType = zepwire::kNetTypes[in.byte() % 3];
        const uint16_t payloadSize = in.byte() % 16;
        // The bytes handed in, in a block of exactly their size.
        const uint8_t* taken = in.take(payloadSize);
        std::vector<uint8_t> payload(taken, taken + payloadSize);
        payload.reserve(1);
        auto out = space(capacity);
        switch (op) {
            case 0: {
                const uint16_t command = payloadSize % 4 != 0 ? zepwire::kBidiCommand : infoId;
                uint32_t length = capacity;
                checkLength(ZepSendBidi(id, printer, 0, command, out.get(), &length, payload.data(),
                                        payloadSize),
                            length, capacity);
                break;
            }
            case 1: {
                uint16_t length = capacity;
                checkLength(ZepGetNetInfo(printer, netType, infoId, out.get(), &length, nullptr),
                            length, capacity);
                break;
            }
            case 2:
                ZepSetNetInfo(printer, netType, infoId, payload.data(), payloadSize);
                break;
            case 3: {
                uint16_t length = capacity;
                checkLength(ZepQueryAlerts(id, infoId, printer, 2, out.get(), &length), length,
                            capacity);
                break;
            }
            case 4: {
                // A zero-ended name in a block of exactly its size; the engine may shorten
                // it in place, never lengthen it.
                std::vector<char> name(payload.begin(), payload.end());
                name.push_back('\0');
                const size_t before = std::strlen(name.data());
                ZepEnumSpecificPort(id, infoId % 4, name.data(), countRecord);
                check(std::strlen(name.data()) <= before);
                break;
            }
            case 5: {
                char adapter[81];
                char port[81];
                if (ZepGetPrinterName(printer, infoId, adapter, port) == 0) {
                    check(std::memchr(adapter, 0, sizeof adapter) != nullptr &&
                          std::memchr(port, 0, sizeof port) != nullptr);
                }
                break;
            }
            default: {
                PRTINFO info;
                ZepGetPrtInfo(printer, &info, 0);
                break;
            }
        }
    }
    return 0;
}
