// The SNMP engine through the module's port, against real agents on 127.0.0.1: snmpsim
// serving the recordings of tests/data/snmp, and net-snmp's snmpd for writes. A test skips
// when its agent is not installed and fails when it is and did not start.
#include <gtest/gtest.h>

#include <kordlls/kordlls.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "engines/snmp/SnmpZep.h"
#include "tests/support/debug_capture.h"
#include "tests/support/engine_entries.h"
#include "tests/support/require_started.h"
#include "tests/support/snmp_agents.h"
#include "tests/support/wait_until.h"

namespace {

using snmptest::SnmpSim;

std::string Printer(const std::string& body) {
    return "[printer]\n" + body;
}

std::string At(uint16_t port) {
    return "address = 127.0.0.1:" + std::to_string(port) + "\n";
}

class SnmpEngine : public ::testing::Test {
protected:
    void SetUp() override { setenv("KORDLLS_DLL_PATH", KORDLLS_SNMP_ENGINE_DIR, 1); }

    // An address where no agent answers, asked briefly.
    std::string Unreachable() const {
        return Printer(At(silent_.port()) + "timeout = 200\nretries = 0\n");
    }

    std::vector<PRTINFO> Enumerate(CKorZepDll& client, UINT host = 0) {
        EnumeratedRecords().clear();
        EXPECT_EQ(client.ZepEnumPrinters(host, CollectRecord), 0);
        return EnumeratedRecords();
    }

    TempFolder folder_;
    snmptest::SilentUdpPort silent_;
};

std::string Text(const CBuffer& buffer) {
    return std::string(reinterpret_cast<const char*>(static_cast<unsigned char*>(buffer)),
                       buffer.GetSize());
}

std::string Lan(const PRTINFO& record) {
    return std::string(reinterpret_cast<const char*>(record.LanAddress), 6);
}

TEST_F(SnmpEngine, EnumeratesEveryTargetWithWhatItsAgentSays) {
    SnmpSim sim({"idle", "jam", "panel"});
    REQUIRE_STARTED(sim);
    snmptest::WriteTargets(
        folder_,
        Printer(At(sim.port()) + "community = idle\n") +
            Printer(At(sim.port()) + "version = 1\ncommunity = jam\nport = COPY-ROOM\n"
                                     "adapter-type = 4\nport-type = 3\nhost = 2\n") +
            Printer(At(sim.port()) + "version = 3\nuser = tester\nauth-passphrase = authpass123\n"
                                     "priv-passphrase = privpass123\ncontext = panel\n") +
            Unreachable() +
            // A v1 agent refuses a GET for an object it lacks: the rest is asked again.
            Printer(At(sim.port()) + "version = 1\ncommunity = panel\n"));
    CKorZepDll client;
    std::vector<PRTINFO> records = Enumerate(client);
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(Lan(records[0]), std::string("\x00\x00\x5a\x11\x22\x33", 6))
        << "the first interface with six bytes, past the empty loopback address";
    EXPECT_EQ(Lan(records[1]), std::string("\x00\x00\x5a\x44\x55\x66", 6));
    EXPECT_EQ(Lan(records[2]), std::string("\x00\x00\x5a\x77\x88\x99", 6));
    EXPECT_EQ(Lan(records[3]), std::string(6, '\0')) << "listed, with no address";
    EXPECT_EQ(Lan(records[4]), Lan(records[2])) << "the same agent over v1";
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].hPrinter, i + 1);
        EXPECT_EQ(records[i].PortFlags, PRTINFO_BIDI | PRTINFO_NPA);
        EXPECT_EQ(records[i].NetworkType, 2u);
    }
    EXPECT_EQ(records[0].AdapterType, 0x20);
    EXPECT_EQ(records[1].AdapterType, 4);
    EXPECT_EQ(records[1].PortType, 3);

    struct Names {
        const char* adapter;
        const char* port;
    };
    const Names expected[] = {{"Korvane LX-200 Laser", "LOBBY"},
                              {"Korvane MX-40", "COPY-ROOM"},
                              {"Korvane LX-300 network printer", "finance-lx300"},
                              {"", ""},
                              {"Korvane LX-300 network printer", "finance-lx300"}};
    for (size_t i = 0; i < records.size(); ++i) {
        CZEPVLport port(&records[i]);
        EXPECT_EQ(std::string(port.AdapterName(0)), expected[i].adapter) << i;
        EXPECT_EQ(std::string(port.PortName(0)), expected[i].port) << i;
    }
    CZEPVLport jam(&records[1]);
    EXPECT_EQ(jam.PortNumber(), 3);

    std::vector<PRTINFO> second = Enumerate(client, 2);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].hPrinter, 2);

    CString name = "copy-room";
    EnumeratedRecords().clear();
    ASSERT_EQ(client.ZepEnumSpecificPort(0, name, CollectRecord), 0);
    ASSERT_EQ(EnumeratedRecords().size(), 1u);
    EXPECT_EQ(EnumeratedRecords()[0].hPrinter, 2);
    CString unknown = "NOWHERE";
    EXPECT_EQ(client.ZepEnumSpecificPort(0, unknown, CollectRecord), KORZEP_RC_UNKNOWN_PORT);
}

