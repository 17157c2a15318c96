// The simulated fleet engine under calls from several threads at once.
#include <gtest/gtest.h>

#include <kordlls/kordlls.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/sim_engine.h"
#include "tests/support/wire_bytes.h"

namespace {

const char* const kFleet = R"([printer]
port = SHARED_1
lan = 00:00:5A:00:00:01
panel = ONE
alerts = 0x1
alert-interval = 1
[printer]
port = SHARED_2
lan = 00:00:5A:00:00:02
panel = TWO TWO
alerts = 0x2
alert-interval = 1
)";

TEST(SimEngineConcurrency, ParallelQueriesWritesAndSubscriptionsStayConsistent) {
    SimEngine engine(kFleet);
    CKorZepDll client;
    const int kThreads = 8;
    const int kRounds = 300;
    std::atomic<int> faults{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            USHORT handle = static_cast<USHORT>(1 + t % 2);
            const std::string panel = handle == 1 ? "ONE" : "TWO TWO";
            // Each thread owns one information id, so every read must see its last write.
            USHORT infoId = static_cast<USHORT>(0x100 + t);
            HWND window =
                CreateWindowExA(0, "w", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
            for (int round = 0; round < kRounds; ++round) {
                std::vector<unsigned char> request = BytesOf(zepwire::kPanel);
                unsigned char reply[32];
                ULONG length = sizeof reply;
                if (client.ZepSendBidi(handle, 0, zepwire::kBidiCommand, reply, &length,
                                       request.data(), static_cast<USHORT>(request.size())) != 0 ||
                    std::string(reinterpret_cast<char*>(reply) + 1, length - 1) != panel) {
                    ++faults;
                }
                unsigned char value[4];
                std::memcpy(value, &round, sizeof value);
                if (client.ZepSetNetInfo(handle, 2, infoId, value, sizeof value) != 0) {
                    ++faults;
                }
                unsigned char back[8];
                USHORT backLength = sizeof back;
                if (client.ZepGetNetInfo(handle, 2, infoId, back, &backLength, nullptr) != 0 ||
                    backLength != 4 || std::memcmp(back, value, 4) != 0) {
                    ++faults;
                }
                ALERTS selection{zepwire::kAlwaysSelected};
                if (round % 50 == 0 &&
                    client.ZepCaptureAlerts(handle, &selection, window, 0) != 0) {
                    ++faults;
                }
                if (round % 50 == 49) {
                    client.ZepReleaseAlerts(handle, 1);
                }
            }
            MSG message;
            while (PeekMessageA(&message, window, 0, 0, PM_REMOVE)) {
                if (message.message != SIMZEP_WM_ALERT || message.lParam != handle) {
                    ++faults;
                }
            }
            DestroyWindow(window);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(faults.load(), 0);
}

}  // namespace
