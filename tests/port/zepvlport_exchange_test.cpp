#include <gtest/gtest.h>

#include "tests/port/port_fixture.h"
#include "tests/support/wire_bytes.h"

namespace {

const std::string kFailureText = " CZEPVLport::SendBidi - failed...\n ";

class PortExchange : public PortTest {
protected:
    std::vector<uint32_t> capacities() const {
        std::vector<uint32_t> offered;
        for (const MockCall& call : mock.calls(MOCKZEP_SEND_BIDI)) {
            offered.push_back(call.capacity);
        }
        return offered;
    }

    CZEPVLport port{&record};
};

TEST_F(PortExchange, ReplyThatFitsAtOnce) {
    Bytes reply10 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    mock.script(MOCKZEP_SEND_BIDI, mockAnswer(0, reply10));
    CBuffer request = bufferOf({0xAA, 0xBB});
    CBuffer reply = bufferOf(Bytes(5000, 0x55));
    DebugCapture capture;
    EXPECT_EQ(port.SendBidi(0x42, request, reply, 0xFEEDu), 0);
    EXPECT_EQ(bytesOf(reply), reply10);
    EXPECT_EQ(capacities(), std::vector<uint32_t>{1024});
    MockCall call = mock.calls(MOCKZEP_SEND_BIDI).at(0);
    EXPECT_EQ(call.arguments[0], kAppId) << "application id";
    EXPECT_EQ(call.arguments[1], 0x0102) << "printer handle";
    EXPECT_EQ(call.arguments[2], 0xFEED) << "pass-through value";
    EXPECT_EQ(call.arguments[3], 0x42) << "command";
    EXPECT_EQ(call.arguments[7], 2) << "request length";
    EXPECT_EQ(call.bytes, (Bytes{0xAA, 0xBB}));
    EXPECT_EQ(bytesOf(request), (Bytes{0xAA, 0xBB})) << "the request is not changed";
    EXPECT_TRUE(capture.texts().empty());
}

TEST_F(PortExchange, GrowsByOneKilobyteUntilTheReplyFits) {
    mock.script(MOCKZEP_SEND_BIDI, mockAnswer(0, Bytes(2500, 0x61), 3072));
    CBuffer reply;
    EXPECT_EQ(port.SendBidi(CBuffer(), reply, 0), 0);
    EXPECT_EQ(capacities(), (std::vector<uint32_t>{1024, 2048, 3072}));
    EXPECT_EQ(bytesOf(reply), Bytes(2500, 0x61));
    MockCall call = mock.calls(MOCKZEP_SEND_BIDI).at(0);
    EXPECT_EQ(call.arguments[3], zepwire::kBidiCommand) << "the default command";
    EXPECT_EQ(call.arguments[7], 0) << "an empty request has length 0";
    EXPECT_NE(call.arguments[6], 0) << "and is a pointer to a zero byte, not null";
}

TEST_F(PortExchange, GivesUpAfterTheHundredAndFirstTry) {
    mock.setDefault(MOCKZEP_SEND_BIDI, mockAnswer(-18));
    CBuffer reply = bufferOf({9, 9, 9});
    DebugCapture capture;
    EXPECT_EQ(port.SendBidi(CBuffer(), reply, 0), -18);
    std::vector<uint32_t> offered = capacities();
    ASSERT_EQ(offered.size(), 101u);
    for (size_t i = 0; i < offered.size(); ++i) {
        ASSERT_EQ(offered[i], 1024u * (i + 1)) << "try " << i + 1;
    }
    EXPECT_EQ(offered.back(), 102400u + 1024u);
    EXPECT_EQ(bytesOf(reply), Bytes{0});
    EXPECT_EQ(capture.texts(), std::vector<std::string>{kFailureText});
}

TEST_F(PortExchange, AnEngineFailureLeavesOneZeroByte) {
    mock.script(MOCKZEP_SEND_BIDI, mockAnswer(-5, Bytes(10, 0x41)));
    CBuffer reply;
    DebugCapture capture;
    EXPECT_EQ(port.SendBidi(bufferOf({1}), reply, 0), -5);
    EXPECT_EQ(bytesOf(reply), Bytes{0});
    EXPECT_EQ(capture.texts(), std::vector<std::string>{kFailureText})
        << "written directly, without the trace's frame";
}

TEST_F(PortExchange, OneBufferCanCarryTheRequestAndTheReply) {
    mock.script(MOCKZEP_SEND_BIDI, mockAnswer(0, {0x00, 0x12, 0x34, 0x56}));
    CBuffer buffer = bufferOf({0x04, 0x00});
    EXPECT_EQ(port.SendBidi(buffer, buffer, 0), 0);
    EXPECT_EQ(mock.calls(MOCKZEP_SEND_BIDI).at(0).bytes, (Bytes{0x04, 0x00}));
    EXPECT_EQ(bytesOf(buffer), (Bytes{0x00, 0x12, 0x34, 0x56}));
}

TEST_F(PortExchange, AnEmptyReplyIsEmpty) {
    mock.script(MOCKZEP_SEND_BIDI, mockAnswer(0, {}));
    CBuffer reply = bufferOf({1, 2});
    EXPECT_EQ(port.SendBidi(CBuffer(), reply, 0), 0);
    EXPECT_EQ(reply.GetSize(), 0u);
}

TEST_F(PortExchange, AReplyLengthBeyondTheCapacityIsCutToIt) {
    mock.script(MOCKZEP_SEND_BIDI, mockAnswer(0, Bytes(10, 0x33), 0, 5000));
    CBuffer reply;
    EXPECT_EQ(port.SendBidi(CBuffer(), reply, 0), 0);
    EXPECT_EQ(reply.GetSize(), 1024u) << "never more than the engine was offered";
}

TEST_F(PortExchange, AReplyBufferThatCannotGrowEndsTheExchange) {
    CBuffer reply = bufferOf({7});
    DebugCapture capture;
    AfxFailNextAllocations(1);
    EXPECT_EQ(port.SendBidi(CBuffer(), reply, 0), ZEPVL_RC_NO_MEMORY);
    EXPECT_EQ(AfxPendingAllocationFailures(), 0u);
    EXPECT_TRUE(mock.calls(MOCKZEP_SEND_BIDI).empty()) << "no engine call without a reply buffer";
    EXPECT_EQ(bytesOf(reply), Bytes{0});
    EXPECT_EQ(capture.texts(), std::vector<std::string>{kFailureText});
}

TEST_F(PortExchange, LongRequestsAreReportedAndSentWithTheirSizeIn16Bits) {
    mock.script(MOCKZEP_SEND_BIDI, mockAnswer(0));
    CBuffer request = bufferOf(Bytes(65536 + 3, 0x11));
    CBuffer reply;
    DebugCapture capture;
    EXPECT_EQ(port.SendBidi(request, reply, 0), 0);
    EXPECT_EQ(mock.calls(MOCKZEP_SEND_BIDI).at(0).arguments[7], 3);
    EXPECT_EQ(capture.texts(),
              std::vector<std::string>{
                  "\nCZEPVLport::LogIt: Data overflow in GetUshortSize in CBuffer 65539\n"});
}

TEST_F(PortExchange, NpaSendsThePayloadAloneUnderTheBidiCommand) {
    mock.script(MOCKZEP_SEND_BIDI, mockAnswer(0, {0x0F}));
    mock.script(MOCKZEP_SEND_BIDI, mockAnswer(0, {0x0F}));
    CBuffer reply;
    EXPECT_EQ(port.SendNPA(CBuffer(zepwire::kPanelPacket, sizeof zepwire::kPanelPacket), reply, 7),
              0);
    EXPECT_EQ(port.SendNPA(bufferOf({0xA5, 0x00, 0x00, 0x50}), reply, 0), 0);
    std::vector<MockCall> calls = mock.calls(MOCKZEP_SEND_BIDI);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].bytes, BytesOf(zepwire::kPanel));
    EXPECT_EQ(calls[0].arguments[3], zepwire::kBidiCommand);
    EXPECT_EQ(calls[0].arguments[2], 7);
    EXPECT_TRUE(calls[1].bytes.empty()) << "a bare header sends an empty request";
    EXPECT_EQ(calls[1].arguments[7], 0);
    EXPECT_EQ(bytesOf(reply), Bytes{0x0F});
}