TEST_F(SnmpEngine, IPv6AgentIsAskedAtItsBracketedAddress) {
    SnmpSim sim({"jam"}, {}, true);
    REQUIRE_STARTED(sim);
    snmptest::WriteTargets(
        folder_, Printer("address = [::1]:" + std::to_string(sim.port()) + "\ncommunity = jam\n"));
    CKorZepDll client;
    std::vector<PRTINFO> records = Enumerate(client);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(Lan(records[0]), std::string("\x00\x00\x5a\x44\x55\x66", 6));
    CZEPVLport port(&records[0]);
    EXPECT_EQ(port.IsOnLine(), 0);
    EXPECT_EQ(port.GetCurrentDSA(), 0x24u);
}

TEST_F(SnmpEngine, StatusPanelAndDsaFromTheAgents) {
    SnmpSim sim({"idle", "jam", "panel", "down"});
    REQUIRE_STARTED(sim);
    snmptest::WriteTargets(
        folder_, Printer(At(sim.port()) + "community = idle\n") +
                     Printer(At(sim.port()) + "version = 1\ncommunity = jam\n") +
                     Printer(At(sim.port()) + "version = 3\nuser = tester\n"
                                              "auth-passphrase = authpass123\n"
                                              "priv-passphrase = privpass123\ncontext = panel\n") +
                     Printer(At(sim.port()) + "community = down\n") + Unreachable());
    CKorZepDll client;
    std::vector<PRTINFO> records = Enumerate(client);
    ASSERT_EQ(records.size(), 5u);
    struct Expected {
        LONG online;
        ULONG dsa;
        LONG panelResult;
        std::string panel;
    };
    const Expected expected[] = {
        {0, 0, 0, "READY"},
        {0, 0x000024, 0, "PAPER JAM TRAY 1"},
        {0, 0, 0, "PRINTING\nTRAY 2?LETTER"},
        {KORZEP_RC_OFF_LINE, 0x010040, 0, ""},
        {KORZEP_RC_OFF_LINE, ZEPVL_DSA_FAILURE, KORZEP_RC_OFF_LINE, ""},
    };
    for (size_t i = 0; i < records.size(); ++i) {
        CZEPVLport port(&records[i]);
        EXPECT_EQ(port.IsOnLine(), expected[i].online) << i;
        EXPECT_EQ(port.GetCurrentDSA(), expected[i].dsa) << i;
        CBuffer panel;
        EXPECT_EQ(port.GetPanel(panel), expected[i].panelResult) << i;
        EXPECT_EQ(Text(panel), expected[i].panel) << i;
    }
    CZEPVLport two(&records[2]);
    CBuffer attributed;
    ASSERT_EQ(two.GetPanelAndAttributes(attributed), 0);
    std::string pairs;
    for (char c : std::string("PRINTING\nTRAY 2?LETTER")) {
        pairs += c;
        pairs += '\0';
    }
    EXPECT_EQ(Text(attributed), pairs);
}

