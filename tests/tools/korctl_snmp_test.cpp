// korctl over the SNMP engine, run as a user runs it: --engine snmp against snmpsim,
// nickname writes against net-snmp's snmpd read back with snmpget, and traps sent with
// snmptrap arriving in an alert watch. A test skips when its agent is not installed and
// fails when it is and did not start.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "tests/support/case_name.h"
#include "tests/support/child_process.h"
#include "tests/support/korctl_server.h"
#include "tests/support/require_started.h"
#include "tests/support/snmp_agents.h"
#include "tests/support/wait_until.h"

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

// Whether the engine of a run that was to listen for traps could not open its trap port
// (another test's server holds it), as the engine says in its debug output: the run is
// then tried again on another port. debug is the file KORDLLS_DEBUG_OUTPUT names.
bool TrapPortRefused(const std::string& debug) {
    return Slurp(debug).find("the trap port") != std::string::npos;
}

// The targets file of a run that receives traps on trapPort, then printers.
std::string WriteTrapTargets(const TempFolder& folder, uint16_t trapPort,
                             const std::string& printers) {
    return snmptest::WriteTargets(
        folder, "trap-listen = 127.0.0.1:" + std::to_string(trapPort) + "\n" + printers);
}

TEST(KorctlSnmp, PrintersShowsWhatTheAgentsReport) {
    snmptest::SnmpSim sim({"idle", "jam"});
    REQUIRE_STARTED(sim);
    TempFolder folder;
    snmptest::SilentUdpPort silent;
    std::string targets = snmptest::WriteTargets(
        folder, "[printer]\n" + At(sim.port()) + "community = idle\n[printer]\n" + At(sim.port()) +
                    "community = jam\nport = COPY-ROOM\n[printer]\n" + At(silent.port()) +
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
    REQUIRE_STARTED(snmpd);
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
    REQUIRE_STARTED(sim);
    if (!snmptest::OnPath("snmptrap")) {
        GTEST_SKIP() << "net-snmp's snmptrap is not installed (Debian: snmp)";
    }
    TempFolder folder;
    const std::string debug = folder.str() + "/debug";
    const std::string err = folder.str() + "/err";
    setenv("KORDLLS_DEBUG_OUTPUT", debug.c_str(), 1);
    std::unique_ptr<ChildProcess> watch;
    std::string line;
    uint16_t trapPort = 0;
    // The subscription, and with it the trap port, is open once korctl says it watches.
    ASSERT_TRUE(snmptest::StartOnAFreeUdpPort(
        [&](uint16_t port) {
            watch.reset();
            std::ofstream(debug, std::ios::trunc);
            std::string targets = WriteTrapTargets(
                folder, port, "[printer]\n" + At(sim.port()) + "community = idle\n");
            std::string command =
                "exec " +
                Command(targets, "--engine snmp alerts watch LOBBY --count 1 --timeout 20") +
                " 2>" + snmptest::Quote(err);
            watch =
                std::make_unique<ChildProcess>("/bin/sh", std::vector<std::string>{"-c", command});
            return watch->line(&line) && !TrapPortRefused(debug);
        },
        &trapPort))
        << line << Slurp(err) << Slurp(debug);
    unsetenv("KORDLLS_DEBUG_OUTPUT");
    EXPECT_EQ(line, "watching LOBBY for alerts 0xfffff");
    ASSERT_EQ(SendAlertTrap(trapPort), 0);
    std::string rest;
    while (watch->line(&line)) {
        rest += line + "\n";
    }
    int status = watch->wait();
    EXPECT_EQ(WEXITSTATUS(status), 0) << Slurp(err);
    EXPECT_NE(rest.find("handle 1  alert 0x00000002"), std::string::npos) << rest;
}

TEST(KorctlSnmp, ServeShowsTheAgentsAndStreamsTheirTraps) {
    snmptest::SnmpSim sim({"idle", "jam"});
    REQUIRE_STARTED(sim);
    if (!snmptest::OnPath("snmptrap")) {
        GTEST_SKIP() << "net-snmp's snmptrap is not installed (Debian: snmp)";
    }
    TempFolder folder;
    const std::string debug = folder.str() + "/debug";
    setenv("KORDLLS_DEBUG_OUTPUT", debug.c_str(), 1);
    std::string targets;
    std::unique_ptr<KorctlServer> started;
    uint16_t trapPort = 0;
    // The server subscribes, and so opens the trap port, before it says it listens.
    ASSERT_TRUE(snmptest::StartOnAFreeUdpPort(
        [&](uint16_t port) {
            started.reset();
            std::ofstream(debug, std::ios::trunc);
            targets =
                WriteTrapTargets(folder, port,
                                 "[printer]\n" + At(sim.port()) + "community = idle\n[printer]\n" +
                                     At(sim.port()) + "community = jam\nport = COPY-ROOM\n");
            started = std::make_unique<KorctlServer>(std::vector<std::string>{"--engine", "snmp"});
            return started->Started() && !TrapPortRefused(debug);
        },
        &trapPort))
        << started->Err() << Slurp(debug);
    unsetenv("KORDLLS_DEBUG_OUTPUT");
    KorctlServer& server = *started;
    httplib::Client client("127.0.0.1", server.Port());
    client.set_read_timeout(20, 0);
    auto printers = client.Get("/api/v1/printers");
    ASSERT_TRUE(printers);
    EXPECT_EQ(printers->body, Korctl(folder, targets, "--engine snmp printers --json").out);
    auto status = client.Get("/api/v1/printers/COPY-ROOM");
    ASSERT_TRUE(status);
    EXPECT_EQ(json::parse(status->body)["panel"], "PAPER JAM TRAY 1");

    std::string events;
    std::atomic<bool> greeted{false};
    std::thread reader([&] {
        client.Get("/api/v1/events", [&](const char* data, size_t length) {
            events.append(data, length);
            // The stream says it is open before anything else: from then on it hears news.
            greeted = events.find(": connected\n") != std::string::npos;
            return events.find("event: alert") == std::string::npos;
        });
    });
    EXPECT_TRUE(WaitUntil([&] { return greeted.load(); }));
    EXPECT_EQ(SendAlertTrap(trapPort), 0);
    reader.join();
    EXPECT_NE(events.find("\"port_name\":\"LOBBY\",\"message\""), std::string::npos) << events;
    EXPECT_NE(events.find("\"alert\":2}"), std::string::npos) << events;
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Err();
}

}  // namespace
