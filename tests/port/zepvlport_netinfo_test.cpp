#include <gtest/gtest.h>

#include "tests/port/port_fixture.h"

namespace {

class PortNetInfo : public PortTest {
protected:
    std::vector<int64_t> typesTried(MockZepEntry entry) const {
        std::vector<int64_t> types;
        for (const MockCall& call : mock.calls(entry)) {
            types.push_back(call.arguments[1]);
        }
        return types;
    }

    CZEPVLport port{&record};
};

TEST_F(PortNetInfo, ReadTriesTheListUntilATypeAnswers) {
    mock.script(MOCKZEP_GET_NET_INFO, mockAnswer(-5));
    mock.script(MOCKZEP_GET_NET_INFO, mockAnswer(0, Bytes(30, 0x3C)));
    CBuffer block;
    EXPECT_EQ(port.ZEPGetNetInfo(0x81, block, 0), 0);
    EXPECT_EQ(bytesOf(block), Bytes(30, 0x3C));
    EXPECT_EQ(typesTried(MOCKZEP_GET_NET_INFO), (std::vector<int64_t>{0x20, 2}));
    std::vector<MockCall> calls = mock.calls(MOCKZEP_GET_NET_INFO);
    EXPECT_EQ(calls[0].capacity, 8192u) << "an empty block reads 8192 bytes";
    EXPECT_EQ(calls[0].arguments[0], 0x0102);
    EXPECT_EQ(calls[0].arguments[2], 0x81);
    EXPECT_EQ(calls[0].arguments[5], 0) << "no callback";
    EXPECT_EQ(port.MostRecentlyUsedNetType(), 2u);
}

TEST_F(PortNetInfo, ReadOfAGivenTypeKeepsTheRecordedType) {
    mock.script(MOCKZEP_GET_NET_INFO, mockAnswer(0, Bytes(12, 1)));
    CBuffer block = bufferOf(Bytes(100, 0));
    EXPECT_EQ(port.ZEPGetNetInfo(5, block, 4), 0);
    EXPECT_EQ(typesTried(MOCKZEP_GET_NET_INFO), std::vector<int64_t>{4});
    EXPECT_EQ(mock.calls(MOCKZEP_GET_NET_INFO)[0].capacity, 100u) << "the block's own size";
    EXPECT_EQ(block.GetSize(), 12u);
    EXPECT_EQ(port.MostRecentlyUsedNetType(), 0u);
}

TEST_F(PortNetInfo, AFailedReadIsReportedAndLeavesOneByte) {
    mock.setDefault(MOCKZEP_GET_NET_INFO, mockAnswer(-21));
    PRTINFO other = makeRecord(2, 1, 0, 0xAB);
    CZEPVLport port2(&other);
    CBuffer block = bufferOf(Bytes(50, 9));
    DebugCapture capture;
    EXPECT_EQ(port2.ZEPGetNetInfo(5, block, 0), -21);
    EXPECT_EQ(typesTried(MOCKZEP_GET_NET_INFO), (std::vector<int64_t>{0x20, 2, 4}));
    EXPECT_EQ(block.GetSize(), 1u);
    EXPECT_EQ(capture.texts(),
              std::vector<std::string>{
                  "\nCZEPVLport::LogIt: GetNetInfo failed with ZEP rc -21; hPrinter: 0xab \n"});
    EXPECT_EQ(port2.MostRecentlyUsedNetType(), 0u);
}

TEST_F(PortNetInfo, ALengthRaisedByAFailedReadNeverExceedsTheBlock) {
    mock.script(MOCKZEP_GET_NET_INFO, mockAnswer(-1, {}, 0, 65535));
    mock.script(MOCKZEP_GET_NET_INFO, mockAnswer(-1, {}, 0, 64));
    mock.script(MOCKZEP_GET_NET_INFO, mockAnswer(0, Bytes(64, 2)));
    CBuffer block = bufferOf(Bytes(200, 0));
    EXPECT_EQ(port.ZEPGetNetInfo(0x81, block, 0), 0);
    std::vector<MockCall> calls = mock.calls(MOCKZEP_GET_NET_INFO);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].capacity, 200u);
    EXPECT_EQ(calls[2].capacity, 64u) << "the length is set once and kept as the engine left it";
    EXPECT_EQ(block.GetSize(), 64u);
}

