// The simulated fleet engine through the module's engine client, loaded as the module
// loads it.
#include <gtest/gtest.h>

#include <kordlls/kordlls.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/support/debug_capture.h"
#include "tests/support/sim_engine.h"
#include "tests/support/wire_bytes.h"

namespace {

using Bytes = std::vector<unsigned char>;

const char* const kFleet = R"(# two printers on two hosts
[printer]
port = LAB_1
adapter = Ostra lab adapter
nickname = lab-one
host = 7
lan = 00:00:5A:01:02:03
uaa = 08:00:5A:0A:0B:0C
adapter-type = 4
port-type = 010
flags = bidi npa
network-type = 4
panel = READY
attributes = 01 00 02
dsa = 0x010203

[printer]
port = LAB_2
adapter = Tessel
nickname = lab-two
host = 8
lan = 00:00:5A:01:02:04
adapter-type = 8
offline = -20
nets = 4
refuse = netinfo-set -33
)";

std::vector<PRTINFO> Enumerate(CKorZepDll& client, UINT host) {
    EnumeratedRecords().clear();
    EXPECT_EQ(client.ZepEnumPrinters(host, CollectRecord), 0);
    return EnumeratedRecords();
}

struct Described {
    LONG result;
    std::string text;
};

Described Describe(CKorZepDll& client, LONG code) {
    char text[512];
    USHORT length = sizeof text;
    LONG result = client.ZepDescribe(code, text, &length);
    return {result, result == 0 ? std::string(text, length) : std::string()};
}

struct BidiResult {
    LONG result;
    Bytes reply;
    ULONG length;
};

BidiResult Bidi(CKorZepDll& client, USHORT handle, Bytes request, ULONG capacity,
                USHORT command = zepwire::kBidiCommand) {
    BidiResult out{0, Bytes(capacity + 16, 0xEE), capacity};
    out.result = client.ZepSendBidi(handle, 0, command, out.reply.data(), &out.length,
                                    request.data(), static_cast<USHORT>(request.size()));
    return out;
}

TEST(SimEngine, BuiltInFleetHasOnePrinterOfEachAdapterFamily) {
    SimEngine engine;
    CKorZepDll client;
    std::vector<PRTINFO> all = Enumerate(client, 0);
    ASSERT_EQ(all.size(), 6u);
    std::multiset<USHORT> types;
    std::set<std::string> lans, ports, nicknames;
    std::set<USHORT> handles;
    for (PRTINFO& record : all) {
        types.insert(record.AdapterType);
        lans.insert(std::string(reinterpret_cast<char*>(record.LanAddress), 6));
        handles.insert(record.hPrinter);
        char adapter[81], port[81];
        ASSERT_EQ(client.ZepGetPrinterName(record.hPrinter, 0, adapter, port), 0);
        ports.insert(port);
        unsigned char nickname[81];
        USHORT length = sizeof nickname;
        ASSERT_EQ(client.ZepGetNetInfo(record.hPrinter, 4, 5, nickname, &length, nullptr), 0);
        nicknames.insert(reinterpret_cast<char*>(nickname));
    }
    EXPECT_EQ(types, (std::multiset<USHORT>{1, 2, 4, 8, 0x10, 0x40}));
    EXPECT_EQ(lans.size(), 6u);
    EXPECT_EQ(handles.size(), 6u);
    EXPECT_EQ(ports.size(), 6u);
    EXPECT_EQ(nicknames.size(), 6u);
    size_t perHost = 0;
    for (UINT host = 1; host <= 3; ++host) {
        perHost += Enumerate(client, host).size();
    }
    EXPECT_EQ(perHost, 6u);
}

