// korctl over the SNMP engine, run as a user runs it: --engine snmp against snmpsim,
// nickname writes against net-snmp's snmpd read back with snmpget, and traps sent with
// snmptrap arriving in an alert watch. Each test skips when its agent cannot start.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <httplib.h>

#include "tests/support/case_name.h"
#include "tests/support/korctl_server.h"
#include "tests/support/snmp_agents.h"

namespace {

using nlohmann::json;

// An empty targets leaves KORZEP_SNMP_TARGETS unset.
std::string Command(const std::string& targets, const std::string& arguments) {
    // No KORDLLS_DLL_PATH: --engine must be what finds the engine.
    std::string naming = targets.empty() ? "-u KORZEP_SNMP_TARGETS"
                                         : "KORZEP_SNMP_TARGETS=" + snmptest::Quote(targets);
    return "env -u KORDLLS_DLL_PATH " + naming + " " + snmptest::Quote(KORCTL_PATH) + " " +
           arguments;
}

Outcome Korctl(const TempFolder& folder, const std::string& targets, const std::string& arguments) {
    std::string out = folder.str() + "/out";
    std::string err = folder.str() + "/err";
    std::string command = Command(targets, arguments) + " >" + snmptest::Quote(out) + " 2>" +
                          snmptest::Quote(err) + " </dev/null";
    int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(out), Slurp(err)};
}

std::string At(uint16_t port) {
    return "address = 127.0.0.1:" + std::to_string(port) + "\n";
}

// A printer-MIB alert trap of community idle (a jam, group 6 code 3), by snmptrap.
int SendAlertTrap(uint16_t port) {
    std::string trap = "snmptrap -v 2c -c idle -m '' 127.0.0.1:" + std::to_string(port) +
                       " '' 1.3.6.1.2.1.43.18.2.0.1 1.3.6.1.2.1.43.18.1.1.4.1.5 i 6 "
                       "1.3.6.1.2.1.43.18.1.1.7.1.5 i 3";
    return std::system(trap.c_str());
}

// The agents and the trap sender a trap test needs; empty when all are there, else why
// the test is skipped.
std::string TrapTestMissing(const snmptest::SnmpSim& sim) {
    if (!sim.started()) {
        return sim.why();
    }
    return snmptest::OnPath("snmptrap") ? ""
                                        : "net-snmp's snmptrap is not installed (Debian: snmp)";
}

TEST(KorctlSnmp, PrintersShowsWhatTheAgentsReport) {
    snmptest::SnmpSim sim({"idle", "jam"});
    if (!sim.started()) {
        GTEST_SKIP() << sim.why();
    }
    TempFolder folder;
    std::string targets = snmptest::WriteTargets(
        folder, "[printer]\n" + At(sim.port()) + "community = idle\n[printer]\n" + At(sim.port()) +
                    "community = jam\nport = COPY-ROOM\n[printer]\n" + At(snmptest::FreeUdpPort()) +
                    "timeout = 200\nretries = 0\n");
    Outcome run = Korctl(folder, targets, "--engine snmp printers --json");
    ASSERT_EQ(run.exit, 0) << run.err;
    json printers = json::parse(run.out)["printers"];
    ASSERT_EQ(printers.size(), 3u);
    EXPECT_EQ(printers[0]["lan_address"], "00:00:5a:11:22:33");
    EXPECT_EQ(printers[0]["adapter_name"], "Korvane LX-200 Laser");
    EXPECT_EQ(printers[0]["port_name"], "LOBBY");
    EXPECT_EQ(printers[0]["nickname"], "lobby-lx200");
    EXPECT_EQ(printers[0]["online"], true);
    EXPECT_EQ(printers[0]["dsa"], 0);
    EXPECT_EQ(printers[1]["port_name"], "COPY-ROOM");
    EXPECT_EQ(printers[1]["dsa"], 0x24);
    EXPECT_EQ(printers[2]["online"], false);
    EXPECT_EQ(printers[2]["online_code"], -20);
    EXPECT_TRUE(printers[2]["dsa"].is_null());

    Outcome status = Korctl(folder, targets, "--engine snmp --json status COPY-ROOM");
    ASSERT_EQ(status.exit, 0) << status.err;
    json document = json::parse(status.out);
    EXPECT_EQ(document["panel"], "PAPER JAM TRAY 1");
    EXPECT_EQ(document["uaa"], "00:00:5a:44:55:66");
}

TEST(KorctlSnmp, EngineThatIsNotThereIsAUsageError) {
    TempFolder folder;
    Outcome run = Korctl(folder, "/nonexistent", "--engine " + folder.str() + " printers");
    EXPECT_EQ(run.exit, 2);
    EXPECT_EQ(run.err,
              "korctl: no engine '" + folder.str() + "': no KorZep.DLL in " + folder.str() + "\n");
    Outcome named = Korctl(folder, "/nonexistent", "--engine lpd printers");
    EXPECT_EQ(named.exit, 2);
    EXPECT_NE(named.err.find("--engine takes sim, snmp, or a folder or path of KorZep.DLL"),
              std::string::npos)
        << named.err;
}

// A targets file the engine refuses: korctl says why without --debug, on one line, naming
// the file and the line where there is one. No agent is needed: nothing is asked.
struct RefusedTargetsCase {
    const char* what;
    bool named;        // KORZEP_SNMP_TARGETS names a path in the test's folder
    const char* text;  // written there with mode; null: no file
    mode_t mode;
    const char* line;  // ":N:" after the path, where the fault has a line
    const char* why;
};

class KorctlSnmpRefusedTargets : public ::testing::TestWithParam<RefusedTargetsCase> {};

