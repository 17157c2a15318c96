// The SNMP engine called from many threads at once, as korctl's pool of workers calls it,
// while the engine's poller reads an alert table: every answer stays the right one.
#include <gtest/gtest.h>

#include <kordlls/kordlls.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/engine_entries.h"
#include "tests/support/require_started.h"
#include "tests/support/snmp_agents.h"

namespace {

TEST(SnmpEngineConcurrency, ThreadsAskingTheSameAndOtherPrintersGetTheirOwnAnswers) {
    snmptest::SnmpSim sim({"idle", "jam"});
    REQUIRE_STARTED(sim);
    setenv("KORDLLS_DLL_PATH", KORDLLS_SNMP_ENGINE_DIR, 1);
    TempFolder folder;
    std::string at = "address = 127.0.0.1:" + std::to_string(sim.port()) + "\n";
    snmptest::WriteTargets(folder, "[printer]\n" + at + "community = idle\nidentity-cache = 0\n" +
                                       "[printer]\n" + at +
                                       "community = jam\npoll-interval = 100\n");
    CKorZepDll client;
    EnumeratedRecords().clear();
    ASSERT_EQ(client.ZepEnumPrinters(0, CollectRecord), 0);
    std::vector<PRTINFO> records = EnumeratedRecords();
    ASSERT_EQ(records.size(), 2u);

    CZEPVLport watched(&records[1]);
    HWND window =
        CreateWindowExA(0, "alerts", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_EQ(watched.RegisterForVLSAlerts(window, 0, 0, 0), 0u);

    const int kThreads = 8;
    const int kRounds = 20;
    std::atomic<int> wrong{0};
    // Ports are made and destroyed on this thread only (the engine clients' count is not
    // locked); each thread then uses its own two.
    std::vector<std::unique_ptr<CZEPVLport>> ports;
    for (int t = 0; t < kThreads; ++t) {
        ports.push_back(std::make_unique<CZEPVLport>(&records[0]));
        ports.push_back(std::make_unique<CZEPVLport>(&records[1]));
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                bool isJam = (round + t) % 2 != 0;
                CZEPVLport& port = *ports[static_cast<size_t>(2 * t + (isJam ? 1 : 0))];
                if (port.IsOnLine() != 0) {
                    ++wrong;
                }
                if (port.GetCurrentDSA() != (isJam ? 0x24u : 0u)) {
                    ++wrong;
                }
                if (std::string(port.PortName(0)) != (isJam ? "COPYROOM" : "LOBBY")) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(watched.DeRegisterForDSA(), 0u);
    DestroyWindow(window);
}

}  // namespace