TEST(SimEngine, FleetFileRecordsAndNames) {
    SimEngine engine(kFleet);
    CKorZepDll client;
    std::vector<PRTINFO> lab = Enumerate(client, 7);
    ASSERT_EQ(lab.size(), 1u);
    const unsigned char lan[6] = {0x00, 0x00, 0x5A, 0x01, 0x02, 0x03};
    EXPECT_EQ(std::memcmp(lab[0].LanAddress, lan, 6), 0);
    EXPECT_EQ(lab[0].AdapterType, 4);
    EXPECT_EQ(lab[0].PortType, 10);  // a leading zero is not octal
    EXPECT_EQ(lab[0].PortFlags, PRTINFO_BIDI | PRTINFO_NPA);
    EXPECT_EQ(lab[0].NetworkType, 4u);
    EXPECT_TRUE(Enumerate(client, 9).empty());

    char adapter[81], port[81];
    ASSERT_EQ(client.ZepGetPrinterName(lab[0].hPrinter, 0, adapter, port), 0);
    EXPECT_STREQ(adapter, "Ostra lab adapter");
    EXPECT_STREQ(port, "LAB_1");
    EXPECT_EQ(client.ZepGetPrinterName(99, 0, adapter, port), KORZEP_RC_UNKNOWN_PRINTER);

    PRTINFO record{};
    EXPECT_EQ(client.ZepGetPrtInfo(lab[0].hPrinter, &record, 0), 0);
    EXPECT_EQ(std::memcmp(&record, &lab[0], sizeof record), 0);

    CString name = "lab_2";
    EnumeratedRecords().clear();
    EXPECT_EQ(client.ZepEnumSpecificPort(0, name, CollectRecord), 0);
    EXPECT_STREQ(name, "LAB_2");
    ASSERT_EQ(EnumeratedRecords().size(), 1u);
    EXPECT_EQ(EnumeratedRecords()[0].AdapterType, 8);
    CString missing = "NOPE";
    EXPECT_EQ(client.ZepEnumSpecificPort(0, missing, CollectRecord), KORZEP_RC_UNKNOWN_PORT);
}

TEST(SimEngine, LongNamesAreCutToTheirBuffers) {
    std::string fleet = "[printer]\nport = " + std::string(100, 'P') +
                        "\nadapter = " + std::string(255, 'A') + "\n";
    SimEngine engine(fleet.c_str());
    CKorZepDll client;
    char adapter[81], port[81];
    std::memset(adapter, 0x7F, sizeof adapter);
    std::memset(port, 0x7F, sizeof port);
    ASSERT_EQ(client.ZepGetPrinterName(1, 0, adapter, port), 0);
    EXPECT_EQ(std::string(adapter), std::string(80, 'A'));
    EXPECT_EQ(std::string(port), std::string(80, 'P'));
}

