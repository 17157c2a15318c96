#include <gtest/gtest.h>

#include <kordlls/kordlls.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/support/debug_capture.h"
#include "tests/support/mock_engine.h"
#include "tests/support/temp_folder.h"

namespace {

using Texts = std::vector<std::string>;
using Arguments = std::vector<int64_t>;

int64_t address(const void* pointer) {
    return static_cast<int64_t>(reinterpret_cast<intptr_t>(pointer));
}

struct EntryCall {
    int entry;
    Arguments arguments;
};

std::vector<EntryCall> entryCalls(const MockEngine& mock) {
    std::vector<EntryCall> all;
    for (const MockCall& call : mock.calls()) {
        all.push_back({call.entry, call.arguments});
    }
    return all;
}

bool operator==(const EntryCall& a, const EntryCall& b) {
    return a.entry == b.entry && a.arguments == b.arguments;
}

std::ostream& operator<<(std::ostream& out, const EntryCall& call) {
    out << "entry " << call.entry << " (";
    for (int64_t argument : call.arguments) {
        out << argument << " ";
    }
    return out << ")";
}

const EntryCall registration{MOCKZEP_REGISTER_APP, {-1}};
EntryCall unregistration(int64_t id) {
    return {MOCKZEP_UNREGISTER_APP, {id}};
}

TEST(EngineClient, WithoutAnEngineWritesEveryTextAndIsCounted) {
    TempFolder empty;
    setenv("KORDLLS_DLL_PATH", empty.str().c_str(), 1);
    DebugCapture capture;
    auto* first = new CKorZepDll;
    EXPECT_EQ(capture.texts(),
              (Texts{"CDll failed to load KorZep.DLL",
                     "CDll failed to get address ofZepRegisterApp in KorZep.DLL"}));
    EXPECT_EQ(first->GetAppId(), 0);
    capture.clear();

    CString port = "LPT1:";
    EXPECT_EQ(first->ZepEnumSpecificPort(0, port, nullptr), KORZEP_RC_NO_ENTRY_POINT);
    EXPECT_STREQ(port, "LPT1:");
    EXPECT_EQ(capture.texts(),
              Texts{"CDll failed to get address ofZepEnumSpecificPort in KorZep.DLL"});
    capture.clear();

    auto* second = new CKorZepDll;
    EXPECT_EQ(capture.texts(), Texts{"CDll failed to load KorZep.DLL"})
        << "the first client was counted, so the second does not register";
    capture.clear();
    delete first;
    EXPECT_TRUE(capture.texts().empty());
    delete second;
    EXPECT_EQ(capture.texts(),
              Texts{"CDll failed to get address ofZepUnregisterApp in KorZep.DLL"});
}

TEST(EngineClient, AnEngineWithoutEntryPointsIsCalledForNothing) {
    MockEngine bare(KORDLLS_MOCK_BARE_ENGINE_DIR);
    DebugCapture capture;
    {
        CKorZepDll client;
        EXPECT_EQ(client.Loaded(), 1);
        UINT nets = 0;
        EXPECT_EQ(client.ZepGetNets(&nets), KORZEP_RC_NO_ENTRY_POINT);
    }
    EXPECT_EQ(capture.texts(),
              (Texts{"CDll failed to get address ofZepRegisterApp in KorZep.DLL",
                     "CDll failed to get address ofZepGetNets in KorZep.DLL",
                     "CDll failed to get address ofZepUnregisterApp in KorZep.DLL"}));
    EXPECT_EQ(bare.callCount(), 0);
}

TEST(EngineClient, AnEngineWithoutDescribeServesAllElse) {
    MockEngine undescribed(KORDLLS_MOCK_UNDESCRIBED_ENGINE_DIR);
    undescribed.script(MOCKZEP_REGISTER_APP, 4);
    undescribed.script(MOCKZEP_GET_NETS, mockAnswer(0, {0x22, 0, 0, 0}));
    DebugCapture capture;
    CKorZepDll client;
    EXPECT_EQ(client.GetAppId(), 4);
    UINT nets = 0;
    EXPECT_EQ(client.ZepGetNets(&nets), 0);
    EXPECT_EQ(nets, 0x22u);
    char text[16] = "untouched";
    USHORT length = sizeof text;
    EXPECT_EQ(client.ZepDescribe(KORZEP_DESCRIBE_REFUSAL, text, &length), KORZEP_RC_NO_ENTRY_POINT);
    EXPECT_EQ(length, sizeof text);
    EXPECT_STREQ(text, "untouched");
    EXPECT_EQ(capture.texts(), Texts{"CDll failed to get address ofZepDescribe in KorZep.DLL"});
    EXPECT_EQ(undescribed.callCount(), 2) << "registration and ZepGetNets";
}

TEST(EngineClient, RegistersOnceAndTheLastClientUnregisters) {
    MockEngine mock;
    mock.script(MOCKZEP_REGISTER_APP, 7);
    auto* first = new CKorZepDll;
    auto* second = new CKorZepDll(CString("KorZep.DLL"));
    EXPECT_EQ(second->GetAppId(), 7);
    delete first;
    EXPECT_EQ(entryCalls(mock), std::vector<EntryCall>{registration});
    delete second;
    EXPECT_EQ(entryCalls(mock), (std::vector<EntryCall>{registration, unregistration(7)}));

    mock.script(MOCKZEP_REGISTER_APP, 8);
    CKorZepDll third;
    EXPECT_EQ(third.GetAppId(), 8) << "a new first client registers again";
}

TEST(EngineClient, ARefusedRegistrationIsNotCounted) {
    MockEngine mock;
    mock.script(MOCKZEP_REGISTER_APP, -3);
    mock.script(MOCKZEP_REGISTER_APP, 5);
    auto* refused = new CKorZepDll;
    EXPECT_EQ(refused->GetAppId(), -3);
    ULONG length = 0;
    refused->ZepSendBidi(1, 0, 0x93, nullptr, &length, nullptr, 0);
    EXPECT_EQ(mock.calls(MOCKZEP_SEND_BIDI).at(0).arguments.at(0), -3) << "the refused id";

    auto* accepted = new CKorZepDll;
    EXPECT_EQ(accepted->GetAppId(), 5);
    delete refused;
    EXPECT_TRUE(mock.calls(MOCKZEP_UNREGISTER_APP).empty())
        << "an uncounted client uncounts nothing";
    auto* later = new CKorZepDll;
    delete accepted;
    EXPECT_TRUE(mock.calls(MOCKZEP_UNREGISTER_APP).empty());
    delete later;
    EXPECT_EQ(mock.calls(MOCKZEP_REGISTER_APP).size(), 2u);
    ASSERT_EQ(mock.calls(MOCKZEP_UNREGISTER_APP).size(), 1u);
    EXPECT_EQ(mock.calls(MOCKZEP_UNREGISTER_APP)[0].arguments, Arguments{5});
}

TEST(EngineClient, TheIdIsTheLow16BitsOfTheResult) {
    MockEngine mock;
    mock.script(MOCKZEP_REGISTER_APP, 0x1FFFF);
    mock.script(MOCKZEP_REGISTER_APP, 0x12345);
    {
        CKorZepDll negative;
        EXPECT_EQ(negative.GetAppId(), -1) << "0xFFFF is a refusal";
    }
    CKorZepDll client;
    EXPECT_EQ(client.GetAppId(), 0x2345);
    EXPECT_EQ(mock.calls(MOCKZEP_REGISTER_APP).size(), 2u);
}

TEST(EngineClient, TheWindowConstructorActsAsTheNameConstructor) {
    MockEngine mock;
    mock.script(MOCKZEP_REGISTER_APP, 3);
    HWND window =
        CreateWindowExA(0, "", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    {
        CKorZepDll withWindow(window, "KorZep.DLL");
        CKorZepDll withNull(static_cast<HWND>(nullptr), "KorZep.DLL");
        EXPECT_EQ(withNull.GetAppId(), 3);
        EXPECT_EQ(withNull.Loaded(), 1);
    }
    EXPECT_EQ(entryCalls(mock), (std::vector<EntryCall>{registration, unregistration(3)}));
}

TEST(EngineClient, CopiesCountThemselvesAsNewClients) {
    MockEngine mock;
    mock.script(MOCKZEP_REGISTER_APP, -2);
    mock.script(MOCKZEP_REGISTER_APP, 9);
    auto* refused = new CKorZepDll;
    auto* copy = new CKorZepDll(*refused);
    EXPECT_EQ(copy->GetAppId(), 9) << "no client was counted, so the copy registers";
    auto* copyOfCopy = new CKorZepDll(*copy);
    CKorZepDll assigned;
    assigned = *refused;
    delete refused;
    delete copy;
    EXPECT_TRUE(mock.calls(MOCKZEP_UNREGISTER_APP).empty());
    delete copyOfCopy;
    EXPECT_TRUE(mock.calls(MOCKZEP_UNREGISTER_APP).empty())
        << "the assigned client is still counted";
    EXPECT_EQ(mock.calls(MOCKZEP_REGISTER_APP).size(), 2u);
}

uint16_t countPrinters(PRTINFO* info);
int printersSeen = 0;
uint16_t countPrinters(PRTINFO* info) {
    printersSeen += info->hPrinter;
    return 0;
}
void noNetInfo(void*, uint32_t) {}

struct Forwarding {
    const char* what;
    MockZepEntry entry;
    std::function<LONG(CKorZepDll&)> call;
    Arguments expected;
};

char adapter[81];
char portName[81];
unsigned char replyBuffer[16];
unsigned char requestBuffer[4];
ULONG replyLength;
USHORT netLength;
ALERTS alerts;
HWND alertWindow = reinterpret_cast<HWND>(0x4321);
PRTINFO prtRecord;
UINT nets;
char describedText[32];
USHORT describedLength;

class ForwardingOperations : public ::testing::TestWithParam<Forwarding> {};

TEST_P(ForwardingOperations, PassTheirArgumentsWithTheIdWhereTheEngineWantsIt) {
    MockEngine mock;
    mock.script(MOCKZEP_REGISTER_APP, 0x0B);
    mock.script(GetParam().entry, 40 + GetParam().entry);
    CKorZepDll client;
    EXPECT_EQ(GetParam().call(client), 40 + GetParam().entry) << "the result is unchanged";
    std::vector<MockCall> calls = mock.calls(GetParam().entry);
    ASSERT_EQ(calls.size(), 1u) << "one look-up, one call";
    EXPECT_EQ(calls[0].arguments, GetParam().expected);
}

const int64_t id = 0x0B;

INSTANTIATE_TEST_SUITE_P(
    Table, ForwardingOperations,
    ::testing::Values(
        Forwarding{"ZepEnumPrinters",
                   MOCKZEP_ENUM_PRINTERS,
                   [](CKorZepDll& c) { return c.ZepEnumPrinters(0xA1B2C3D4, countPrinters); },
                   {id, 0xA1B2C3D4, address(reinterpret_cast<void*>(countPrinters))}},
        Forwarding{"ZepGetPrinterName",
                   MOCKZEP_GET_PRINTER_NAME,
                   [](CKorZepDll& c) { return c.ZepGetPrinterName(0xBEEF, 77, adapter, portName); },
                   {0xBEEF, 77, address(adapter), address(portName)}},
        Forwarding{"ZepSendBidi",
                   MOCKZEP_SEND_BIDI,
                   [](CKorZepDll& c) {
                       replyLength = sizeof replyBuffer;
                       return c.ZepSendBidi(0x1234, 0xFFFFFFFF, 0x93, replyBuffer, &replyLength,
                                            requestBuffer, 4);
                   },
                   {id, 0x1234, 0xFFFFFFFF, 0x93, address(replyBuffer), address(&replyLength),
                    address(requestBuffer), 4}},
        Forwarding{"ZepGetNetInfo",
                   MOCKZEP_GET_NET_INFO,
                   [](CKorZepDll& c) {
                       netLength = 16;
                       return c.ZepGetNetInfo(0x0102, 0x20, 0x81, replyBuffer, &netLength,
                                              noNetInfo);
                   },
                   {0x0102, 0x20, 0x81, address(replyBuffer), address(&netLength),
                    address(reinterpret_cast<void*>(noNetInfo))}},
        Forwarding{"ZepSetNetInfo",
                   MOCKZEP_SET_NET_INFO,
                   [](CKorZepDll& c) { return c.ZepSetNetInfo(0x0203, 4, 5, requestBuffer, 3); },
                   {0x0203, 4, 5, address(requestBuffer), 3}},
        Forwarding{
            "ZepCaptureAlerts",
            MOCKZEP_CAPTURE_ALERTS,
            [](CKorZepDll& c) { return c.ZepCaptureAlerts(0x0304, &alerts, alertWindow, 0xC5); },
            {id, 0x0304, address(&alerts), address(alertWindow), 0xC5}},
        Forwarding{"ZepReleaseAlerts",
                   MOCKZEP_RELEASE_ALERTS,
                   [](CKorZepDll& c) { return c.ZepReleaseAlerts(0x0405, -9); },
                   {id, 0x0405, -9}},
        Forwarding{"ZepQueryAlerts",
                   MOCKZEP_QUERY_ALERTS,
                   [](CKorZepDll& c) {
                       netLength = 16;
                       return c.ZepQueryAlerts(0x0A0B, 0x0506, 2, replyBuffer, &netLength);
                   },
                   {id, 0x0A0B, 0x0506, 2, address(replyBuffer), address(&netLength)}},
        Forwarding{"ZepGetPrtInfo",
                   MOCKZEP_GET_PRT_INFO,
                   [](CKorZepDll& c) { return c.ZepGetPrtInfo(0x0607, &prtRecord, -4); },
                   {0x0607, address(&prtRecord), -4}},
        Forwarding{"ZepGetNets",
                   MOCKZEP_GET_NETS,
                   [](CKorZepDll& c) { return c.ZepGetNets(&nets); },
                   {address(&nets)}},
        Forwarding{"ZepDescribe",
                   MOCKZEP_DESCRIBE,
                   [](CKorZepDll& c) {
                       describedLength = sizeof describedText;
                       return c.ZepDescribe(-44, describedText, &describedLength);
                   },
                   {-44, address(describedText), address(&describedLength)}}),
    CaseName<Forwarding>);

TEST(EngineClient, EnumSpecificPortLetsTheEngineShortenTheName) {
    MockEngine mock;
    mock.script(MOCKZEP_REGISTER_APP, 0x21);
    std::vector<unsigned char> records(2 * sizeof(PRTINFO), 0);
    records[offsetof(PRTINFO, hPrinter)] = 3;
    records[sizeof(PRTINFO) + offsetof(PRTINFO, hPrinter)] = 4;
    MockAnswer shortened;
    shortened.reply = records;
    shortened.extra = {'N', 'P', 0};
    mock.script(MOCKZEP_ENUM_SPECIFIC_PORT, shortened);
    CKorZepDll client;
    CString port = "NPI00A1B2";
    printersSeen = 0;
    EXPECT_EQ(client.ZepEnumSpecificPort(0x55, port, countPrinters), 0);
    EXPECT_STREQ(port, "NP");
    EXPECT_EQ(port.GetLength(), 2);
    EXPECT_EQ(printersSeen, 3 + 4) << "one callback per record";

    std::vector<MockCall> calls = mock.calls(MOCKZEP_ENUM_SPECIFIC_PORT);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arguments[0], 0x21);
    EXPECT_EQ(calls[0].arguments[1], 0x55);
    std::string handed(calls[0].bytes.begin(), calls[0].bytes.end());
    EXPECT_EQ(handed, std::string("NPI00A1B2", 10)) << "the text and its zero byte";
}

}  // namespace