// net-snmp keeps one USM user per agent and user name in a process, so the wrong
// passphrase is tried in a process that never used the right one. net-snmp drops the
// agent's wrongDigests report and the request times out: the printer is off line, and
// no reply is taken from a response that did not authenticate.
TEST_F(SnmpEngine, WrongV3PassphraseGetsNoAnswer) {
    SnmpSim sim({"panel"});
    REQUIRE_STARTED(sim);
    snmptest::WriteTargets(
        folder_, Printer(At(sim.port()) + "version = 3\nuser = tester\n"
                                          "auth-passphrase = wrongpass123\n"
                                          "priv-passphrase = privpass123\ncontext = panel\n"
                                          "timeout = 300\nretries = 0\n"));
    CKorZepDll client;
    std::vector<PRTINFO> records = Enumerate(client);
    ASSERT_EQ(records.size(), 1u);
    CZEPVLport port(&records[0]);
    EXPECT_EQ(port.IsOnLine(), KORZEP_RC_OFF_LINE);
    CBuffer panel;
    EXPECT_EQ(port.GetPanel(panel), KORZEP_RC_OFF_LINE);
    EXPECT_EQ(std::string(port.PortName(0)), "");
}

TEST_F(SnmpEngine, SlowAgentIsOffLineAfterItsTimeOutAndAnswersALongerOne) {
    SnmpSim slow({"slow"});
    REQUIRE_STARTED(slow);
    snmptest::WriteTargets(
        folder_, Printer(At(slow.port()) + "community = slow\ntimeout = 300\nretries = 0\n") +
                     Printer(At(slow.port()) + "community = slow\ntimeout = 5000\n"));
    CKorZepDll client;
    std::vector<PRTINFO> records = Enumerate(client);
    ASSERT_EQ(records.size(), 2u);
    CZEPVLport impatient(&records[0]);
    EXPECT_EQ(impatient.IsOnLine(), KORZEP_RC_OFF_LINE);
    // The agent answers nothing else while it is busy with the request given up on.
    ASSERT_TRUE(WaitUntil(
        [&] { return !snmptest::SnmpGet(slow.port(), "slow", "1.3.6.1.2.1.1.1.0").empty(); }));
    CZEPVLport patient(&records[1]);
    EXPECT_EQ(patient.IsOnLine(), 0);
}

TEST_F(SnmpEngine, RepliesNeverExceedTheCapacityAndUnknownRequestsAreRefused) {
    SnmpSim sim({"panel"});
    REQUIRE_STARTED(sim);
    snmptest::WriteTargets(folder_, Printer(At(sim.port()) + "community = panel\n"));
    HMODULE engine = LoadLibraryA("KorZep.DLL");
    ASSERT_NE(engine, nullptr);
    auto registerApp = Entry<int32_t (*)(int32_t)>(engine, "ZepRegisterApp");
    auto sendBidi = Entry<int32_t (*)(int16_t, uint16_t, uint32_t, uint16_t, void*, uint32_t*,
                                      void*, uint16_t)>(engine, "ZepSendBidi");
    auto getNetInfo =
        Entry<int32_t (*)(uint16_t, uint32_t, uint16_t, void*, uint16_t*, ZEPNETINFOPROC)>(
            engine, "ZepGetNetInfo");
    int16_t id = static_cast<int16_t>(registerApp(-1));
    unsigned char panelRequest[] = {0xE0, 0xE1, 0x04};
    std::vector<unsigned char> reply(64, 0xEE);
    uint32_t length = 10;
    EXPECT_EQ(sendBidi(id, 1, 0, 0x93, reply.data(), &length, panelRequest, 3),
              KORZEP_RC_REPLY_TOO_SMALL);
    EXPECT_EQ(length, 1u + 22u) << "the length the reply needs";
    EXPECT_EQ(reply[0], 0xEE) << "nothing written";
    length = 23;
    EXPECT_EQ(sendBidi(id, 1, 0, 0x93, reply.data(), &length, panelRequest, 3), 0);
    EXPECT_EQ(length, 23u);
    EXPECT_EQ(reply[23], 0xEE);

    length = 64;
    EXPECT_EQ(sendBidi(id, 1, 0, 0x94, reply.data(), &length, panelRequest, 3),
              SNMPZEP_RC_UNKNOWN_COMMAND);
    unsigned char other[] = {0xE0, 0xE1, 0x05};
    EXPECT_EQ(sendBidi(id, 1, 0, 0x93, reply.data(), &length, other, 3),
              SNMPZEP_RC_UNKNOWN_COMMAND);
    EXPECT_EQ(sendBidi(id, 9, 0, 0x93, reply.data(), &length, panelRequest, 3),
              KORZEP_RC_UNKNOWN_PRINTER);

    uint16_t small = 4;
    EXPECT_EQ(getNetInfo(1, 0x20, 5, reply.data(), &small, nullptr), KORZEP_RC_REPLY_TOO_SMALL);
    EXPECT_EQ(small, sizeof "finance-lx300");
    uint16_t any = 64;
    EXPECT_EQ(getNetInfo(1, 0x20, 0x42, reply.data(), &any, nullptr), KORZEP_RC_NO_SUCH_INFO);
    FreeLibrary(engine);
}