TEST_F(PortExchange, AnNpaPacketShorterThanItsHeaderIsRefused) {
    CBuffer reply = bufferOf({1, 2, 3});
    DebugCapture capture;
    EXPECT_EQ(port.SendNPA(bufferOf({0xA5, 0x00, 0x00}), reply, 0), ZEPVL_RC_SHORT_PACKET);
    EXPECT_EQ(port.SendNPA(CBuffer(), reply, 0), ZEPVL_RC_SHORT_PACKET);
    EXPECT_TRUE(mock.calls(MOCKZEP_SEND_BIDI).empty());
    EXPECT_EQ(bytesOf(reply), Bytes{0});
    EXPECT_EQ(capture.texts(), (std::vector<std::string>{kFailureText, kFailureText}));
}

TEST_F(PortExchange, TheShortFormsSendWhatTheFullFormSends) {
    CBuffer request = bufferOf(BytesOf(zepwire::kCurrentDsa));
    CBuffer reply;
    port.SendBidi(zepwire::kBidiCommand, request, reply, 3);
    port.SendBidi(request, reply, 3);
    port.SendNPA(bufferOf({0xA5, 0x00, 0x02, 0x50, 0x04, 0x00}), reply, 3);
    std::vector<MockCall> calls = mock.calls(MOCKZEP_SEND_BIDI);
    ASSERT_EQ(calls.size(), 3u);
    for (const MockCall& call : calls) {
        EXPECT_EQ(call.bytes, calls[0].bytes);
        for (size_t at : {0u, 1u, 2u, 3u, 7u}) {
            EXPECT_EQ(call.arguments[at], calls[0].arguments[at]) << "argument " << at;
        }
    }
}

