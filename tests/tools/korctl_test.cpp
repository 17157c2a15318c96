// korctl end to end: the built program, run as a user runs it, against the simulated
// fleet engine (the built-in fleet and the fleet files under tests/data).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/support/json_schema.h"
#include "tests/support/korctl_runner.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"

namespace {

using nlohmann::json;

// fleet: a file under tests/data, or empty for the built-in fleet.
Outcome Korctl(const std::vector<std::string>& arguments, const std::string& fleet = "",
               const std::string& enginePath = KORDLLS_SIM_ENGINE_DIR) {
    return RunKorctl(arguments, {"KORDLLS_DLL_PATH=" + enginePath, "KORZEP_FLEET=" + fleet});
}

const std::string kSmall = KORDLLS_TEST_DATA "/fleet_small.txt";
const std::string kExample = KORDLLS_EXAMPLES "/office.fleet";
const std::string kBad = KORDLLS_TEST_DATA "/fleet_bad.txt";

// The output as one JSON document that starts with its schema and matches doc/json.md.
json Parse(const Outcome& outcome, const std::string& command = "") {
    EXPECT_EQ(outcome.out.rfind("{\n  \"schema\": 1,", 0), 0u) << outcome.out;
    json document = json::parse(outcome.out, nullptr, false);
    EXPECT_FALSE(document.is_discarded()) << outcome.out;
    if (!command.empty()) {
        ExpectDocumented(document, command);
    }
    return document;
}

struct BuiltInPrinter {
    const char* port;
    const char* lan;
    int adapterType;
    int portNumber;
    const char* family;
    int handle;
    const char* nickname;
    bool online;
    json dsa;
};

TEST(Korctl, PrintersJsonListsTheBuiltInFleetFieldByField) {
    Outcome outcome = Korctl({"printers", "--json"});
    ASSERT_EQ(outcome.exit, 0) << outcome.err;
    json printers = Parse(outcome, "korctl printers")["printers"];
    const BuiltInPrinter expected[] = {
        {"KOR_OSTRA_1", "00:00:5a:10:00:01", 1, 0, "Ostra", 1, "front-desk", true, 0x000102},
        {"KOR_VOREL_2", "00:00:5a:10:00:02", 2, 1, "Vorel", 2, "finance", true, 0x000310},
        {"KOR_VOREL_4", "00:00:5a:10:00:03", 4, 3, "Vorel", 3, "warehouse", true, 0x001000},
        {"KOR_TESSEL_8", "00:00:5a:10:00:04", 8, 0, "Tessel", 4, "lab-ring", true, 0x0A0B0C},
        {"KOR_OSTRA_16", "00:00:5a:10:00:05", 0x10, 0, "Ostra", 5, "mobile-cart", false, nullptr},
        {"KOR_OTHER_64", "00:00:5a:10:00:06", 0x40, 0, "unknown", 6, "legacy-line", true, nullptr},
    };
    ASSERT_EQ(printers.size(), std::size(expected));
    for (size_t i = 0; i < printers.size(); ++i) {
        const json& p = printers[static_cast<size_t>(i)];
        const BuiltInPrinter& e = expected[i];
        SCOPED_TRACE(e.port);
        EXPECT_EQ(p["port_name"], e.port);
        EXPECT_EQ(p["lan_address"], e.lan);
        EXPECT_EQ(p["adapter_type"], e.adapterType);
        EXPECT_EQ(p["port_number"], e.portNumber);
        EXPECT_EQ(p["family"], e.family);
        EXPECT_EQ(p["handle"], e.handle);
        EXPECT_EQ(p["nickname"], e.nickname);
        EXPECT_EQ(p["online"], e.online);
        EXPECT_EQ(p["dsa"], e.dsa);
        EXPECT_FALSE(p["adapter_name"].get<std::string>().empty());
        // The key's bytes from the least significant up: address, then port number.
        char key[17];
        std::string lan = e.lan;
        std::snprintf(key, sizeof key, "%04x%s%s%s%s%s%s", e.portNumber, lan.substr(15, 2).c_str(),
                      lan.substr(12, 2).c_str(), lan.substr(9, 2).c_str(), lan.substr(6, 2).c_str(),
                      lan.substr(3, 2).c_str(), lan.substr(0, 2).c_str());
        EXPECT_EQ(p["key"], key);
    }
    EXPECT_EQ(printers[4]["online_code"], -20);
}

TEST(Korctl, PrintersTableHasAHeaderAndARowPerPrinter) {
    Outcome outcome = Korctl({"printers", "--host", "11"}, kSmall);
    ASSERT_EQ(outcome.exit, 0) << outcome.err;
    std::istringstream lines(outcome.out);
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);) {
        rows.push_back(line);
    }
    ASSERT_EQ(rows.size(), 3u) << outcome.out;
    EXPECT_EQ(rows[0].rfind("KEY ", 0), 0u);
    EXPECT_NE(rows[0].find("ON LINE"), std::string::npos);
    EXPECT_NE(rows[1].find("SMALL_REFUSES"), std::string::npos);
    EXPECT_NE(rows[1].find("Tessel"), std::string::npos);
    EXPECT_NE(rows[2].find("SMALL_IPX"), std::string::npos);
    EXPECT_NE(rows[2].find("ipx-nick"), std::string::npos);
    EXPECT_NE(rows[2].find("0x000000"), std::string::npos);
}