TEST_F(SnmpEngine, AdapterBlocksFromTheAgent) {
    SnmpSim sim({"jam"});
    REQUIRE_STARTED(sim);
    snmptest::WriteTargets(folder_, Printer(At(sim.port()) + "community = jam\n"));
    CKorZepDll client;
    std::vector<PRTINFO> records = Enumerate(client);
    ASSERT_EQ(records.size(), 1u);
    CZEPVLport port(&records[0]);
    EXPECT_EQ(std::memcmp(port.AdapterUAA(), "\x00\x00\x5a\x44\x55\x66", 6), 0);
    EXPECT_EQ(port.MostRecentlyUsedNetType(), 0x20u);
    EXPECT_EQ(std::string(port.AdapterNickName(0x20)), "copy-room-mx40");
    EXPECT_EQ(std::string(port.AdapterNickName(4)), "copy-room-mx40");

    const char nickname[] = "renamed";
    CBuffer block(reinterpret_cast<const unsigned char*>(nickname), sizeof nickname);
    EXPECT_EQ(port.ZEPSetNetInfo(5, block, 2), SNMPZEP_RC_READ_ONLY)
        << "no write community in the targets";
    CBuffer adapter(reinterpret_cast<const unsigned char*>(nickname), sizeof nickname);
    EXPECT_EQ(port.ZEPSetNetInfo(0x81, adapter, 2), SNMPZEP_RC_NOT_WRITABLE);
}

TEST_F(SnmpEngine, NewAlertRowsArePostedOnceEachWhilePolling) {
    SnmpSim sim({"jam"});
    REQUIRE_STARTED(sim);
    snmptest::WriteTargets(folder_,
                           Printer(At(sim.port()) + "community = jam\npoll-interval = 100\n"));
    CKorZepDll client;
    std::vector<PRTINFO> records = Enumerate(client);
    ASSERT_EQ(records.size(), 1u);
    CZEPVLport port(&records[0]);
    HWND window =
        CreateWindowExA(0, "alerts", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_EQ(port.RegisterForVLSAlerts(window, 0, 0, 0), 0u);
    std::vector<MSG> received;
    auto receive = [&] {
        MSG message;
        while (PeekMessageA(&message, window, 0, 0, PM_REMOVE)) {
            received.push_back(message);
        }
    };
    ASSERT_TRUE(WaitUntil([&] {
        receive();
        return received.size() >= 2;
    }));
    // Ten polls are due in the second after the first two alerts: none repeats them.
    EXPECT_FALSE(WaitUntil(
        [&] {
            receive();
            return received.size() > 2;
        },
        std::chrono::seconds(1)));
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].message, static_cast<UINT>(SNMPZEP_WM_ALERT));
    EXPECT_EQ(received[0].wParam, 1u);
    EXPECT_EQ(received[0].lParam, 0x004) << "row 1: jam";
    EXPECT_EQ(received[1].lParam, 0x020) << "row 2: toner almost empty";
    EXPECT_EQ(port.DeRegisterForDSA(), 0u);
    EXPECT_EQ(static_cast<LONG>(port.DeRegisterForDSA()), KORZEP_RC_NOT_SUBSCRIBED);

    CBuffer alerts;
    ASSERT_EQ(port.QueryAlerts(0, alerts), 0u);
    ASSERT_EQ(alerts.GetSize(), 8u);
    const unsigned char words[] = {0x04, 0, 0, 0, 0x20, 0, 0, 0};
    EXPECT_EQ(std::memcmp(static_cast<unsigned char*>(alerts), words, 8), 0);
    DestroyWindow(window);
}

