#include <gtest/gtest.h>

#include "tests/port/port_fixture.h"
#include "tests/support/case_name.h"

namespace {

struct AdapterCase {
    const char* what;
    USHORT adapterType;
    USHORT portType;
    int ostra, vorel, tessel, jobStatistics;
    UCHAR rii, vlsPortType;
    USHORT portNumber;
};

class AdapterTypes : public ::testing::TestWithParam<AdapterCase> {};

TEST_P(AdapterTypes, DeriveFamiliesAndPortNumbers) {
    const AdapterCase& c = GetParam();
    PRTINFO record = makeRecord(c.adapterType, c.portType);
    CZEPVLport port(&record);
    EXPECT_EQ(port.IsOstra(), c.ostra);
    EXPECT_EQ(port.IsVorel(), c.vorel);
    EXPECT_EQ(port.IsTessel(), c.tessel);
    EXPECT_EQ(port.SupportsJobStatistics(), c.jobStatistics);
    EXPECT_EQ(port.RIIAdapterType(), c.rii);
    EXPECT_EQ(port.VLSPortType(), c.vlsPortType);
    EXPECT_EQ(port.PortNumber(), c.portNumber);
    EXPECT_EQ(port.AdapterType(), c.adapterType);
    EXPECT_EQ(port.PortType(), c.portType);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AdapterTypes,
    ::testing::Values(AdapterCase{"ostra 1 none", 1, 0x101, 1, 0, 0, 1, 2, 0x80, 0},
                      AdapterCase{"ostra 1 port 3", 1, 3, 1, 0, 0, 1, 2, 0x80, 0},
                      AdapterCase{"vorel 2 port 3", 2, 3, 0, 1, 0, 0, 3, 0, 3},
                      AdapterCase{"vorel 4 port 3", 4, 3, 0, 1, 0, 0, 3, 0, 3},
                      AdapterCase{"vorel 4 none", 4, 0x101, 0, 1, 0, 0, 3, 1, 0},
                      AdapterCase{"tessel 8 none", 8, 0x101, 0, 0, 8, 0, 1, 1, 0},
                      AdapterCase{"tessel 8 port 7", 8, 7, 0, 0, 8, 0, 1, 0, 7},
                      AdapterCase{"ostra 0x10 port 5", 0x10, 5, 1, 0, 0, 0, 2, 0x80, 0},
                      AdapterCase{"ostra 0x20 none", 0x20, 0x101, 1, 0, 0, 0, 2, 0x80, 0},
                      AdapterCase{"mixed 0x31 none", 0x31, 0x101, 1, 0, 0, 1, 0, 1, 0},
                      AdapterCase{"mixed 0x31 port 2", 0x31, 2, 1, 0, 0, 1, 0, 0, 0},
                      AdapterCase{"mixed 0x0E port 2", 0x0E, 2, 0, 1, 8, 0, 0, 0, 0},
                      AdapterCase{"unknown 0x40 none", 0x40, 0x101, 0, 0, 0, 0, 0, 1, 0},
                      AdapterCase{"zero", 0, 0, 0, 0, 0, 0, 0, 0, 0}),
    CaseName<AdapterCase>);

struct FlagCase {
    const char* what;
    USHORT flags;
    int bidi, npa, tokenRing;
    USHORT attribute;
};

class PortFlags : public ::testing::TestWithParam<FlagCase> {};

TEST_P(PortFlags, KeepOnlyTheThreeKnownBits) {
    PRTINFO record = makeRecord(4, 3, GetParam().flags);
    CZEPVLport port(&record);
    EXPECT_EQ(port.IsBidi(), GetParam().bidi);
    EXPECT_EQ(port.IsNPA(), GetParam().npa);
    EXPECT_EQ(port.IsTokenRing(), GetParam().tokenRing);
    EXPECT_EQ(port.VLSPortAttribute(), GetParam().attribute);
}

INSTANTIATE_TEST_SUITE_P(Table, PortFlags,
                         ::testing::Values(FlagCase{"bidi", 0x0001, 1, 0, 0, 0x0001},
                                           FlagCase{"npa", 0x0002, 0, 1, 0, 0x0002},
                                           FlagCase{"token ring", 0x8000, 0, 0, 1, 0x8000},
                                           FlagCase{"all bits", 0xFFFF, 1, 1, 1, 0x8003},
                                           FlagCase{"only unknown bits", 0x7FFC, 0, 0, 0, 0}),
                         CaseName<FlagCase>);

using PortIdentity = PortTest;

TEST_F(PortIdentity, EmptyPortsAnswerZeroEverywhere) {
    CZEPVLport byDefault;
    CZEPVLport fromNull(nullptr);
    for (CZEPVLport* port : {&byDefault, &fromNull}) {
        EXPECT_EQ(port->Key(), 0u);
        EXPECT_EQ(port->PrinterHandle(), 0);
        EXPECT_EQ(port->IsBidi() | port->IsNPA() | port->IsTokenRing() | port->IsOstra() |
                      port->IsVorel() | port->IsTessel() | port->SupportsJobStatistics(),
                  0);
        EXPECT_EQ(port->PortNumber(), 0);
        EXPECT_EQ(port->RIIAdapterType(), 0);
        EXPECT_EQ(port->VLSPortType(), 0);
        EXPECT_EQ(port->VLSPortAttribute(), 0);
        EXPECT_EQ(port->MostRecentlyUsedNetType(), 0u);
        EXPECT_EQ(port->NetworkType(), 0u);
    }
}

TEST_F(PortIdentity, KeepsAByteForByteCopyOfTheRecord) {
    PRTINFO original = record;
    CZEPVLport port(&record);
    std::memset(&record, 0, sizeof record);
    EXPECT_EQ(port.PrinterHandle(), 0x0102);
    EXPECT_EQ(port.NetworkType(), 0x20u);
    EXPECT_EQ(Bytes(port.LanAddress(), port.LanAddress() + 6),
              Bytes(original.LanAddress, original.LanAddress + 6));
}

Bytes keyBytes(ULONGLONG key) {
    Bytes bytes;
    for (int i = 0; i < 8; ++i) {
        bytes.push_back(static_cast<unsigned char>(key >> (8 * i)));
    }
    return bytes;
}

TEST_F(PortIdentity, KeyIsTheAddressThenThePortNumber) {
    CZEPVLport port(&record);
    EXPECT_EQ(keyBytes(port.Key()), (Bytes{0x00, 0x00, 0x5A, 0x11, 0x22, 0x33, 0x03, 0x00}));
    char address[6] = {'\xFF', 1, 2, 3, 4, '\x80'};
    EXPECT_EQ(keyBytes(CZEPVLport::Key(address, 0xABCD)),
              (Bytes{0xFF, 1, 2, 3, 4, 0x80, 0xCD, 0xAB}));

    unsigned char moved[6] = {9, 8, 7, 6, 5, 4};
    port.ResetZEPPortAddress(moved);
    EXPECT_EQ(keyBytes(port.Key()), (Bytes{9, 8, 7, 6, 5, 4, 0x03, 0x00}));
    EXPECT_EQ(port.PortNumber(), 3) << "the port number stays";
}

TEST_F(PortIdentity, CopiesAnswerAsTheOriginalAndAreClientsOfTheirOwn) {
    mock.script(MOCKZEP_REGISTER_APP, 6);
    Bytes info(18, 0);
    Bytes uaa = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
    std::copy(uaa.begin(), uaa.end(), info.begin() + 12);
    mock.script(MOCKZEP_GET_NET_INFO, mockAnswer(-1));
    mock.script(MOCKZEP_GET_NET_INFO, mockAnswer(0, info));
    auto* original = new CZEPVLport(&record);
    original->AdapterUAA();
    CZEPVLport copy(*original);
    CZEPVLport assigned;
    assigned = *original;
    delete original;
    for (CZEPVLport* port : {&copy, &assigned}) {
        EXPECT_EQ(port->Key(), 0x0003'3322'115A'0000u);
        EXPECT_EQ(port->PrinterHandle(), 0x0102);
        EXPECT_EQ(port->MostRecentlyUsedNetType(), 2u);
        EXPECT_EQ(port->IsBidi(), 1);
    }
    EXPECT_TRUE(mock.calls(MOCKZEP_UNREGISTER_APP).empty()) << "the copies still count";
    EXPECT_EQ(mock.calls(MOCKZEP_REGISTER_APP).size(), 1u);
}

TEST_F(PortIdentity, NamesComeFromTheEngineAtEveryCall) {
    MockAnswer names = mockAnswer(0, Bytes{'A', 'd', 'a', 'p'});
    names.extra = Bytes{'L', 'P', 'T', '1'};
    mock.script(MOCKZEP_GET_PRINTER_NAME, names);
    mock.script(MOCKZEP_GET_PRINTER_NAME, names);
    mock.script(MOCKZEP_GET_PRINTER_NAME, mockAnswer(-4, Bytes{'X'}));
    CZEPVLport port(&record);
    EXPECT_STREQ(port.PortName(0x11), "LPT1");
    EXPECT_STREQ(port.AdapterName(0x22), "Adap");
    EXPECT_STREQ(port.PortName(0x33), "") << "refused";
    std::vector<MockCall> calls = mock.calls(MOCKZEP_GET_PRINTER_NAME);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].arguments[0], 0x0102);
    EXPECT_EQ(calls[0].arguments[1], 0x11);
    EXPECT_EQ(calls[1].arguments[1], 0x22);
    EXPECT_NE(calls[0].arguments[2], calls[0].arguments[3]) << "two buffers";
}