struct NameCase {
    const char* what;
    const char* printer;
};

class KorctlStatusNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(KorctlStatusNames, FindsThePrinterByKeyAddressOrPortName) {
    Outcome outcome = Korctl({"status", GetParam().printer, "--json"}, kSmall);
    ASSERT_EQ(outcome.exit, 0) << outcome.err;
    json status = Parse(outcome, "korctl status");
    EXPECT_EQ(status["port_name"], "SMALL_OK");
    EXPECT_EQ(status["key"], "00040100aa5a0000");
    EXPECT_EQ(status["online"], true);
    EXPECT_EQ(status["panel"], "HELLO");
    EXPECT_EQ(status["panel_attributes"], "48 01 45 02 4c 00 4c 00 4f 00");
    EXPECT_EQ(status["dsa"], 0x000102);
    EXPECT_EQ(status["uaa"], "08:00:5a:bb:00:01");
    EXPECT_EQ(status["net_type"], 0x20);
}

INSTANTIATE_TEST_SUITE_P(Names, KorctlStatusNames,
                         ::testing::Values(NameCase{"port_name", "SMALL_OK"},
                                           NameCase{"port_name_any_case", "small_ok"},
                                           NameCase{"key", "00040100aa5a0000"},
                                           NameCase{"lan_address", "00-00-5A-AA-00-01"}),
                         CaseName<NameCase>);

TEST(Korctl, StatusTableOfAnIpxOnlyPrinter) {
    Outcome outcome = Korctl({"status", "SMALL_IPX"}, kSmall);
    ASSERT_EQ(outcome.exit, 0) << outcome.err;
    EXPECT_NE(outcome.out.find("adapter UAA       08:00:5a:bb:00:04"), std::string::npos)
        << outcome.out;
    EXPECT_NE(outcome.out.find("network type      0x4"), std::string::npos) << outcome.out;
    EXPECT_EQ(outcome.err, "");
}

struct FailureCase {
    const char* what;
    std::vector<std::string> arguments;
    int exit;
    const char* error;  // a line of stderr
};

class KorctlFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(KorctlFailures, ExitCodeAndOneLineNamingWhatFailed) {
    const FailureCase& c = GetParam();
    Outcome outcome = Korctl(c.arguments, kSmall);
    EXPECT_EQ(outcome.exit, c.exit) << outcome.out << outcome.err;
    EXPECT_NE(outcome.err.find(c.error), std::string::npos) << outcome.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KorctlFailures,
    ::testing::Values(
        FailureCase{"offline",
                    {"status", "SMALL_DOWN"},
                    1,
                    "korctl: SMALL_DOWN is off line (engine code -20)\n"},
        FailureCase{
            "refused_panel",
            {"status", "SMALL_REFUSES"},
            1,
            "korctl: reading the panel of SMALL_REFUSES failed: refused (engine code -33)\n"},
        FailureCase{"unknown_printer",
                    {"status", "NOPE"},
                    1,
                    "korctl: no printer 'NOPE': no such printer (engine code -13)\n"},
        FailureCase{"refused_write",
                    {"netinfo", "set", "SMALL_REFUSES", "5", "--text", "x"},
                    1,
                    "korctl: writing information 0x5 of SMALL_REFUSES failed: refused (engine code "
                    "-34)\n"},
        FailureCase{
            "unreachable_type",
            {"netinfo", "get", "SMALL_IPX", "5", "--type", "2"},
            1,
            "korctl: reading information 0x5 of SMALL_IPX failed: network type not reachable "
            "(engine code -5)\n"},
        FailureCase{
            "offline_alerts",
            {"alerts", "watch", "SMALL_DOWN", "--count", "1"},
            1,
            "korctl: subscribing to the alerts of SMALL_DOWN failed: off line (engine code -20)\n"},
        FailureCase{"unknown_subcommand",
                    {"bogus"},
                    2,
                    "korctl: unknown command 'bogus' for korctl (printers, status, netinfo, "
                    "alerts, reg, log, ports, features, serve)\n"},
        FailureCase{"mistyped_subcommand",
                    {"prnters"},
                    2,
                    "korctl: unknown command 'prnters' for korctl (printers, status, netinfo, "
                    "alerts, reg, log, ports, features, serve); did you mean 'printers'?\n"},
        FailureCase{"mistyped_second_word",
                    {"netinfo", "gte", "SMALL_OK", "5"},
                    2,
                    "korctl: unknown command 'gte' for korctl netinfo (get, set); did you mean "
                    "'get'?\n"},
        FailureCase{"unknown_column",
                    {"printers", "-o", "key,prot-name"},
                    2,
                    "did you mean 'port_name'?\n"},

        FailureCase{"missing_printer", {"status"}, 2, "korctl: PRINTER is required\n"},
        FailureCase{"set_without_data",
                    {"netinfo", "set", "SMALL_OK", "5"},
                    2,
                    "korctl: netinfo set takes one of --hex and --text\n"},
        FailureCase{"set_with_both",
                    {"netinfo", "set", "SMALL_OK", "5", "--hex", "00", "--text", "a"},
                    2,
                    "excludes"},
        FailureCase{"bad_hex",
                    {"netinfo", "set", "SMALL_OK", "5", "--hex", "0g"},
                    2,
                    "korctl: '0g' is not hexadecimal bytes\n"},
        FailureCase{"bad_id",
                    {"netinfo", "get", "SMALL_OK", "70000"},
                    2,
                    "korctl: ID: information id '70000' is not a number from 0 to 65535\n"},
        FailureCase{"bad_type",
                    {"netinfo", "get", "SMALL_OK", "5", "--type", "-2"},
                    2,
                    "korctl: --type: network type '-2' is not a number from 0 to 4294967295\n"},
        FailureCase{"mask_beyond_bit_19",
                    {"alerts", "watch", "SMALL_OK", "--mask", "100000"},
                    2,
                    "korctl: --mask: alert mask '100000' is not a number from 0 to 1048575\n"},
        FailureCase{"negative_count",
                    {"alerts", "watch", "SMALL_OK", "--count", "-1"},
                    2,
                    "korctl: --count: alert count '-1' is not a number from 0 to 4294967295\n"},
        FailureCase{"infinite_timeout",
                    {"alerts", "watch", "SMALL_OK", "--timeout", "inf"},
                    2,
                    "korctl: --timeout: time-out 'inf' is not a number of seconds from 0 to "
                    "1000000\n"},
        FailureCase{"nan_timeout",
                    {"alerts", "watch", "SMALL_OK", "--timeout", "nan"},
                    2,
                    "korctl: --timeout: time-out 'nan' is not a number of seconds from 0 to "
                    "1000000\n"},
        FailureCase{"huge_timeout",
                    {"alerts", "watch", "SMALL_OK", "--timeout", "1e300"},
                    2,
                    "korctl: --timeout: time-out '1e300' is not a number of seconds from 0 to "
                    "1000000\n"},
        FailureCase{"timeout_past_the_limit",
                    {"alerts", "watch", "SMALL_OK", "--timeout", "1000000.5"},
                    2,
                    "korctl: --timeout: time-out '1000000.5' is not a number of seconds from 0 "
                    "to 1000000\n"},
        FailureCase{"negative_timeout",
                    {"alerts", "watch", "SMALL_OK", "--timeout", "-1"},
                    2,
                    "korctl: --timeout: time-out '-1' is not a number of seconds from 0 to "
                    "1000000\n"},
        FailureCase{"bad_host",
                    {"printers", "--host", "0x1g"},
                    2,
                    "korctl: --host: host '0x1g' is not a number from 0 to 4294967295\n"},
        FailureCase{"control_bytes_in_a_name",
                    {"status", "A\x1b[31mB\nC"},
                    1,
                    "korctl: no printer 'A\\x1b[31mB\\x0aC': no such printer (engine code "
                    "-13)\n"}),
    CaseName<FailureCase>);

