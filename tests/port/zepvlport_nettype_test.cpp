// The network type of a spooler port, over spooler registries of a few shapes and over the
// queues of a CUPS server the test starts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "port/CZEPVLport.h"
#include "tests/support/case_name.h"
#include "tests/support/cups_server.h"
#include "tests/support/require_started.h"
#include "tests/support/spooler_registry.h"
#include "tests/support/temp_folder.h"

namespace {

struct SpoolerPort {
    const char* monitor;
    const char* port;
    const char* description;  // null: none of its own, the monitor's name stands in
};

struct Case {
    const char* what;
    std::vector<SpoolerPort> ports;
    const char* asked;
    UINT expected;
};

class NetTypeFromPortNameTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { setenv("CUPS_SERVER", (folder_.path() / "no-cupsd.sock").c_str(), 1); }
    TempFolder folder_;
};

TEST_P(NetTypeFromPortNameTest, GivesTheTypeOfTheDescription) {
    for (const SpoolerPort& port : GetParam().ports) {
        AddSpoolerPort(port.monitor, port.port, port.description);
    }
    CString name(GetParam().asked);
    EXPECT_EQ(CZEPVLport::NetTypeFromPortName(name), GetParam().expected);
}

const Case kCases[] = {
    {"standard tcp ip port by its monitor",
     {{"Standard TCP/IP Port", "IP_10.1.1.7", nullptr}},
     "IP_10.1.1.7",
     2},
    {"own description with tcp ip", {{"Korvane", "K1", "Korvane TCP/IP Port"}}, "K1", 2},
    {"description starting with tcp ip", {{"Korvane", "K1", "TCP/IP Port"}}, "K1", 0x20},
    {"ipx", {{"Novell", "NW1", "Novell IPX Port"}}, "NW1", 4},
    {"both markers", {{"Korvane", "K1", "Korvane TCP/IP and IPX Port"}}, "K1", 4},
    {"markers without blanks", {{"Korvane", "K1", "Korvane TCP/IP/IPX Port"}}, "K1", 0x20},
    {"name in another case", {{"Standard TCP/IP Port", "IP_1", nullptr}}, "ip_1", 0x20},
    {"local port", {{"Local Port", "LPT1:", "Local Port"}}, "LPT1:", 0x20},
    {"name not listed", {{"Standard TCP/IP Port", "IP_1", nullptr}}, "IP_2", 0x20},
    {"no ports", {}, "IP_1", 0x20},
    // Monitors are listed by name: Alpha's port comes first, Beta's decides.
    {"last matching port decides",
     {{"Beta", "P", "Standard TCP/IP Port"}, {"Alpha", "P", "Novell IPX Port"}},
     "P",
     2},
    {"a later port without markers keeps the type",
     {{"Alpha", "P", "Standard TCP/IP Port"}, {"Beta", "P", "Local Port"}},
     "P",
     2},
    {"other ports do not count",
     {{"Standard TCP/IP Port", "IP_1", nullptr}, {"Novell", "NW1", "Novell IPX Port"}},
     "IP_1",
     2},
};

INSTANTIATE_TEST_SUITE_P(Registries, NetTypeFromPortNameTest, ::testing::ValuesIn(kCases),
                         CaseName<Case>);

TEST(NetTypeFromCupsTest, NetworkQueuesAreTcpIp) {
    CupsServer cups({"socket", "usb"});
    REQUIRE_STARTED(cups);
    ASSERT_TRUE(cups.AddQueue("office", "socket://printer:9100"));
    ASSERT_TRUE(cups.AddQueue("desk", "usb://Korvane/Velmora"));
    setenv("CUPS_SERVER", cups.socket().c_str(), 1);
    CString office("office");
    CString desk("desk");
    CString other("Office");
    EXPECT_EQ(CZEPVLport::NetTypeFromPortName(office), 2u);
    EXPECT_EQ(CZEPVLport::NetTypeFromPortName(desk), 0x20u);
    EXPECT_EQ(CZEPVLport::NetTypeFromPortName(other), 0x20u);
}

}  // namespace