TEST(SimEngine, RegistrationIdsAreDistinctAndUnknownOnesAreRefused) {
    SimEngine engine;
    HMODULE library = LoadLibraryA("KorZep.DLL");
    auto registerApp = Entry<int32_t (*)(int32_t)>(library, "ZepRegisterApp");
    auto unregisterApp = Entry<int32_t (*)(int16_t)>(library, "ZepUnregisterApp");
    int32_t first = registerApp(-1);
    int32_t second = registerApp(-1);
    EXPECT_GT(first, 0);
    EXPECT_GT(second, 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(unregisterApp(static_cast<int16_t>(first)), 0);
    EXPECT_EQ(unregisterApp(static_cast<int16_t>(first)), KORZEP_RC_UNKNOWN_APP);
    EXPECT_EQ(unregisterApp(12345), KORZEP_RC_UNKNOWN_APP);
    EXPECT_EQ(unregisterApp(static_cast<int16_t>(second)), 0);
    FreeLibrary(library);
}

struct BidiCase {
    const char* what;
    Bytes request;
    USHORT command;
    LONG result;
    Bytes reply;
};

class SimEngineBidi : public ::testing::TestWithParam<BidiCase> {};

TEST_P(SimEngineBidi, AnswersTheModulesRequests) {
    SimEngine engine(kFleet);
    CKorZepDll client;
    const BidiCase& c = GetParam();
    BidiResult out = Bidi(client, 1, c.request, 64, c.command);
    EXPECT_EQ(out.result, c.result);
    if (c.result == 0) {
        ASSERT_EQ(out.length, c.reply.size());
        EXPECT_EQ(Bytes(out.reply.begin(), out.reply.begin() + out.length), c.reply);
    }
    EXPECT_EQ(out.reply[64], 0xEE);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, SimEngineBidi,
    ::testing::Values(
        BidiCase{"probe", BytesOf(zepwire::kOnLineProbe), zepwire::kBidiCommand, 0, {0x00}},
        BidiCase{"panel",
                 BytesOf(zepwire::kPanel),
                 zepwire::kBidiCommand,
                 0,
                 {0x00, 'R', 'E', 'A', 'D', 'Y'}},
        BidiCase{"panel_attributes",
                 BytesOf(zepwire::kPanelAndAttributes),
                 zepwire::kBidiCommand,
                 0,
                 {0x00, 'R', 0x01, 'E', 0x00, 'A', 0x02, 'D', 0x00, 'Y', 0x00}},
        BidiCase{"dsa",
                 BytesOf(zepwire::kCurrentDsa),
                 zepwire::kBidiCommand,
                 0,
                 {0x00, 0x01, 0x02, 0x03}},
        BidiCase{
            "unknown_request", {0x04, 0x01}, zepwire::kBidiCommand, KORZEP_RC_UNKNOWN_COMMAND, {}},
        BidiCase{"empty_request", {}, zepwire::kBidiCommand, KORZEP_RC_UNKNOWN_COMMAND, {}},
        BidiCase{"other_command",
                 BytesOf(zepwire::kCurrentDsa),
                 zepwire::kBidiCommand + 1,
                 KORZEP_RC_UNKNOWN_COMMAND,
                 {}}),
    CaseName<BidiCase>);

TEST(SimEngine, ReplyTooSmallGivesTheNeededLengthAndWritesNothing) {
    SimEngine engine(kFleet);
    CKorZepDll client;
    BidiResult small = Bidi(client, 1, BytesOf(zepwire::kPanelAndAttributes), 10);
    EXPECT_EQ(small.result, KORZEP_RC_REPLY_TOO_SMALL);
    EXPECT_EQ(small.length, 11u);
    EXPECT_EQ(small.reply, Bytes(26, 0xEE));
    BidiResult fits = Bidi(client, 1, BytesOf(zepwire::kPanelAndAttributes), 11);
    EXPECT_EQ(fits.result, 0);
    EXPECT_EQ(fits.length, 11u);
    EXPECT_EQ(fits.reply[11], 0xEE);
}

TEST(SimEngine, OfflinePrinterFailsEveryRequestWithItsCode) {
    SimEngine engine(kFleet);
    CKorZepDll client;
    for (const Bytes& request : {BytesOf(zepwire::kOnLineProbe), BytesOf(zepwire::kPanel),
                                 BytesOf(zepwire::kCurrentDsa)}) {
        EXPECT_EQ(Bidi(client, 2, request, 64).result, -20);
    }
    // The adapter still answers for its network settings.
    unsigned char block[81];
    USHORT length = sizeof block;
    EXPECT_EQ(client.ZepGetNetInfo(2, 4, 5, block, &length, nullptr), 0);
}

// The engine's clock starts when it loads the fleet, after made: a probe answered within
// 300 ms of made was asked before the printers' time ran out. A loaded machine may take
// longer to ask, and then what the early answer must be is not known.
TEST(SimEngine, PrinterGoesOffLineAfterItsTimeAndStaysOff) {
    // The engine counts from the layer's tick at its load; a tick near the wrap shows the
    // count wrapping with it.
    const DWORD loaded = 0xFFFFFF00u;
    KorFixTickCount(TRUE, loaded);
    SimEngine engine(
        "[printer]\nport = LATE\noffline-after = 300\n"
        "[printer]\nport = LATE_CODED\nlan = 00:00:5A:00:00:02\noffline-after = 300\n"
        "offline = -31\n");
    CKorZepDll client;
    const Bytes probe = BytesOf(zepwire::kOnLineProbe);
    for (DWORD after : {0u, 299u}) {
        KorFixTickCount(TRUE, loaded + after);
        EXPECT_EQ(Bidi(client, 1, probe, 8).result, 0) << after << " ms after the load";
        EXPECT_EQ(Bidi(client, 2, probe, 8).result, 0) << after << " ms after the load";
    }
    KorFixTickCount(TRUE, loaded + 300);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Bidi(client, 1, probe, 8).result, KORZEP_RC_OFF_LINE);
        EXPECT_EQ(Bidi(client, 2, BytesOf(zepwire::kCurrentDsa), 8).result, -31);
    }
}