TEST(Korctl, EverySubcommandsHelpNamesTheSharedOptionsExamplesAndEnvironment) {
    for (std::vector<std::string> command : {std::vector<std::string>{"printers"},
                                             {"status"},
                                             {"netinfo", "get"},
                                             {"netinfo", "set"},
                                             {"alerts", "watch"},
                                             {"reg"},
                                             {"reg", "get"},
                                             {"reg", "set"},
                                             {"reg", "delete"},
                                             {"reg", "list"},
                                             {"reg", "tree"},
                                             {"reg", "export"},
                                             {"reg", "import"},
                                             {"log"},
                                             {"log", "config"},
                                             {"log", "tail"}}) {
        command.push_back("--help");
        Outcome outcome = Korctl(command);
        SCOPED_TRACE(command[0] + " " + command[1]);
        EXPECT_EQ(outcome.exit, 0);
        for (const char* part :
             {"Usage: ", "--json", "--debug", "Examples:\n  korctl ", "KORZEP_FLEET",
              "KORDLLS_DLL_PATH", "KORDLLS_PREFIX", "KORDLLS_DEBUG_OUTPUT"}) {
            EXPECT_NE(outcome.out.find(part), std::string::npos) << part << "\n" << outcome.out;
        }
    }
    for (const char* flag : {"-V", "--version"}) {
        Outcome version = Korctl({flag});
        EXPECT_EQ(version.exit, 0);
        EXPECT_EQ(version.out.rfind("korctl ", 0), 0u) << version.out;
        EXPECT_EQ(std::count(version.out.begin(), version.out.end(), '\n'), 1);
    }
}

TEST(Korctl, NetInfoGetAndSet) {
    Outcome nickname = Korctl({"netinfo", "get", "SMALL_IPX", "5", "--json"}, kSmall);
    ASSERT_EQ(nickname.exit, 0) << nickname.err;
    json block = Parse(nickname, "korctl netinfo get");
    EXPECT_EQ(block["id"], 5);
    EXPECT_EQ(block["net_type"], 4);
    EXPECT_EQ(block["length"], 9);
    EXPECT_EQ(block["text"], "ipx-nick");
    EXPECT_EQ(block["hex"], "69 70 78 2d 6e 69 63 6b 00");
    Outcome table = Korctl({"netinfo", "get", "SMALL_IPX", "5"}, kSmall);
    ASSERT_EQ(table.exit, 0) << table.err;
    EXPECT_EQ(table.out,
              "FIELD           VALUE\n"
              "printer         SMALL_IPX\n"
              "information id  0x5\n"
              "network type    0x4\n"
              "length          9\n"
              "bytes           69 70 78 2d 6e 69 63 6b 00\n"
              "text            ipx-nick\n");

    Outcome adapter =
        Korctl({"netinfo", "get", "SMALL_OK", "0x81", "--type", "2", "--json"}, kSmall);
    ASSERT_EQ(adapter.exit, 0) << adapter.err;
    EXPECT_EQ(Parse(adapter)["hex"].get<std::string>().substr(36, 17), "08 00 5a bb 00 01");

    Outcome written =
        Korctl({"netinfo", "set", "SMALL_IPX", "0x42", "--hex", "01:02:03", "--json"}, kSmall);
    ASSERT_EQ(written.exit, 0) << written.err;
    json result = Parse(written, "korctl netinfo set");
    EXPECT_EQ(result["net_type"], 4);
    EXPECT_EQ(result["length"], 3);
    Outcome text = Korctl({"netinfo", "set", "SMALL_OK", "5", "--text", "renamed"}, kSmall);
    ASSERT_EQ(text.exit, 0) << text.err;
    EXPECT_EQ(text.out, "wrote 8 bytes of information 0x5 to SMALL_OK over network type 0x20\n");
}

TEST(Korctl, AlertWatchStopsAfterCount) {
    Outcome outcome = Korctl({"alerts", "watch", "SMALL_OK", "--count", "4", "--json"}, kSmall);
    ASSERT_EQ(outcome.exit, 0) << outcome.err;
    // JSON Lines: one document per alert, then the outcome.
    std::istringstream lines(outcome.out);
    std::vector<json> documents;
    for (std::string line; std::getline(lines, line);) {
        json document = json::parse(line, nullptr, false);
        ASSERT_FALSE(document.is_discarded()) << line;
        EXPECT_EQ(line.rfind("{\"schema\":1,", 0), 0u) << line;
        documents.push_back(document);
    }
    ASSERT_EQ(documents.size(), 5u) << outcome.out;
    std::vector<uint32_t> words;
    for (size_t i = 0; i < 4; ++i) {
        ExpectDocumented(documents[i], "korctl alerts watch");
        EXPECT_EQ(documents[i]["handle"], 1);
        words.push_back(documents[i]["alert"]);
    }
    EXPECT_EQ(words, (std::vector<uint32_t>{0x1, 0x800, 0x2, 0x1}));
    ExpectDocumented(documents[4], "korctl alerts watch (last line)");
    EXPECT_EQ(documents[4]["stopped"], "count");
    EXPECT_EQ(documents[4]["received"], 4);

    Outcome masked =
        Korctl({"alerts", "watch", "SMALL_OK", "--count", "3", "--mask", "7ff"}, kSmall);
    ASSERT_EQ(masked.exit, 0) << masked.err;
    EXPECT_NE(masked.out.find("alert 0x00000001\n"), std::string::npos) << masked.out;
    EXPECT_EQ(masked.out.find("alert 0x00000800"), std::string::npos) << masked.out;
}