TEST_P(KorctlSnmpRefusedTargets, GiveTheirReasonWithoutDebug) {
    const RefusedTargetsCase& c = GetParam();
    TempFolder folder;
    const std::string path = folder.str() + "/printers.targets";
    if (c.text != nullptr) {
        std::ofstream(path) << c.text;
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    }
    Outcome run = Korctl(folder, c.named ? path : "", "--engine snmp printers");
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.err.rfind("korctl: enumerating the printers failed: targets file refused "
                            "(engine code -11): ",
                            0),
              0u)
        << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    if (c.named) {
        EXPECT_NE(run.err.find(path + c.line), std::string::npos) << run.err;
    }
    EXPECT_NE(run.err.find(c.why), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Files, KorctlSnmpRefusedTargets,
    ::testing::Values(
        RefusedTargetsCase{"variable_unset", false, nullptr, 0, "", "KORZEP_SNMP_TARGETS"},
        RefusedTargetsCase{"missing_file", true, nullptr, 0, "", "No such file or directory"},
        RefusedTargetsCase{"open_to_others", true, "[printer]\naddress = 127.0.0.1\n", 0644, "",
                           "mode 0644"},
        RefusedTargetsCase{"unknown_key", true,
                           "[printer]\naddress = 127.0.0.1\ncomunity = office\n", 0600,
                           ":3:", "unknown key 'comunity'"}),
    CaseName<RefusedTargetsCase>);

TEST(KorctlSnmp, NetinfoSetWritesSysNameThatSnmpgetReadsBack) {
    snmptest::Snmpd snmpd;
    if (!snmpd.started()) {
        GTEST_SKIP() << snmpd.why();
    }
    TempFolder folder;
    std::string targets = snmptest::WriteTargets(
        folder, "[printer]\n" + At(snmpd.port()) +
                    "community = public\nwrite-community = private\nport = AGENT\n");
    Outcome set = Korctl(folder, targets, "--engine snmp netinfo set AGENT 5 --text front-desk");
    ASSERT_EQ(set.exit, 0) << set.err;
    EXPECT_EQ(snmptest::SnmpGet(snmpd.port(), "public", "1.3.6.1.2.1.1.5.0"), "front-desk");
    Outcome get = Korctl(folder, targets, "--engine snmp --json netinfo get AGENT 5");
    ASSERT_EQ(get.exit, 0) << get.err;
    EXPECT_EQ(json::parse(get.out)["text"], "front-desk");
}

TEST(KorctlSnmp, TrapArrivesAsAnAlertInTheWatch) {
    snmptest::SnmpSim sim({"idle"});
    std::string missing = TrapTestMissing(sim);
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    TempFolder folder;
    uint16_t trapPort = snmptest::FreeUdpPort();
    std::string targets =
        snmptest::WriteTargets(folder, "trap-listen = 127.0.0.1:" + std::to_string(trapPort) +
                                           "\n[printer]\n" + At(sim.port()) + "community = idle\n");
    std::string command =
        Command(targets, "--engine snmp alerts watch LOBBY --count 1 --timeout 20") + " 2>" +
        snmptest::Quote(folder.str() + "/err");
    FILE* watch = popen(command.c_str(), "r");
    ASSERT_NE(watch, nullptr);
    char line[256];
    // The subscription, and with it the trap port, is open once korctl says it watches.
    ASSERT_NE(fgets(line, sizeof line, watch), nullptr) << Slurp(folder.str() + "/err");
    EXPECT_EQ(std::string(line), "watching LOBBY for alerts 0xfffff\n");
    ASSERT_EQ(SendAlertTrap(trapPort), 0);
    std::string rest;
    while (fgets(line, sizeof line, watch) != nullptr) {
        rest += line;
    }
    int status = pclose(watch);
    EXPECT_EQ(WEXITSTATUS(status), 0) << Slurp(folder.str() + "/err");
    EXPECT_NE(rest.find("handle 1  alert 0x00000002"), std::string::npos) << rest;
}

TEST(KorctlSnmp, ServeShowsTheAgentsAndStreamsTheirTraps) {
    snmptest::SnmpSim sim({"idle", "jam"});
    std::string missing = TrapTestMissing(sim);
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    TempFolder folder;
    uint16_t trapPort = snmptest::FreeUdpPort();
    std::string targets = snmptest::WriteTargets(
        folder, "trap-listen = 127.0.0.1:" + std::to_string(trapPort) + "\n[printer]\n" +
                    At(sim.port()) + "community = idle\n[printer]\n" + At(sim.port()) +
                    "community = jam\nport = COPY-ROOM\n");
    setenv("KORZEP_SNMP_TARGETS", targets.c_str(), 1);
    KorctlServer server({"--engine", "snmp"});
    ASSERT_TRUE(server.Started()) << server.Err();
    httplib::Client client("127.0.0.1", server.Port());
    client.set_read_timeout(20, 0);
    auto printers = client.Get("/api/v1/printers");
    ASSERT_TRUE(printers);
    EXPECT_EQ(printers->body, Korctl(folder, targets, "--engine snmp printers --json").out);
    auto status = client.Get("/api/v1/printers/COPY-ROOM");
    ASSERT_TRUE(status);
    EXPECT_EQ(json::parse(status->body)["panel"], "PAPER JAM TRAY 1");

    std::string events;
    std::thread reader([&] {
        client.Get("/api/v1/events", [&](const char* data, size_t length) {
            events.append(data, length);
            return events.find("event: alert") == std::string::npos;
        });
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(SendAlertTrap(trapPort), 0);
    reader.join();
    EXPECT_NE(events.find("\"port_name\":\"LOBBY\",\"message\""), std::string::npos) << events;
    EXPECT_NE(events.find("\"alert\":2}"), std::string::npos) << events;
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Err();
}

}  // namespace