// A net-info callback written with an unsigned long value, as code for the original declares
// one, is called with what the engine gives a ULONG callback; NULL, 0 and nullptr still pick
// the ULONG form.
struct NetInfoSeen {
    void* context = nullptr;
    unsigned long value = 0;
    int calls = 0;
};
NetInfoSeen wideSeen;
void RecordWideNetInfo(void* context, unsigned long value) {
    wideSeen = {context, value, wideSeen.calls + 1};
}

TEST(SimEngine, ANetInfoCallbackTakingAnUnsignedLongIsCalledAsAnotherWouldBe) {
    SimEngine engine(kFleet);
    CKorZepDll client;
    unsigned char block[64];
    USHORT length = sizeof block;
    ASSERT_EQ(client.ZepGetNetInfo(1, 4, 5, block, &length, RecordWideNetInfo), 0);
    EXPECT_EQ(wideSeen.calls, 1);
    EXPECT_EQ(wideSeen.context, block);
    EXPECT_EQ(wideSeen.value, length);
    EXPECT_STREQ(reinterpret_cast<char*>(block), "lab-one");

    length = 4;
    EXPECT_EQ(client.ZepGetNetInfo(1, 4, 5, block, &length, RecordWideNetInfo),
              KORZEP_RC_REPLY_TOO_SMALL);
    EXPECT_EQ(wideSeen.calls, 1) << "no call for data that did not fit";
    length = sizeof block;
    EXPECT_EQ(client.ZepGetNetInfo(1, 4, 5, block, &length, NULL), 0);
    length = sizeof block;
    EXPECT_EQ(client.ZepGetNetInfo(1, 4, 5, block, &length, 0), 0);
    EXPECT_EQ(wideSeen.calls, 1);
}

TEST(SimEngine, RequestsOfAnUnregisteredApplicationAreRefused) {
    SimEngine engine(kFleet);
    HMODULE library = LoadLibraryA("KorZep.DLL");
    auto sendBidi = Entry<decltype(&ZepSendBidi)>(library, "ZepSendBidi");
    Bytes request = BytesOf(zepwire::kCurrentDsa);
    unsigned char reply[16];
    uint32_t length = sizeof reply;
    EXPECT_EQ(sendBidi(77, 1, 0, zepwire::kBidiCommand, reply, &length, request.data(),
                       static_cast<uint16_t>(request.size())),
              KORZEP_RC_UNKNOWN_APP);
    FreeLibrary(library);
}

TEST(SimEngine, NetworkInformationBlocksPerTypeAndId) {
    SimEngine engine(kFleet);
    CKorZepDll client;
    unsigned char block[64];
    USHORT length = sizeof block;
    ASSERT_EQ(client.ZepGetNetInfo(1, zepwire::kNetDefault, zepwire::kAdapterInfo, block, &length,
                                   nullptr),
              0);
    ASSERT_GE(length, 18);
    const unsigned char uaa[6] = {0x08, 0x00, 0x5A, 0x0A, 0x0B, 0x0C};
    EXPECT_EQ(std::memcmp(block + 12, uaa, 6), 0);

    length = 4;
    EXPECT_EQ(client.ZepGetNetInfo(1, 2, 5, block, &length, nullptr), KORZEP_RC_REPLY_TOO_SMALL);
    EXPECT_EQ(length, 8);  // "lab-one" and its zero

    char renamed[] = "renamed";
    ASSERT_EQ(client.ZepSetNetInfo(1, 2, 5, renamed, sizeof renamed), 0);
    length = sizeof block;
    ASSERT_EQ(client.ZepGetNetInfo(1, 2, 5, block, &length, nullptr), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(block), "renamed");
    length = sizeof block;
    ASSERT_EQ(client.ZepGetNetInfo(1, 4, 5, block, &length, nullptr), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(block), "lab-one");

    length = sizeof block;
    EXPECT_EQ(client.ZepGetNetInfo(1, 2, 0x42, block, &length, nullptr), KORZEP_RC_NO_SUCH_INFO);
    unsigned char custom[3] = {1, 2, 3};
    ASSERT_EQ(client.ZepSetNetInfo(1, 2, 0x42, custom, 3), 0);
    length = sizeof block;
    ASSERT_EQ(client.ZepGetNetInfo(1, 2, 0x42, block, &length, nullptr), 0);
    EXPECT_EQ(Bytes(block, block + length), Bytes({1, 2, 3}));

    // The second printer answers on IPX only and refuses writes.
    length = sizeof block;
    EXPECT_EQ(client.ZepGetNetInfo(2, 0x20, 5, block, &length, nullptr), KORZEP_RC_NET_UNREACHABLE);
    EXPECT_EQ(client.ZepSetNetInfo(2, 4, 5, renamed, sizeof renamed), -33);
}