TEST(Korctl, AlertWatchEndsCleanlyOnCtrlC) {
    TempFolder folder;
    std::string out = folder.str() + "/out";
    std::string err = folder.str() + "/err";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    setenv("KORDLLS_DLL_PATH", KORDLLS_SIM_ENGINE_DIR, 1);
    setenv("KORZEP_FLEET", kSmall.c_str(), 1);
    const char* argv[] = {KORCTL_PATH, "alerts", "watch", "SMALL_OK", nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, KORCTL_PATH, &files, nullptr, const_cast<char**>(argv), environ),
              0);
    posix_spawn_file_actions_destroy(&files);
    // Interrupted only once alerts flow, so that the subscription is in place.
    ASSERT_TRUE(WaitUntil([&] { return Slurp(out).find("alert 0x") != std::string::npos; }));
    kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Slurp(err), "");
}

TEST(Korctl, AlertWatchTimesOutWhenTheCountIsNotReached) {
    // The only alert of SMALL_IPX is of a class the mask leaves out.
    Outcome outcome = Korctl(
        {"alerts", "watch", "SMALL_IPX", "--mask", "7ff", "--count", "1", "--timeout", "0.3"},
        kSmall);
    EXPECT_EQ(outcome.exit, 1);
    EXPECT_NE(outcome.err.find("korctl: timed out with 0 of 1 alerts from SMALL_IPX\n"),
              std::string::npos)
        << outcome.err;
}

TEST(Korctl, BadFleetFileIsRefusedWithItsLine) {
    Outcome outcome = Korctl({"printers", "--debug"}, kBad);
    EXPECT_EQ(outcome.exit, 1);
    EXPECT_NE(outcome.err.find("KorZep: fleet refused: " + kBad +
                               ":4: 0x1000000 is out of range 0 to 16777215\n"),
              std::string::npos)
        << outcome.err;
    EXPECT_NE(outcome.err.find("korctl: enumerating the printers failed: fleet file refused "
                               "(engine code -11): " +
                               kBad + ":4: 0x1000000 is out of range 0 to 16777215\n"),
              std::string::npos)
        << outcome.err;
    EXPECT_EQ(outcome.out, "");
    // Without --debug the refusal says why all the same, on one line.
    Outcome quiet = Korctl({"printers"}, kBad);
    EXPECT_EQ(quiet.exit, 1);
    EXPECT_EQ(quiet.err,
              "korctl: enumerating the printers failed: fleet file refused (engine "
              "code -11): " +
                  kBad + ":4: 0x1000000 is out of range 0 to 16777215\n");
}

TEST(Korctl, ExampleFleetFileListsItsPrinters) {
    Outcome outcome = Korctl({"printers", "--json"}, kExample);
    ASSERT_EQ(outcome.exit, 0) << outcome.err;
    json printers = Parse(outcome)["printers"];
    ASSERT_EQ(printers.size(), 3u);
    EXPECT_EQ(printers[0]["port_name"], "OFFICE_RECEPTION");
    EXPECT_EQ(printers[1]["nickname"], "archive");
    EXPECT_EQ(printers[2]["online"], false);
}

// More printers than the first workers, the first ones slowest: the queries end in about
// the reverse of the fleet's order, while the list keeps the fleet's order and every row its
// own printer's answers.
TEST(Korctl, PrintersKeepTheFleetOrderWhenLaterOnesAnswerFirst) {
    const int kPrinters = 40;
    TempFolder folder;
    std::string fleet = folder.str() + "/slow-first.fleet";
    {
        std::ofstream out(fleet);
        for (int i = 0; i < kPrinters; ++i) {
            char lan[32];
            std::snprintf(lan, sizeof lan, "00:00:5a:00:01:%02x", i);
            out << "[printer]\nport = P_" << i << "\nlan = " << lan << "\nnickname = nick-" << i
                << "\ndsa = " << i * 3 << "\ndelay = " << (kPrinters - i) / 4 << "\n";
        }
    }
    Outcome outcome = Korctl({"printers", "--json"}, fleet);
    ASSERT_EQ(outcome.exit, 0) << outcome.err;
    json printers = Parse(outcome, "korctl printers")["printers"];
    ASSERT_EQ(printers.size(), static_cast<size_t>(kPrinters));
    for (int i = 0; i < kPrinters; ++i) {
        char lan[32];
        std::snprintf(lan, sizeof lan, "00:00:5a:00:01:%02x", i);
        const json& p = printers[static_cast<size_t>(i)];
        EXPECT_EQ(p["port_name"], "P_" + std::to_string(i)) << i;
        EXPECT_EQ(p["lan_address"], lan) << i;
        EXPECT_EQ(p["handle"], i + 1) << i;
        EXPECT_EQ(p["nickname"], "nick-" + std::to_string(i)) << i;
        EXPECT_EQ(p["dsa"], i * 3) << i;
        EXPECT_EQ(p["online"], true) << i;
    }
}

