// Engine replies from outside: whatever an engine answers (any result, any reply bytes,
// a length that does not match what it wrote, -18 up to some capacity), the port must
// read no byte outside its buffers and leave the caller's buffer in a stated shape.
//
// Input: byte 0 picks the operation, bytes 1-4 the result (little-endian), bytes 5-6
// the capacity from which the reply fits, bytes 7-8 the reported length (0xFFFF: the
// bytes copied), the rest the reply.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engines/mock/MockZep.h"
#include "fuzz/fuzz_check.h"
#include "module/KorDLLs.h"
#include "port/CZEPVLport.h"
#include "win32/dynlib.h"

namespace {

template <typename Proc>
Proc procOf(HMODULE library, const char* name) {
    return reinterpret_cast<Proc>(reinterpret_cast<void (*)(void)>(GetProcAddress(library, name)));
}

struct Engine {
    HMODULE library = nullptr;
    MockZepResetProc reset = nullptr;
    MockZepScriptProc script = nullptr;
    CZEPVLport* port = nullptr;
};

Engine& engine() {
    static Engine* loaded = [] {
        setenv("KORDLLS_DLL_PATH", KORDLLS_MOCK_ENGINE_DIR, 1);
        auto* e = new Engine;
        e->library = LoadLibraryA("KorZep.DLL");
        check(e->library != nullptr);
        e->reset = procOf<MockZepResetProc>(e->library, "MockZepReset");
        e->script = procOf<MockZepScriptProc>(e->library, "MockZepScript");
        InitKorDLLs();
        PRTINFO record{};
        record.hPrinter = 0x0102;
        record.AdapterType = 4;
        e->port = new CZEPVLport(&record);
        return e;
    }();
    return *loaded;
}

uint32_t read32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 9) {
        return 0;
    }
    Engine& e = engine();
    e.reset();
    const uint16_t length = static_cast<uint16_t>(data[7] | data[8] << 8);
    MockZepAnswer answer{static_cast<int32_t>(read32(data + 1)),
                         data + 9,
                         static_cast<uint32_t>(size - 9),
                         nullptr,
                         0,
                         length == 0xFFFF ? -1 : int64_t{length},
                         static_cast<uint32_t>(data[5] | data[6] << 8)};
    const int entries[] = {MOCKZEP_SEND_BIDI, MOCKZEP_GET_NET_INFO, MOCKZEP_QUERY_ALERTS,
                           MOCKZEP_GET_PRINTER_NAME};
    for (int entry : entries) {
        e.script(entry, &answer);
        e.script(entry, &answer);
        e.script(entry, &answer);
    }
    CZEPVLport& port = *e.port;
    CBuffer buffer;
    switch (data[0] % 8) {
        case 0: {
            LONG result = port.SendBidi(CBuffer(), buffer, 0);
            check(result == 0 || buffer.GetSize() == 1);
            break;
        }
        case 1: {
            LONG result = port.GetPanel(buffer);
            check(result != 0 ? buffer.GetSize() == 0 : true);
            break;
        }
        case 2:
            port.GetCurrentDSA();
            break;
        case 3:
            port.AdapterUAA();
            break;
        case 4: {
            LONG result = port.ZEPGetNetInfo(zepwire::kAdapterInfo, buffer, 0);
            check(result == 0 || buffer.GetSize() == 1);
            break;
        }
        case 5: {
            ULONG result = port.QueryAlerts(1, buffer);
            // Never more than the 4096 bytes offered, whatever length the engine claims.
            check(result == 0 ? buffer.GetSize() ==
                                    std::min<size_t>(length == 0xFFFF ? size - 9 : length, 4096)
                              : buffer.GetSize() == 4096);
            break;
        }
        case 6:
            check(port.PortName(0).GetLength() <= 81 && port.AdapterName(0).GetLength() <= 81);
            break;
        default:
            check(port.AdapterNickName(4).GetLength() <= 81);
            break;
    }
    return 0;
}
