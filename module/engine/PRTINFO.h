// The two records that cross between the module and a communication engine. Both are
// wire formats: exact sizes and offsets, little-endian integers, no padding beyond the
// reserved ranges. Engines written against this header exchange them byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the engine records are little-endian and are read in place");

// Port flags.
#define PRTINFO_BIDI 0x0001
#define PRTINFO_NPA 0x0002
#define PRTINFO_TOKEN_RING 0x8000

// The port type that is never a port number.
#define PRTINFO_PORT_TYPE_NONE 0x0101

// One printer port as the engine knows it, 412 bytes. The reserved ranges are the
// engine's; the module copies them and reads nothing of them.
struct PRTINFO {
    unsigned char LanAddress[6];  // the adapter's network address
    unsigned char Reserved1[80];
    uint16_t hPrinter;   // the engine's handle of the port
    uint16_t PortFlags;  // PRTINFO_BIDI, PRTINFO_NPA, PRTINFO_TOKEN_RING
    unsigned char Reserved2[2];
    uint32_t NetworkType;  // reported, not interpreted
    uint16_t AdapterType;  // 1, 2, 4, 8, 0x10 or 0x20
    uint16_t PortType;     // the port's number on adapters 2, 4 and 8
    unsigned char Reserved3[312];
};

static_assert(sizeof(PRTINFO) == 412, "PRTINFO is 412 bytes");
static_assert(offsetof(PRTINFO, LanAddress) == 0, "PRTINFO layout");
static_assert(offsetof(PRTINFO, Reserved1) == 6, "PRTINFO layout");
static_assert(offsetof(PRTINFO, hPrinter) == 86, "PRTINFO layout");
static_assert(offsetof(PRTINFO, PortFlags) == 88, "PRTINFO layout");
static_assert(offsetof(PRTINFO, Reserved2) == 90, "PRTINFO layout");
static_assert(offsetof(PRTINFO, NetworkType) == 92, "PRTINFO layout");
static_assert(offsetof(PRTINFO, AdapterType) == 96, "PRTINFO layout");
static_assert(offsetof(PRTINFO, PortType) == 98, "PRTINFO layout");
static_assert(offsetof(PRTINFO, Reserved3) == 100, "PRTINFO layout");

// The alert classes a window subscribes to: one 32-bit word of flags. Bits 0 to 10 are
// always set; bits 11 to 15 carry bits 0 to 4 of the caller's selection byte, bit 16
// says the first option byte was not 0, bits 17 to 19 carry bits 5 to 7 of the
// selection; bits 20 to 31 are 0. What each class means is the engine's.
struct ALERTS {
    uint32_t Selected;
};

static_assert(sizeof(ALERTS) == 4, "ALERTS is 4 bytes");