TEST(Korctl, MissingEngineIsAFailure) {
    TempFolder empty;
    Outcome outcome = Korctl({"printers"}, "", empty.str());
    EXPECT_EQ(outcome.exit, 1);
    EXPECT_EQ(
        outcome.err.rfind(
            "korctl: the engine KorZep.DLL could not be loaded; searched " + empty.str() + ", ", 0),
        0u)
        << outcome.err;
    EXPECT_NE(outcome.err.find("/kordlls"), std::string::npos) << outcome.err;
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
}

TEST(Korctl, OffLineAndRefusedReadsSayTheCodeInWords) {
    Outcome offline = Korctl({"status", "00:00:5a:10:00:05", "--json"});
    EXPECT_EQ(offline.exit, 1);
    json status = Parse(offline, "korctl status");
    EXPECT_EQ(status["online"], false);
    EXPECT_EQ(offline.err,
              "korctl: KOR_OSTRA_16 is off line (engine code -20)\n"
              "korctl: reading the panel of KOR_OSTRA_16 failed: off line (engine code -20)\n"
              "korctl: reading the panel attributes of KOR_OSTRA_16 failed: off line (engine "
              "code -20)\n"
              "korctl: reading the DSA of KOR_OSTRA_16 failed: off line (engine code -20)\n");
    Outcome refused = Korctl({"status", "KOR_OTHER_64"});
    EXPECT_EQ(refused.exit, 1);
    EXPECT_EQ(refused.err,
              "korctl: reading the DSA of KOR_OTHER_64 failed: refused (engine code -40)\n");
    EXPECT_NE(refused.out.find("DSA               -\n"), std::string::npos) << refused.out;
}

TEST(Korctl, PanelTextsLoseTheirTrailingBlanks) {
    Outcome outcome = Korctl({"status", "KOR_VOREL_4", "--json"});
    ASSERT_EQ(outcome.exit, 0) << outcome.err;
    EXPECT_EQ(Parse(outcome)["panel"], "TONER LOW");
    Outcome table = Korctl({"status", "KOR_VOREL_4"});
    EXPECT_NE(table.out.find("panel             TONER LOW\n"), std::string::npos) << table.out;
}

