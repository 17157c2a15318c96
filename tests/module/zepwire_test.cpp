// The protocol every engine decodes is pinned here once, byte for byte: a change to a
// shared constant would otherwise pass every test that builds its expectation from it.
#include <gtest/gtest.h>

#include "module/engine/ZepWire.h"
#include "tests/support/wire_bytes.h"

using Bytes = std::vector<unsigned char>;

TEST(ZepWire, RequestsAreTheBytesEnginesDecode) {
    EXPECT_EQ(zepwire::kBidiCommand, 0x93);
    EXPECT_EQ(BytesOf(zepwire::kOnLineProbe), (Bytes{0x03, 0x04, 0x00, 0xFF}));
    EXPECT_EQ(BytesOf(zepwire::kPanel), (Bytes{0xE0, 0xE1, 0x04}));
    EXPECT_EQ(BytesOf(zepwire::kPanelAndAttributes), (Bytes{0xE0, 0xE1, 0x02}));
    EXPECT_EQ(BytesOf(zepwire::kCurrentDsa), (Bytes{0x04, 0x00}));
    for (const unsigned char* header :
         {zepwire::kOnLineProbePacket, zepwire::kPanelPacket, zepwire::kPanelAndAttributesPacket}) {
        EXPECT_EQ(Bytes(header, header + zepwire::kNpaHeaderSize)[0], 0xA5);
    }
}

TEST(ZepWire, NetworkInformationAndTypes) {
    EXPECT_EQ(zepwire::kNickNameInfo, 5);
    EXPECT_EQ(zepwire::kAdapterInfo, 0x81);
    EXPECT_EQ(zepwire::kUaaOffset, 12u);
    EXPECT_EQ((std::vector<uint32_t>(std::begin(zepwire::kNetTypes), std::end(zepwire::kNetTypes))),
              (std::vector<uint32_t>{0x20, 2, 4}));
    EXPECT_EQ(zepwire::kOstraMask &
                  (zepwire::kAdapterOstra | zepwire::kAdapterOstra16 | zepwire::kAdapterOstra32),
              0x31);
}

TEST(ZepWire, AlertWordPacking) {
    EXPECT_EQ(zepwire::PackAlerts(0x00, 0), 0x000007FFu);
    EXPECT_EQ(zepwire::PackAlerts(0x01, 1), 0x00010FFFu);
    EXPECT_EQ(zepwire::PackAlerts(0x20, 0), 0x000207FFu);
    EXPECT_EQ(zepwire::PackAlerts(0xFF, 1), 0x000FFFFFu);
}