TEST_F(PortIdentity, NickNamesOnlyForIpxAndType0x20) {
    mock.script(MOCKZEP_GET_NET_INFO, mockAnswer(0, Bytes{'F', 'r', 'o', 'n', 't', 0, 'x'}));
    mock.script(MOCKZEP_GET_NET_INFO, mockAnswer(-2));
    CZEPVLport port(&record);
    EXPECT_STREQ(port.AdapterNickName(2), "");
    EXPECT_TRUE(mock.calls(MOCKZEP_GET_NET_INFO).empty()) << "no engine call for type 2";
    EXPECT_STREQ(port.AdapterNickName(4), "Front");
    EXPECT_STREQ(port.AdapterNickName(0x20), "");
    std::vector<MockCall> calls = mock.calls(MOCKZEP_GET_NET_INFO);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].arguments[1], 4);
    EXPECT_EQ(calls[0].arguments[2], 5) << "information id";
    EXPECT_EQ(calls[0].capacity, 81u);
    EXPECT_EQ(calls[0].arguments[5], 0) << "no callback";
    EXPECT_EQ(calls[1].arguments[1], 0x20);
    EXPECT_EQ(port.MostRecentlyUsedNetType(), 0u);
}

TEST_F(PortIdentity, NamesNeverReadPastTheirBuffers) {
    MockAnswer full = mockAnswer(0, Bytes(200, 'a'));
    full.extra = Bytes(200, 'p');
    mock.script(MOCKZEP_GET_PRINTER_NAME, full);
    CZEPVLport port(&record);
    EXPECT_EQ(port.AdapterName(0).GetLength(), 81) << "the whole buffer, not a byte more";
}

