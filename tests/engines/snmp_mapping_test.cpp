// How the SNMP engine turns an agent's objects into its answers: names kept printable and
// short, the DSA bit by bit, the panel's lines, the alert rows and their words.
#include <gtest/gtest.h>

#include "engines/snmp/Mapping.h"
#include "engines/snmp/Oids.h"
#include "tests/support/case_name.h"

namespace {

using namespace snmpzep;

Value Bytes(const Oid& name, const std::string& bytes) {
    Value value;
    value.name = name;
    value.kind = Value::Kind::Bytes;
    value.bytes = bytes;
    return value;
}

Value Integer(const Oid& name, int64_t integer) {
    Value value;
    value.name = name;
    value.kind = Value::Kind::Integer;
    value.integer = integer;
    return value;
}

TEST(SnmpMapping, TextsFromAgentsArePrintableTrimmedAndCut) {
    EXPECT_EQ(CleanText("  LOBBY  ", 80), "LOBBY");
    EXPECT_EQ(CleanText(std::string("AB\0CD", 5), 80), "AB") << "nothing after a zero byte";
    EXPECT_EQ(CleanText("A\x01\x7f\x1b[2JB", 80), "A??\?[2JB");
    EXPECT_EQ(CleanText("B\xc3\xbcro", 80), "B??ro");
    EXPECT_EQ(CleanText(std::string(200, 'x'), 80), std::string(80, 'x'));
    EXPECT_EQ(CleanText("abc   def", 5), "abc") << "no blank left at the cut";
    EXPECT_EQ(CleanText("   ", 80), "");
}

TEST(SnmpMapping, IdentityTakesTheFirstSixByteInterfaceAndFallsBack) {
    std::vector<Value> scalars{
        Bytes(oids::kSysDescr, "Laser printer"), Bytes(oids::kSysName, "lobby-lx"),
        Value{Join(oids::kHrDeviceDescr, {1}), Value::Kind::Missing, 0, {}, {}},
        Bytes(Join(oids::kPrtGeneralPrinterName, {1}), "")};
    std::vector<Value> interfaces{
        Bytes(Join(oids::kIfPhysAddress, {1}), ""),
        Bytes(Join(oids::kIfPhysAddress, {2}), "12345678"),
        Bytes(Join(oids::kIfPhysAddress, {3}), std::string("\x00\x00\x5a\x01\x02\x03", 6)),
        Bytes(Join(oids::kIfPhysAddress, {4}), std::string("\x00\x00\x5a\x09\x09\x09", 6))};
    Identity identity = IdentityFrom(scalars, interfaces, 1);
    ASSERT_TRUE(identity.lanAddress.has_value());
    EXPECT_EQ(*identity.lanAddress, std::string("\x00\x00\x5a\x01\x02\x03", 6));
    EXPECT_EQ(AdapterName(identity), "Laser printer") << "sysDescr without hrDeviceDescr";
    EXPECT_EQ(PortName("", identity), "lobby-lx") << "sysName without a printer name";
    EXPECT_EQ(PortName("CONFIGURED", identity), "CONFIGURED");

    scalars[2] = Bytes(Join(oids::kHrDeviceDescr, {1}), "LX-200");
    scalars[3] = Bytes(Join(oids::kPrtGeneralPrinterName, {1}), "LOBBY");
    identity = IdentityFrom(scalars, {}, 1);
    EXPECT_FALSE(identity.lanAddress.has_value());
    EXPECT_EQ(AdapterName(identity), "LX-200");
    EXPECT_EQ(PortName("", identity), "LOBBY");
    EXPECT_EQ(IdentityFrom(scalars, {}, 2).deviceDescr, "") << "another device's row";
}

struct DsaCase {
    const char* what;
    std::string errorState;
    int64_t deviceStatus;
    uint32_t dsa;
};

class SnmpDsa : public ::testing::TestWithParam<DsaCase> {};

TEST_P(SnmpDsa, BitByBit) {
    std::vector<Value> values{
        Bytes(Join(oids::kHrPrinterDetectedErrorState, {1}), GetParam().errorState),
        Integer(Join(oids::kHrDeviceStatus, {1}), GetParam().deviceStatus)};
    EXPECT_EQ(DsaFrom(values, 1), GetParam().dsa);
}

const DsaCase kDsaCases[] = {
    {"none", std::string("\x00\x00", 2), 2, 0},
    {"empty", "", 2, 0},
    {"low paper", "\x80", 2, 0x0001},
    {"jam and low toner", "\x24", 3, 0x0024},
    {"overdue maintenance", std::string("\x00\x02", 2), 2, 0x4000},
    {"every bit of two octets", "\xff\xff", 2, 0xFFFF},
    {"third octet is not read", std::string("\x00\x00\xff", 3), 2, 0},
    {"down", "\x02", 5, 0x10040},
};

INSTANTIATE_TEST_SUITE_P(Cases, SnmpDsa, ::testing::ValuesIn(kDsaCases), CaseName<DsaCase>);

TEST(SnmpMapping, OnLineUnlessTheDeviceIsDown) {
    EXPECT_TRUE(OnLine({Integer(Join(oids::kHrDeviceStatus, {1}), 2)}, 1));
    EXPECT_TRUE(OnLine({Integer(Join(oids::kHrDeviceStatus, {1}), 3)}, 1)) << "warning";
    EXPECT_FALSE(OnLine({Integer(Join(oids::kHrDeviceStatus, {1}), 5)}, 1));
    EXPECT_TRUE(OnLine({}, 1)) << "an agent without the Host Resources MIB answered";
    EXPECT_TRUE(OnLine({Integer(Join(oids::kHrDeviceStatus, {2}), 5)}, 1)) << "another device";
}

TEST(SnmpMapping, PanelLinesInIndexOrderJoinedByLineFeeds) {
    Oid line = Join(oids::kPrtConsoleDisplayBufferText, {1});
    std::vector<Value> walk{Bytes(Join(line, {2}), "TRAY 2\x01LETTER   "),
                            Bytes(Join(line, {1}), "READY"), Bytes(Join(line, {10}), "LAST"),
                            Bytes(Join(oids::kPrtConsoleDisplayBufferText, {2, 1}), "OTHER"),
                            Integer(Join(line, {3}), 7)};
    EXPECT_EQ(PanelFrom(walk, 1), "READY\nTRAY 2?LETTER\nLAST");
    EXPECT_EQ(PanelFrom({}, 1), "");
}

TEST(SnmpMapping, AlertRowsFromTheTableOrATrap) {
    auto column = [](uint32_t c, uint32_t device, uint32_t index) {
        return Join(oids::kPrtAlertEntry, {c, device, index});
    };
    std::vector<Value> values{Integer(column(4, 1, 9), 13),
                              Integer(column(7, 1, 9), 8),
                              Integer(column(4, 1, 2), 11),
                              Integer(column(7, 1, 2), 1104),
                              Integer(column(7, 2, 5), 8),  // another device
                              Bytes(column(8, 1, 2), "Toner low"),
                              Integer(Join(oids::kPrtAlertEntry, {7, 1}), 3)};  // no index
    std::vector<AlertRow> rows = AlertRowsFrom(values, 1);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].index, 2u);
    EXPECT_EQ(rows[0].group, 11);
    EXPECT_EQ(rows[0].code, 1104);
    EXPECT_EQ(rows[1].index, 9u);
    EXPECT_EQ(rows[1].code, 8);
}