struct FleetErrorCase {
    const char* what;
    std::string text;
    const char* error;
};

class SimEngineFleetErrors : public ::testing::TestWithParam<FleetErrorCase> {};

TEST_P(SimEngineFleetErrors, RefusedWithFileLineAndWhat) {
    const FleetErrorCase& c = GetParam();
    DebugCapture debug;
    SimEngine engine(c.text);
    CKorZepDll client;
    EnumeratedRecords().clear();
    EXPECT_EQ(client.ZepEnumPrinters(0, CollectRecord), KORZEP_RC_NO_CONFIGURATION);
    EXPECT_TRUE(EnumeratedRecords().empty());
    std::string reason = engine.fleetPath() + ":" + c.error;
    EXPECT_NE(debug.joined().find("KorZep: fleet refused: " + reason + "\n"), std::string::npos)
        << debug.joined();
    Described refusal = Describe(client, KORZEP_DESCRIBE_REFUSAL);
    EXPECT_EQ(refusal.result, 0);
    EXPECT_EQ(refusal.text, reason);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SimEngineFleetErrors,
    ::testing::Values(
        FleetErrorCase{"unknown_key", "[printer]\nport = A\ncolour = red\n",
                       "3: unknown key 'colour'"},
        FleetErrorCase{"bad_number", "[printer]\nport = A\n\ndsa = 12x\n",
                       "4: '12x' is not a number"},
        FleetErrorCase{"dsa_over_24_bits", "[printer]\nport = A\ndsa = 0x1000000\n",
                       "3: 0x1000000 is out of range 0 to 16777215"},
        FleetErrorCase{"short_address", "[printer]\nport = A\nlan = 00:01:02\n",
                       "3: an address has 6 bytes, '00:01:02' has 3"},
        FleetErrorCase{"key_outside_section", "# fleet\nport = A\n",
                       "2: a key outside a [printer] section"},
        FleetErrorCase{"unknown_section", "[printers]\n",
                       "1: unknown section [printers], only [printer] is known"},
        FleetErrorCase{"missing_port_name", "[printer]\nadapter = X\n[printer]\nport = B\n",
                       "1: the printer has no port name"},
        FleetErrorCase{"duplicate_port", "[printer]\nport = A\n[printer]\nport = A\n",
                       "3: port name 'A' is used twice"},
        FleetErrorCase{"duplicate_port_in_other_case",
                       "[printer]\nport = Pa\n[printer]\nport = pA\n",
                       "3: port name 'pA' is used twice"},
        FleetErrorCase{"zero_byte_in_a_name",
                       std::string("[printer]\nport = P\0"
                                   "01\n[printer]\nport = P\0"
                                   "02\n",
                                   31),
                       "2: a zero byte in the text"},
        FleetErrorCase{"same_address",
                       "[printer]\nport = A\nlan = 00:00:5A:00:00:01\n"
                       "[printer]\nport = B\nlan = 00-00-5a-00-00-01\n",
                       "4: the LAN address and port number of 'B' are another printer's"},
        FleetErrorCase{"duplicate_key", "[printer]\nport = A\nport = B\n",
                       "3: key 'port' is given twice"},
        FleetErrorCase{"zero_code", "[printer]\nport = A\noffline = 0\n",
                       "3: a refusal code cannot be 0, which means success"},
        FleetErrorCase{"offline_after_zero", "[printer]\nport = A\noffline-after = 0\n",
                       "3: 0 is out of range 1 to 86400000"},
        FleetErrorCase{"unknown_refusal", "[printer]\nport = A\nrefuse = colour -3\n",
                       "3: 'colour' is none of probe, panel, panel-attributes, dsa, names, "
                       "netinfo-get, netinfo-set, alerts"},
        FleetErrorCase{"no_equals", "[printer]\nport A\n", "2: expected 'key = value'"},
        FleetErrorCase{
            "long_nickname",
            "[printer]\nport = A\nnickname = "
            "NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN\n",
            "3: a nickname has at most 80 characters"}),
    CaseName<FleetErrorCase>);