using PortStatus = PortExchange;

TEST_F(PortStatus, SendTheirExactRequests) {
    CBuffer panel;
    port.IsOnLine();
    port.GetPanel(panel);
    port.GetPanelAndAttributes(panel);
    port.GetCurrentDSA();
    port.RegisterForVLSAlerts(nullptr, 0, 0, 0);
    std::vector<MockCall> calls = mock.calls(MOCKZEP_SEND_BIDI);
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].bytes, BytesOf(zepwire::kOnLineProbe));
    EXPECT_EQ(calls[1].bytes, BytesOf(zepwire::kPanel));
    EXPECT_EQ(calls[2].bytes, BytesOf(zepwire::kPanelAndAttributes));
    EXPECT_EQ(calls[3].bytes, BytesOf(zepwire::kCurrentDsa));
    EXPECT_EQ(calls[4].bytes, BytesOf(zepwire::kOnLineProbe)) << "the alert probe";
    for (const MockCall& call : calls) {
        EXPECT_EQ(call.arguments[2], 0) << "pass-through value";
        EXPECT_EQ(call.arguments[3], zepwire::kBidiCommand);
    }
}

TEST_F(PortStatus, OnLineIsTheExchangeResult) {
    mock.script(MOCKZEP_SEND_BIDI, mockAnswer(0, {}));
    mock.script(MOCKZEP_SEND_BIDI, mockAnswer(-7));
    EXPECT_EQ(port.IsOnLine(), 0) << "even an empty reply is an answer";
    EXPECT_EQ(port.IsOnLine(), -7);
}

TEST_F(PortStatus, PanelDropsTheFirstByte) {
    mock.script(MOCKZEP_SEND_BIDI, mockAnswer(0, {0x00, 0x41, 0x42}));
    mock.script(MOCKZEP_SEND_BIDI, mockAnswer(0, {0x00}));
    mock.script(MOCKZEP_SEND_BIDI, mockAnswer(-3, {0x00, 0x41}));
    CBuffer panel = bufferOf({1, 2, 3, 4});
    EXPECT_EQ(port.GetPanel(panel), 0);
    EXPECT_EQ(bytesOf(panel), (Bytes{0x41, 0x42}));
    EXPECT_EQ(port.GetPanelAndAttributes(panel), 0);
    EXPECT_EQ(panel.GetSize(), 0u);
    panel = bufferOf({1});
    EXPECT_EQ(port.GetPanel(panel), -3) << "a refusal";
    EXPECT_EQ(panel.GetSize(), 0u);
}

TEST_F(PortStatus, CurrentDsaReadsThreeBytesMostSignificantFirst) {
    struct {
        Bytes reply;
        int32_t result;
        ULONG expected;
    } cases[] = {
        {{0x00, 0x00, 0x01, 0x02}, 0, 258},       {{0xFF, 0x12, 0x34, 0x56, 0x78}, 0, 0x123456},
        {{0x00, 0x01, 0x02}, 0, 0x800000},        {{0x00, 0x80, 0x00, 0x00}, 0, 0x800000},
        {{0x00, 0x00, 0x01, 0x02}, -9, 0x800000},
    };
    for (const auto& c : cases) {
        mock.script(MOCKZEP_SEND_BIDI, mockAnswer(c.result, c.reply));
        EXPECT_EQ(port.GetCurrentDSA(), c.expected) << c.reply.size() << " bytes, rc " << c.result;
    }
}

using PortAlerts = PortExchange;