TEST_F(PortIdentity, AdapterUaaTriesTheNetworkTypesInOrder) {
    Bytes info(18, 0);
    Bytes uaa = {0x08, 0x00, 0x5A, 0xA1, 0xB2, 0xC3};
    std::copy(uaa.begin(), uaa.end(), info.begin() + 12);
    mock.script(MOCKZEP_GET_NET_INFO, mockAnswer(-1));
    mock.script(MOCKZEP_GET_NET_INFO, mockAnswer(-1));
    mock.script(MOCKZEP_GET_NET_INFO, mockAnswer(0, info));
    CZEPVLport port(&record);
    unsigned char* field = port.AdapterUAA();
    EXPECT_EQ(Bytes(field, field + 6), uaa);
    EXPECT_EQ(port.MostRecentlyUsedNetType(), 4u);
    std::vector<MockCall> calls = mock.calls(MOCKZEP_GET_NET_INFO);
    ASSERT_EQ(calls.size(), 3u);
    const int64_t order[] = {0x20, 2, 4};
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].arguments[1], order[i]);
        EXPECT_EQ(calls[i].arguments[2], 0x81);
        EXPECT_EQ(calls[i].capacity, 70u);
    }
}

TEST_F(PortIdentity, AFailedUaaIsZeroAndReported) {
    Bytes info(18, 0x77);
    mock.script(MOCKZEP_GET_NET_INFO, mockAnswer(0, info));
    mock.setDefault(MOCKZEP_GET_NET_INFO, mockAnswer(-18));
    CZEPVLport port(&record);
    port.AdapterUAA();
    DebugCapture capture;
    unsigned char* field = port.AdapterUAA();
    EXPECT_EQ(Bytes(field, field + 6), Bytes(6, 0));
    EXPECT_EQ(field, port.AdapterUAA()) << "the pointer to the field either way";
    EXPECT_EQ(port.MostRecentlyUsedNetType(), 0x20u) << "kept from the earlier success";
    ASSERT_FALSE(capture.texts().empty());
    EXPECT_EQ(capture.texts()[0],
              "\nCZEPVLport::LogIt:  CZEPVLport::AdapterUAA() "
              "ZepGetNetInfo failed with -18(0xffffffee)!\n");
}

TEST_F(PortIdentity, ALengthRaisedByAFailedTryNeverExceedsTheBuffer) {
    mock.script(MOCKZEP_GET_NET_INFO, mockAnswer(-1, {}, 0, 60000));
    mock.script(MOCKZEP_GET_NET_INFO, mockAnswer(-1, {}, 0, 40));
    mock.script(MOCKZEP_GET_NET_INFO, mockAnswer(-1));
    CZEPVLport port(&record);
    port.AdapterUAA();
    std::vector<MockCall> calls = mock.calls(MOCKZEP_GET_NET_INFO);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].capacity, 70u) << "not the 60000 the engine wrote";
    EXPECT_EQ(calls[2].capacity, 40u) << "a lowered length is kept, as set once";
}

}  // namespace