TEST(SimEngine, UnreadableFleetFileIsRefused) {
    DebugCapture debug;
    setenv("KORDLLS_DLL_PATH", KORDLLS_SIM_ENGINE_DIR, 1);
    setenv("KORZEP_FLEET", "/nonexistent/fleet.txt", 1);
    CKorZepDll client;
    EnumeratedRecords().clear();
    EXPECT_EQ(client.ZepEnumPrinters(0, CollectRecord), KORZEP_RC_NO_CONFIGURATION);
    EXPECT_NE(debug.joined().find("KorZep: fleet refused: /nonexistent/fleet.txt: cannot be read"),
              std::string::npos)
        << debug.joined();
}

TEST(SimEngine, DescribesWhatTheFleetDoesAndLeavesSharedCodesToTheirMeaning) {
    SimEngine engine(kFleet);
    CKorZepDll client;
    EXPECT_EQ(Describe(client, KORZEP_DESCRIBE_REFUSAL).result, KORZEP_RC_NO_SUCH_INFO)
        << "the fleet was accepted";
    EXPECT_EQ(Describe(client, KORZEP_RC_NO_CONFIGURATION).text, "fleet file refused");
    EXPECT_EQ(Describe(client, -33).text, "refused") << "the refusal code of LAB_2";
    EXPECT_EQ(Describe(client, -34).result, KORZEP_RC_NO_SUCH_INFO) << "a code of no printer";
    EXPECT_EQ(Describe(client, KORZEP_RC_OFF_LINE).result, KORZEP_RC_NO_SUCH_INFO)
        << "LAB_2 is off line with the shared code, which keeps its meaning";

    char text[4] = {'x', 'x', 'x', 'x'};
    USHORT length = sizeof text;
    EXPECT_EQ(client.ZepDescribe(KORZEP_RC_NO_CONFIGURATION, text, &length),
              KORZEP_RC_REPLY_TOO_SMALL);
    EXPECT_EQ(length, std::strlen("fleet file refused"));
    EXPECT_EQ(std::string(text, sizeof text), "xxxx") << "nothing written";
    EXPECT_EQ(client.ZepDescribe(KORZEP_RC_NO_CONFIGURATION, text, nullptr),
              KORZEP_RC_BAD_ARGUMENT);
}

TEST(SimEngine, RefusalReasonHoldsNoControlBytes) {
    setenv("KORDLLS_DLL_PATH", KORDLLS_SIM_ENGINE_DIR, 1);
    setenv("KORZEP_FLEET", "/nonexistent/two\nlines\x1b[2J", 1);
    CKorZepDll client;
    Described refusal = Describe(client, KORZEP_DESCRIBE_REFUSAL);
    EXPECT_EQ(refusal.result, 0);
    EXPECT_EQ(refusal.text.rfind("/nonexistent/two?lines?[2J: cannot be read", 0), 0u)
        << refusal.text;
}

// Only a regular file of reasonable size is read: anything else would hang, grow without
// end or pass for an empty fleet. One process each: the engine reads its fleet once.
struct SpecialFleetCase {
    const char* what;
    const char* why;
};

class SimEngineSpecialFleets : public ::testing::TestWithParam<SpecialFleetCase> {};