TEST_F(PortAlerts, TheSelectionWordReachesTheEngine) {
    struct {
        UCHAR selection, firstOption;
        uint32_t word;
    } cases[] = {
        {0x00, 0, 0x000007FF}, {0xFF, 1, 0x000FFFFF}, {0x01, 1, 0x00010FFF},
        {0x20, 0, 0x000207FF}, {0x1F, 0, 0x0000FFFF}, {0xE0, 0x80, 0x000F07FF},
    };
    HWND window =
        CreateWindowExA(0, "", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    for (const auto& c : cases) {
        EXPECT_EQ(port.RegisterForVLSAlerts(window, c.firstOption, c.selection, 0x5C), 0u);
    }
    std::vector<MockCall> calls = mock.calls(MOCKZEP_CAPTURE_ALERTS);
    ASSERT_EQ(calls.size(), std::size(cases));
    for (size_t i = 0; i < calls.size(); ++i) {
        ASSERT_EQ(calls[i].bytes.size(), 4u);
        const std::vector<unsigned char>& bytes = calls[i].bytes;
        uint32_t word = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
                        uint32_t{bytes[3]} << 24;
        EXPECT_EQ(word, cases[i].word) << std::hex << "selection " << int{cases[i].selection};
        EXPECT_EQ(calls[i].arguments[1], 0x0102);
        EXPECT_EQ(calls[i].arguments[3], reinterpret_cast<intptr_t>(window));
        EXPECT_EQ(calls[i].arguments[4], 0x5C) << "the third option unchanged";
    }
}

TEST_F(PortAlerts, APrinterThatFailsTheProbeIsNotSubscribed) {
    mock.script(MOCKZEP_SEND_BIDI, mockAnswer(-11));
    DebugCapture capture;
    EXPECT_EQ(port.RegisterForVLSAlerts(nullptr, 1, 2, 3), static_cast<ULONG>(-11));
    EXPECT_TRUE(mock.calls(MOCKZEP_CAPTURE_ALERTS).empty());
    EXPECT_EQ(capture.texts(), std::vector<std::string>{kFailureText});
}

TEST_F(PortAlerts, SubscriptionCodesComeBackUnsigned) {
    mock.script(MOCKZEP_CAPTURE_ALERTS, -2);
    mock.script(MOCKZEP_RELEASE_ALERTS, -6);
    EXPECT_EQ(port.RegisterForVLSAlerts(nullptr, 0, 0, 0), 0xFFFFFFFEu);
    MockCall capture = mock.calls(MOCKZEP_CAPTURE_ALERTS).at(0);
    EXPECT_EQ(capture.arguments[3], 0) << "a null window passes unchanged";
    EXPECT_EQ(port.DeRegisterForDSA(), 0xFFFFFFFAu);
    EXPECT_EQ(mock.calls(MOCKZEP_RELEASE_ALERTS).at(0).arguments,
              (std::vector<int64_t>{kAppId, 0x0102, 1}));
}

TEST_F(PortAlerts, QueryCutsTheBufferToWhatTheEngineWrote) {
    mock.script(MOCKZEP_QUERY_ALERTS, mockAnswer(0, Bytes(10, 0xA1)));
    mock.script(MOCKZEP_QUERY_ALERTS, mockAnswer(-4));
    CBuffer alerts = bufferOf(Bytes(20000, 1));
    EXPECT_EQ(port.QueryAlerts(0x77, alerts), 0u);
    EXPECT_EQ(bytesOf(alerts), Bytes(10, 0xA1));
    EXPECT_EQ(port.QueryAlerts(0x78, alerts), static_cast<ULONG>(-4));
    EXPECT_EQ(alerts.GetSize(), 4096u);
    std::vector<MockCall> calls = mock.calls(MOCKZEP_QUERY_ALERTS);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].capacity, 4096u);
    EXPECT_EQ(calls[0].arguments[1], 0x77) << "the caller's value";
    EXPECT_EQ(calls[0].arguments[2], 0x0102);
    EXPECT_EQ(calls[0].arguments[3], 2);
}

TEST_F(PortAlerts, AQueryNeverTakesMoreThanTheSpaceOffered) {
    mock.script(MOCKZEP_QUERY_ALERTS, mockAnswer(0, Bytes(4096, 0xA2), 0, 5000));
    CBuffer alerts;
    EXPECT_EQ(port.QueryAlerts(1, alerts), 0u);
    EXPECT_EQ(bytesOf(alerts), Bytes(4096, 0xA2));
}

}  // namespace