TEST_F(SnmpEngine, RefusedTargetsFileIsReportedAndNothingIsEnumerated) {
    std::string path = snmptest::WriteTargets(folder_, "[printer]\naddress = a\nshade = blue\n");
    DebugCapture debug;
    CKorZepDll client;
    EnumeratedRecords().clear();
    EXPECT_EQ(client.ZepEnumPrinters(0, CollectRecord), KORZEP_RC_NO_CONFIGURATION);
    EXPECT_TRUE(EnumeratedRecords().empty());
    EXPECT_NE(debug.joined().find("KorZep: targets refused: " + path + ":3: unknown key 'shade'\n"),
              std::string::npos)
        << debug.joined();
    char text[256];
    USHORT length = sizeof text;
    ASSERT_EQ(client.ZepDescribe(KORZEP_DESCRIBE_REFUSAL, text, &length), 0);
    EXPECT_EQ(std::string(text, length), path + ":3: unknown key 'shade'");
}

TEST_F(SnmpEngine, DescribesItsOwnCodesAndLeavesSharedOnesToTheirMeaning) {
    snmptest::WriteTargets(folder_, Printer("address = 127.0.0.1\n"));
    CKorZepDll client;
    auto words = [&](LONG code) {
        char text[256];
        USHORT length = sizeof text;
        LONG result = client.ZepDescribe(code, text, &length);
        return result == 0 ? std::string(text, length) : "result " + std::to_string(result);
    };
    EXPECT_EQ(words(SNMPZEP_RC_READ_ONLY), "no write community for this printer");
    EXPECT_EQ(words(SNMPZEP_RC_AGENT_ERROR - 17), "the agent answered notWritable");
    EXPECT_EQ(words(SNMPZEP_RC_AGENT_ERROR - 1), "the agent answered tooBig");
    EXPECT_EQ(words(SNMPZEP_RC_AGENT_ERROR - 19), "result -6") << "no error-status 19";
    EXPECT_EQ(words(KORZEP_RC_NO_CONFIGURATION), "targets file refused");
    EXPECT_EQ(words(KORZEP_RC_OFF_LINE), "result -6");
    EXPECT_EQ(words(KORZEP_DESCRIBE_REFUSAL), "result -6") << "the file was accepted";
}

TEST_F(SnmpEngine, NicknameWriteIsASetOfSysNameAndARefusedOneGivesTheAgentsError) {
    snmptest::Snmpd snmpd;
    REQUIRE_STARTED(snmpd);
    snmptest::WriteTargets(
        folder_, Printer(At(snmpd.port()) + "community = public\nwrite-community = private\n") +
                     Printer(At(snmpd.port()) + "community = public\nwrite-community = public\n"));
    CKorZepDll client;
    std::vector<PRTINFO> records = Enumerate(client);
    ASSERT_EQ(records.size(), 2u);
    CZEPVLport writer(&records[0]);
    const char nickname[] = "renamed-by-test";
    CBuffer block(reinterpret_cast<const unsigned char*>(nickname), sizeof nickname);
    ASSERT_EQ(writer.ZEPSetNetInfo(5, block, 0), 0);
    EXPECT_EQ(writer.MostRecentlyUsedNetType(), 0x20u);
    EXPECT_EQ(snmptest::SnmpGet(snmpd.port(), "public", "1.3.6.1.2.1.1.5.0"), "renamed-by-test");
    EXPECT_EQ(std::string(writer.AdapterNickName(0x20)), "renamed-by-test");

    CZEPVLport readOnly(&records[1]);
    const char other[] = "not-written";
    CBuffer refused(reinterpret_cast<const unsigned char*>(other), sizeof other);
    LONG result = readOnly.ZEPSetNetInfo(5, refused, 2);
    EXPECT_LE(result, SNMPZEP_RC_AGENT_ERROR - 1) << "an agent's error-status";
    EXPECT_GE(result, SNMPZEP_RC_AGENT_ERROR - 18);
    EXPECT_EQ(snmptest::SnmpGet(snmpd.port(), "public", "1.3.6.1.2.1.1.5.0"), "renamed-by-test");

    const char control[] = "bad\x01name";
    CBuffer unsafe(reinterpret_cast<const unsigned char*>(control), sizeof control);
    EXPECT_EQ(writer.ZEPSetNetInfo(5, unsafe, 2), KORZEP_RC_BAD_ARGUMENT);
}

}  // namespace
