// Ports against the mock engine: the fixture loads the mock, links the module (for its
// messages) and makes records.
#pragma once

#include <gtest/gtest.h>

#include <kordlls/kordlls.h>

#include <array>
#include <cstring>
#include <vector>

#include "tests/support/debug_capture.h"
#include "tests/support/mock_engine.h"

using Bytes = std::vector<unsigned char>;

inline PRTINFO makeRecord(USHORT adapterType, USHORT portType, USHORT flags = 0,
                          USHORT printer = 0x0102,
                          std::array<unsigned char, 6> lan = {0x00, 0x00, 0x5A, 0x11, 0x22, 0x33}) {
    PRTINFO record;
    std::memset(&record, 0xEE, sizeof record);  // reserved ranges hold the engine's bytes
    std::memcpy(record.LanAddress, lan.data(), lan.size());
    record.hPrinter = printer;
    record.PortFlags = flags;
    record.NetworkType = 0x20;
    record.AdapterType = adapterType;
    record.PortType = portType;
    return record;
}

inline Bytes bytesOf(const CBuffer& buffer) {
    const unsigned char* first = buffer;
    return Bytes(first, first + buffer.GetSize());
}

inline CBuffer bufferOf(const Bytes& bytes) {
    return CBuffer(bytes.data(), static_cast<ULONG>(bytes.size()));
}

class PortTest : public ::testing::Test {
protected:
    // Before any port of the test registers.
    PortTest() { mock.script(MOCKZEP_REGISTER_APP, kAppId); }
    void SetUp() override { InitKorDLLs(); }

    static constexpr int16_t kAppId = 0x31;

    // Calls of one entry point, from after the port's registration on.
    std::vector<MockCall> calls(MockZepEntry entry) const { return mock.calls(entry); }

    MockEngine mock;
    PRTINFO record = makeRecord(4, 3, PRTINFO_BIDI | PRTINFO_NPA);
};
