// The port a CUPS queue makes from its device URI, without a CUPS server: a server's
// text reaches the description only as a well-formed scheme.
#include <gtest/gtest.h>

#include <string>

#include "win32/core/cups_queues.h"
#include "win32/spooler.h"

namespace {

TEST(CupsQueues, DescribesAPortByItsDeviceUrisScheme) {
    struct {
        const char* uri;
        const char* description;
        DWORD type;
    } cases[] = {
        {"SOCKET://printer:9100", "Standard TCP/IP Port", PORT_TYPE_WRITE | PORT_TYPE_NET_ATTACHED},
        {"usb://Korvane/Velmora", "Local Port", PORT_TYPE_WRITE},
        {"cups-pdf:/", "CUPS cups-pdf Port", PORT_TYPE_WRITE},
        {nullptr, "CUPS Port", PORT_TYPE_WRITE},
        {"no scheme here", "CUPS Port", PORT_TYPE_WRITE},
        // Not schemes: nothing, a digit first, a blank, a terminal's escape sequence.
        {":", "CUPS Port", PORT_TYPE_WRITE},
        {"9p://x", "CUPS Port", PORT_TYPE_WRITE},
        {"my scheme://x", "CUPS Port", PORT_TYPE_WRITE},
        {"\x1b[2J:", "CUPS Port", PORT_TYPE_WRITE},
    };
    for (const auto& c : cases) {
        const kordlls::spooler::Port port = kordlls::spooler::CupsPort("queue", c.uri);
        EXPECT_EQ(port.name, "queue");
        EXPECT_EQ(port.monitor, "CUPS");
        EXPECT_EQ(port.description, c.description) << (c.uri != nullptr ? c.uri : "(null)");
        EXPECT_EQ(port.type, c.type) << (c.uri != nullptr ? c.uri : "(null)");
    }
}

}  // namespace