TEST(Korctl, DebugLinesNameTheEngineAndThePrinter) {
    Outcome outcome = Korctl({"status", "KOR_OTHER_64", "--debug"});
    EXPECT_EQ(outcome.exit, 1);
    std::string expected = std::string("korctl: debug [engine ") + KORDLLS_SIM_ENGINE_DIR +
                           "/KorZep.DLL, printer KOR_OTHER_64]: ";
    EXPECT_NE(outcome.err.find(expected + "CZEPVLport::SendBidi - failed"), std::string::npos)
        << outcome.err;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(Korctl, TablesFitTheWidthAndTakeChosenColumns) {
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::string columns;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        // KEY and LAN ADDRESS take 35 columns; PORT would make 41.
        {"narrow terminal",
         {"printers", "--host", "11"},
         "40",
         {"KEY               LAN ADDRESS", "00000300aa5a0000  00:00:5a:aa:00:03",
          "00020400aa5a0000  00:00:5a:aa:00:04"}},
        {"one column always",
         {"printers", "--host", "11"},
         "3",
         {"KEY", "00000300aa5a0000", "00020400aa5a0000"}},
        {"chosen columns kept whatever the width",
         {"printers", "--host", "11", "-o", "port-name,NICKNAME", "--no-headers"},
         "10",
         {"SMALL_REFUSES  refuses-nick", "SMALL_IPX      ipx-nick"}},
        {"chosen columns repeated",
         {"printers", "--host", "11", "-o", "key", "-o", "on_line"},
         "",
         {"KEY               ON LINE", "00000300aa5a0000  yes", "00020400aa5a0000  yes"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome outcome =
            RunKorctl(c.arguments, {"KORDLLS_DLL_PATH=" KORDLLS_SIM_ENGINE_DIR,
                                    "KORZEP_FLEET=" + kSmall, "COLUMNS=" + c.columns});
        ASSERT_EQ(outcome.exit, 0) << outcome.err;
        EXPECT_EQ(Lines(outcome.out), c.expected) << outcome.out;
    }
}

TEST(Korctl, WideAndControlCharactersKeepRowsAligned) {
    TempFolder folder;
    std::string fleet = folder.str() + "/wide.fleet";
    std::ofstream(fleet)
        << "[printer]\nport = A\nlan = 00:00:5a:00:00:01\nnickname = caf\xC3\xA9 \xE6\x97\xA5\n"
           "[printer]\nport = B\nlan = 00:00:5a:00:00:02\nnickname = x\x1b[2J\n";
    Outcome outcome = Korctl({"printers", "-o", "nickname,port-name"}, fleet);
    ASSERT_EQ(outcome.exit, 0) << outcome.err;
    // "café 日" is 7 columns wide, "x\x1b[2J" shown escaped is 8.
    EXPECT_EQ(Lines(outcome.out),
              (std::vector<std::string>{"NICKNAME  PORT NAME", "caf\xC3\xA9 \xE6\x97\xA5   A",
                                        "x\\x1b[2J  B"}))
        << outcome.out;
}

TEST(Korctl, AFailedWriteIsReportedAndAClosedPipeIsQuiet) {
    Outcome full = RunKorctl({"printers"}, {"KORDLLS_DLL_PATH=" KORDLLS_SIM_ENGINE_DIR},
                             "/dev/null", "/dev/full");
    EXPECT_EQ(full.exit, 1);
    EXPECT_EQ(full.err, "korctl: writing to standard output failed: No space left on device\n");

    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    close(pipeEnds[0]);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, pipeEnds[1], 1);
    TempFolder folder;
    std::string err = folder.str() + "/err";
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    setenv("KORDLLS_DLL_PATH", KORDLLS_SIM_ENGINE_DIR, 1);
    unsetenv("KORZEP_FLEET");
    // The test's own SIGPIPE may be ignored; korctl must not depend on what it inherits.
    signal(SIGPIPE, SIG_IGN);
    const char* argv[] = {KORCTL_PATH, "printers", nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, KORCTL_PATH, &files, nullptr, const_cast<char**>(argv), environ),
              0);
    posix_spawn_file_actions_destroy(&files);
    close(pipeEnds[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
    EXPECT_EQ(Slurp(err), "");
}

// What bash completes after the words given (the last one being completed), with the
// built korctl first on the path. _init_completion, from the bash-completion package, is
// stood in for, so that the test needs nothing installed.
std::string Completions(const std::string& words) {
    TempFolder folder;
    std::string script = folder.str() + "/complete.sh";
    std::string bin = std::string(KORCTL_PATH).substr(0, std::string(KORCTL_PATH).rfind('/'));
    std::ofstream(script) << "_init_completion() { cur=${COMP_WORDS[COMP_CWORD]}; "
                             "prev=${COMP_WORDS[COMP_CWORD-1]}; words=(\"${COMP_WORDS[@]}\"); "
                             "cword=$COMP_CWORD; }\n"
                             "_filedir() { :; }\n"
                             "source "
                          << Quote(KORCTL_COMPLETION) << "\nPATH=" << Quote(bin)
                          << ":$PATH\nCOMP_WORDS=(" << words
                          << ")\nCOMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n_korctl\n"
                             "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    std::string out = folder.str() + "/out";
    std::string command = "KORDLLS_DLL_PATH=" + Quote(KORDLLS_SIM_ENGINE_DIR) +
                          " KORZEP_FLEET= bash " + Quote(script) + " >" + Quote(out) + " 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return Slurp(out);
}

TEST(Korctl, BashCompletesSubcommandsOptionsAndPrinters) {
    EXPECT_EQ(Completions("korctl pr"), "printers\n");
    EXPECT_EQ(Completions("korctl reg ex"), "export\n");
    EXPECT_EQ(Completions("korctl --json netinfo ''"), "get\nset\n");
    EXPECT_EQ(Completions("korctl reg set HKLM v --type dw"), "dword\n");
    EXPECT_EQ(Completions("korctl status KOR_V"), "KOR_VOREL_2\nKOR_VOREL_4\n");
    std::string options = Completions("korctl printers --h");
    EXPECT_NE(options.find("--host\n"), std::string::npos) << options;
    EXPECT_NE(options.find("--help\n"), std::string::npos) << options;
}

TEST(Korctl, LogConfigShowsAndChangesTheSettingsAndALineReachesTheFile) {
    TempFolder folder;
    const std::string file = folder.str() + "/app.log";
    json unset = Parse(Korctl({"log", "config", "Demo", "--json"}), "korctl log config");
    EXPECT_EQ(unset["log_file"], nullptr);
    EXPECT_EQ(unset["logging_level"], nullptr);

    Outcome set = Korctl({"log", "config", "Demo", "--file", file, "--level", "0x5", "--json"});
    ASSERT_EQ(set.exit, 0) << set.err;
    EXPECT_EQ(Parse(set, "korctl log config")["log_file"], file);
    EXPECT_EQ(Parse(set)["logging_level"], 5);
    Outcome table = Korctl({"log", "config", "Demo"});
    EXPECT_NE(table.out.find("Logging Level  0x00000005\n"), std::string::npos) << table.out;

    Outcome logged = Korctl({"log", "Demo", "--kind", "4", "hello", "world"});
    ASSERT_EQ(logged.exit, 0) << logged.err;
    EXPECT_EQ(logged.out, "logged to " + file + "\n");
    const std::string bytes = Slurp(file);
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.front(), '[');
    EXPECT_EQ(bytes.substr(bytes.find("] ")), "] hello world\r\n");
    EXPECT_EQ(Korctl({"log", "tail", "Demo"}).out, bytes);

    json document = Parse(Korctl({"log", "Demo", "--no-newline", "open", "--json"}), "korctl log");
    EXPECT_EQ(document["log_file"], file);
    EXPECT_EQ(document["level"], 5);
    EXPECT_EQ(Slurp(file).substr(Slurp(file).find("] ")), "] open");
}

TEST(Korctl, LogFailuresSayWhy) {
    TempFolder folder;
    ASSERT_EQ(
        Korctl({"log", "config", "Quiet", "--file", folder.str() + "/q.log", "--level", "1"}).exit,
        0);
    ASSERT_EQ(
        Korctl({"log", "config", "Lost", "--file", folder.str() + "/none/x.log", "--level", "1"})
            .exit,
        0);
    // A device that takes no byte, and a pipe that nothing reads: the log refuses both.
    ASSERT_EQ(Korctl({"log", "config", "Full", "--file", "/dev/full", "--level", "1"}).exit, 0);
    const std::string pipe = folder.str() + "/pipe.log";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    ASSERT_EQ(Korctl({"log", "config", "Pipe", "--file", pipe, "--level", "1"}).exit, 0);
    struct {
        std::vector<std::string> arguments;
        int exit;
        std::string err;
    } cases[] = {
        {{"log", "Quiet", "--kind", "2", "x"},
         1,
         "korctl: the logging level 0x00000001 of Quiet lets no line of kind 0x00000002 through "
         "(korctl log config Quiet --level MASK sets it)\n"},
        {{"log", "Lost", "x"},
         1,
         "korctl: the log file " + folder.str() + "/none/x.log could not be created\n"},
        {{"log", "Full", "x"}, 1, "korctl: the log file /dev/full could not be created\n"},
        {{"log", "Full", "x", "--json"},
         1,
         "korctl: the log file /dev/full could not be created\n"},
        {{"log", "Pipe", "x"}, 1, "korctl: the log file " + pipe + " could not be created\n"},
        {{"log", "Quiet"}, 2, "korctl: korctl log takes an application key and the text to log\n"},
        {{"log", "tail", "Nobody"}, 1, "korctl: no log file is configured for Nobody\n"},
        {{"log", "config", "Quiet", "--level", "-1"},
         2,
         "korctl: logging level '-1' is not a number from 0 to 4294967295\n"},
    };
    for (const auto& c : cases) {
        Outcome outcome = Korctl(c.arguments);
        EXPECT_EQ(outcome.exit, c.exit) << c.arguments[1];
        EXPECT_EQ(outcome.err, c.err);
        EXPECT_EQ(outcome.out, "") << c.arguments[1];
    }
    EXPECT_EQ(Slurp(folder.str() + "/q.log"), "");
}

TEST(Korctl, LogTailFollowsTheFileUntilCtrlC) {
    TempFolder folder;
    const std::string file = folder.str() + "/follow.log";
    ASSERT_EQ(Korctl({"log", "config", "Follow", "--file", file, "--level", "1"}).exit, 0);
    ASSERT_EQ(Korctl({"log", "Follow", "first"}).exit, 0);
    std::string out = folder.str() + "/out";
    std::string err = folder.str() + "/err";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const char* argv[] = {KORCTL_PATH, "log", "tail", "Follow", "-f", nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, KORCTL_PATH, &files, nullptr, const_cast<char**>(argv), environ),
              0);
    posix_spawn_file_actions_destroy(&files);
    auto waitFor = [&out](const std::string& text) {
        return WaitUntil([&] { return Slurp(out).find(text) != std::string::npos; });
    };
    EXPECT_TRUE(waitFor("] first\r\n"));
    // Each run of the application creates the file anew; the tail follows the new lines.
    ASSERT_EQ(Korctl({"log", "Follow", "second", "run"}).exit, 0);
    EXPECT_TRUE(waitFor("] second run\r\n")) << Slurp(out);
    kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
