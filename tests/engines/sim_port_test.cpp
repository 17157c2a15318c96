// The module's printer port against the simulated fleet: the paths a real engine takes
// the port down.
#include <gtest/gtest.h>

#include <kordlls/kordlls.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/sim_engine.h"

namespace {

std::string FleetWithPanelOf(size_t length) {
    return "[printer]\nport = BIG\npanel = " + std::string(length, 'P') +
           "\n[printer]\nport = IPX_ONLY\nlan = 00:00:5A:00:00:02\nnets = 4\nnickname = ipx-nick\n"
           "uaa = 02:04:06:08:0A:0C\n";
}

CZEPVLport PortOf(CKorZepDll& client, const char* name) {
    CString port = name;
    EnumeratedRecords().clear();
    EXPECT_EQ(client.ZepEnumSpecificPort(0, port, CollectRecord), 0);
    EXPECT_EQ(EnumeratedRecords().size(), 1u);
    return CZEPVLport(EnumeratedRecords().empty() ? nullptr : &EnumeratedRecords()[0]);
}

TEST(SimPort, PanelLargerThanManyReplyBuffersArrivesWhole) {
    std::string fleet = FleetWithPanelOf(5000);
    SimEngine engine(fleet.c_str());
    CKorZepDll client;
    CZEPVLport port = PortOf(client, "BIG");
    CBuffer panel;
    ASSERT_EQ(port.GetPanel(panel), 0);
    ASSERT_EQ(panel.GetSize(), 5000u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(static_cast<unsigned char*>(panel)), 5000),
              std::string(5000, 'P'));
    CBuffer attributed;
    ASSERT_EQ(port.GetPanelAndAttributes(attributed), 0);
    EXPECT_EQ(attributed.GetSize(), 10000u);
}

TEST(SimPort, PanelBeyondTheLastTryFailsAsTooSmall) {
    std::string fleet = FleetWithPanelOf(102400 + 1024);
    SimEngine engine(fleet.c_str());
    CKorZepDll client;
    CZEPVLport port = PortOf(client, "BIG");
    CBuffer panel;
    EXPECT_EQ(port.GetPanel(panel), KORZEP_RC_REPLY_TOO_SMALL);
    EXPECT_EQ(panel.GetSize(), 0u);
}

TEST(SimPort, NetworkTypeTrialFindsThePrinterOnIpx) {
    std::string fleet = FleetWithPanelOf(1);
    SimEngine engine(fleet.c_str());
    CKorZepDll client;
    CZEPVLport port = PortOf(client, "IPX_ONLY");
    const unsigned char uaa[6] = {0x02, 0x04, 0x06, 0x08, 0x0A, 0x0C};
    EXPECT_EQ(std::memcmp(port.AdapterUAA(), uaa, 6), 0);
    EXPECT_EQ(port.MostRecentlyUsedNetType(), 4u);
    EXPECT_EQ(port.AdapterNickName(0x20), "");
    EXPECT_EQ(port.AdapterNickName(4), "ipx-nick");

    const char nickname[] = "written";
    CBuffer block(reinterpret_cast<const unsigned char*>(nickname), sizeof nickname);
    ASSERT_EQ(port.ZEPSetNetInfo(5, block, 0), 0);
    EXPECT_EQ(port.MostRecentlyUsedNetType(), 4u);
    EXPECT_EQ(port.AdapterNickName(4), "written");
}

TEST(SimPort, SubscribedWindowReceivesTheSelectedAlertWords) {
    SimEngine engine(
        "[printer]\nport = ALERTS\nalerts = 0x1 0x800 0x20000 0x400\nalert-interval = 5\n");
    CKorZepDll client;
    CZEPVLport port = PortOf(client, "ALERTS");
    HWND window =
        CreateWindowExA(0, "alerts", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    // Selection 0x20 selects bit 17; bit 11 (0x800) stays unselected.
    ASSERT_EQ(port.RegisterForVLSAlerts(window, 0, 0x20, 0), 0u);
    std::vector<LPARAM> words;
    MSG message;
    while (words.size() < 3 && GetMessageA(&message, window, 0, 0) > 0) {
        EXPECT_EQ(message.wParam, port.PrinterHandle());
        words.push_back(message.lParam);
    }
    EXPECT_EQ(words, (std::vector<LPARAM>{0x1, 0x20000, 0x400}));
    EXPECT_EQ(port.DeRegisterForDSA(), 0u);
    EXPECT_EQ(static_cast<LONG>(port.DeRegisterForDSA()), KORZEP_RC_NOT_SUBSCRIBED);
    DestroyWindow(window);
}

TEST(SimPort, OfflinePrinterIsNotSubscribed) {
    SimEngine engine("[printer]\nport = DOWN\noffline = -20\nrefuse = dsa -40\n");
    CKorZepDll client;
    CZEPVLport port = PortOf(client, "DOWN");
    EXPECT_EQ(port.IsOnLine(), -20);
    EXPECT_EQ(static_cast<LONG>(port.RegisterForVLSAlerts(HWND_MESSAGE, 0, 0, 0)), -20);
    EXPECT_EQ(port.GetCurrentDSA(), ZEPVL_DSA_FAILURE);
}

}  // namespace