struct WordCase {
    const char* what;
    int64_t code;
    int64_t group;
    uint32_t word;
};

class SnmpAlertWord : public ::testing::TestWithParam<WordCase> {};

TEST_P(SnmpAlertWord, OneClassPerCode) {
    EXPECT_EQ(AlertWord(AlertRow{1, GetParam().group, GetParam().code}), GetParam().word);
}

const WordCase kWords[] = {
    {"other", 1, 5, 0x001},
    {"unknown code", 4242, 5, 0x001},
    {"cover open", 3, 6, 0x002},
    {"door open", 501, 6, 0x002},
    {"jam", 8, 13, 0x004},
    {"paper low", 807, 8, 0x008},
    {"input almost empty", 12, 8, 0x008},
    {"paper out", 808, 8, 0x010},
    {"tray missing", 801, 8, 0x010},
    {"toner low", 1104, 11, 0x020},
    {"supply almost empty", 12, 11, 0x020},
    {"toner out", 1101, 11, 0x040},
    {"supply empty", 13, 11, 0x040},
    {"empty elsewhere", 13, 5, 0x001},
    {"output full", 903, 9, 0x080},
    {"output subunit full", 15, 9, 0x080},
    {"off line", 22, 5, 0x100},
    {"motor failure", 33, 10, 0x200},
    {"door closed", 502, 6, 0x400},
    {"ready", 507, 5, 0x400},
};

INSTANTIATE_TEST_SUITE_P(Cases, SnmpAlertWord, ::testing::ValuesIn(kWords), CaseName<WordCase>);

}  // namespace