TEST_F(PortNetInfo, AReadNeverTakesMoreThanTheBlockOffered) {
    // The engine claims 500 bytes of a 100-byte block: the caller gets the 100 it wrote.
    mock.script(MOCKZEP_GET_NET_INFO, mockAnswer(0, Bytes(100, 7), 0, 500));
    CBuffer block = bufferOf(Bytes(100, 0));
    EXPECT_EQ(port.ZEPGetNetInfo(0x81, block, 2), 0);
    EXPECT_EQ(bytesOf(block), Bytes(100, 7));
}

TEST_F(PortNetInfo, WriteOfAGivenTypeRecordsIt) {
    CBuffer block = bufferOf({'N', 'i', 'c', 'k', 0});
    EXPECT_EQ(port.ZEPSetNetInfo(5, block, 4), 0);
    EXPECT_EQ(port.MostRecentlyUsedNetType(), 4u);
    std::vector<MockCall> calls = mock.calls(MOCKZEP_SET_NET_INFO);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arguments[0], 0x0102);
    EXPECT_EQ(calls[0].arguments[1], 4);
    EXPECT_EQ(calls[0].arguments[2], 5);
    EXPECT_EQ(calls[0].arguments[4], 5) << "length";
    EXPECT_EQ(calls[0].bytes, (Bytes{'N', 'i', 'c', 'k', 0}));
    EXPECT_EQ(block.GetSize(), 5u) << "unchanged";
}

TEST_F(PortNetInfo, WriteTriesTheListAndRecordsTheTypeThatTookIt) {
    mock.script(MOCKZEP_SET_NET_INFO, -1);
    mock.script(MOCKZEP_SET_NET_INFO, -1);
    CBuffer block = bufferOf({1, 2, 3});
    EXPECT_EQ(port.ZEPSetNetInfo(0x81, block, 0), 0);
    EXPECT_EQ(typesTried(MOCKZEP_SET_NET_INFO), (std::vector<int64_t>{0x20, 2, 4}));
    EXPECT_EQ(port.MostRecentlyUsedNetType(), 4u);
}

TEST_F(PortNetInfo, AFailedWriteIsReportedAndKeepsTheCallersBlock) {
    mock.setDefault(MOCKZEP_SET_NET_INFO, mockAnswer(-30));
    CBuffer block = bufferOf({1, 2, 3});
    DebugCapture capture;
    EXPECT_EQ(port.ZEPSetNetInfo(0x81, block, 0), -30);
    EXPECT_EQ(port.ZEPSetNetInfo(0x81, block, 2), -30);
    EXPECT_EQ(typesTried(MOCKZEP_SET_NET_INFO), (std::vector<int64_t>{0x20, 2, 4, 2}));
    EXPECT_EQ(bytesOf(block), (Bytes{1, 2, 3})) << "the data to write is not lost";
    const std::string report =
        "\nCZEPVLport::LogIt: SetNetInfo failed with ZEP rc -30; hPrinter: 0x102 \n";
    EXPECT_EQ(capture.texts(), (std::vector<std::string>{report, report}));
    EXPECT_EQ(port.MostRecentlyUsedNetType(), 0u);
}

TEST_F(PortNetInfo, LongBlocksAreReportedOncePerTry) {
    mock.setDefault(MOCKZEP_SET_NET_INFO, mockAnswer(-1));
    mock.script(MOCKZEP_SET_NET_INFO, -1);
    mock.script(MOCKZEP_SET_NET_INFO, 0);
    CBuffer block = bufferOf(Bytes(65536 + 7, 0));
    DebugCapture capture;
    EXPECT_EQ(port.ZEPSetNetInfo(0x81, block, 0), 0);
    std::vector<MockCall> calls = mock.calls(MOCKZEP_SET_NET_INFO);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].arguments[4], 7) << "the size modulo 65536";
    const std::string overflow =
        "\nCZEPVLport::LogIt: Data overflow in GetUshortSize in CBuffer 65543\n";
    EXPECT_EQ(capture.texts(), (std::vector<std::string>{overflow, overflow}));
}

}  // namespace