TEST_P(SimEngineSpecialFleets, AreRefusedWithTheirReason) {
    TempFolder folder;
    const std::string what = GetParam().what;
    std::string path = folder.str() + "/" + what;
    if (what == "fifo") {
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    } else if (what == "folder") {
        path = folder.str();
    } else if (what == "device") {
        path = "/dev/zero";
    } else {
        std::ofstream{path};
        std::filesystem::resize_file(path, (16 << 20) + 1);
    }
    DebugCapture debug;
    setenv("KORDLLS_DLL_PATH", KORDLLS_SIM_ENGINE_DIR, 1);
    setenv("KORZEP_FLEET", path.c_str(), 1);
    CKorZepDll client;
    EnumeratedRecords().clear();
    EXPECT_EQ(client.ZepEnumPrinters(0, CollectRecord), KORZEP_RC_NO_CONFIGURATION);
    EXPECT_NE(debug.joined().find("KorZep: fleet refused: " + path + ": " + GetParam().why),
              std::string::npos)
        << debug.joined();
}

INSTANTIATE_TEST_SUITE_P(Files, SimEngineSpecialFleets,
                         ::testing::Values(SpecialFleetCase{"folder", "is not a regular file"},
                                           SpecialFleetCase{"fifo", "is not a regular file"},
                                           SpecialFleetCase{"device", "is not a regular file"},
                                           SpecialFleetCase{"big", "is larger than 16 MiB"}),
                         CaseName<SpecialFleetCase>);

const char* const kAlertFleet = R"([printer]
port = ALERTING
alerts = 0x1 0x800 0x10000 0x2
alert-interval = 5
)";

TEST(SimEngine, AlertsReachTheSubscribedWindowUntilReleased) {
    SimEngine engine(kAlertFleet);
    CKorZepDll client;
    HWND window =
        CreateWindowExA(0, "alerts", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    // Bits 0 to 10 and bit 16 selected: the alert 0x800 (bit 11) is never posted.
    ALERTS selection{0x000107FF};
    ASSERT_EQ(client.ZepCaptureAlerts(1, &selection, window, 0), 0);
    std::vector<LPARAM> words;
    MSG message;
    while (words.size() < 6 && GetMessageA(&message, window, 0, 0) > 0) {
        EXPECT_EQ(message.message, static_cast<UINT>(SIMZEP_WM_ALERT));
        EXPECT_EQ(message.wParam, 1u);
        words.push_back(message.lParam);
    }
    EXPECT_EQ(words, (std::vector<LPARAM>{0x1, 0x10000, 0x2, 0x1, 0x10000, 0x2}));
    ASSERT_EQ(client.ZepReleaseAlerts(1, 1), 0);
    EXPECT_EQ(client.ZepReleaseAlerts(1, 1), KORZEP_RC_NOT_SUBSCRIBED);

    unsigned char held[16];
    USHORT length = sizeof held;
    ASSERT_EQ(client.ZepQueryAlerts(0, 1, 2, held, &length), 0);
    EXPECT_EQ(Bytes(held, held + length), Bytes({1, 0, 0, 0, 0, 8, 0, 0, 0, 0, 1, 0, 2, 0, 0, 0}));
    length = 15;
    EXPECT_EQ(client.ZepQueryAlerts(0, 1, 2, held, &length), KORZEP_RC_REPLY_TOO_SMALL);
    EXPECT_EQ(length, 16);
    EXPECT_TRUE(DestroyWindow(window));
}

TEST(SimEngine, SubscriptionNeedsAWindow) {
    SimEngine engine(kAlertFleet);
    CKorZepDll client;
    ALERTS selection{zepwire::kAlwaysSelected};
    EXPECT_EQ(client.ZepCaptureAlerts(1, &selection, nullptr, 0), KORZEP_RC_BAD_ARGUMENT);
    EXPECT_EQ(client.ZepCaptureAlerts(1, nullptr, HWND_MESSAGE, 0), KORZEP_RC_BAD_ARGUMENT);
    EXPECT_EQ(client.ZepCaptureAlerts(9, &selection, HWND_MESSAGE, 0), KORZEP_RC_UNKNOWN_PRINTER);
}

}  // namespace
