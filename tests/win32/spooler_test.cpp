// EnumPortsA over the registry's monitors and a CUPS server of the test's own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/cups_server.h"
#include "tests/support/require_started.h"
#include "tests/support/spooler_registry.h"
#include "tests/support/temp_folder.h"
#include "win32/errors.h"
#include "win32/registry.h"
#include "win32/spooler.h"

namespace {

void DescribeMonitor(const std::string& monitor, const char* description) {
    SetSpoolerKey(kSpoolerMonitors + monitor, description);
}

struct Listed {
    std::string name;
    std::string monitor;
    std::string description;
    DWORD type;
    bool operator==(const Listed& o) const {
        return name == o.name && monitor == o.monitor && description == o.description;
    }
};
std::ostream& operator<<(std::ostream& out, const Listed& p) {
    return out << p.name << "|" << p.monitor << "|" << p.description;
}

// The list at a level, through the size query and a buffer of exactly the size needed,
// checking that every string lies inside the buffer behind the records.
std::vector<Listed> List(DWORD level) {
    DWORD needed = 0xFFFF;
    DWORD count = 0xFFFF;
    std::vector<Listed> result;
    if (!EnumPortsA(nullptr, level, nullptr, 0, &needed, &count)) {
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        EXPECT_EQ(count, 0u);
    } else {
        EXPECT_EQ(needed, 0u);
        EXPECT_EQ(count, 0u);
        return result;
    }
    std::vector<BYTE> buffer(needed, 0xCC);
    DWORD used = 0;
    EXPECT_TRUE(EnumPortsA(nullptr, level, buffer.data(), needed, &used, &count));
    EXPECT_EQ(used, needed);
    const size_t record = level == 1 ? sizeof(PORT_INFO_1) : sizeof(PORT_INFO_2);
    const char* strings = reinterpret_cast<const char*>(buffer.data() + count * record);
    const char* end = reinterpret_cast<const char*>(buffer.data() + needed);
    auto inside = [&](const char* text) {
        EXPECT_TRUE(text >= strings && text < end);
        EXPECT_NE(std::memchr(text, 0, static_cast<size_t>(end - text)), nullptr);
        return std::string(text);
    };
    for (DWORD i = 0; i < count; ++i) {
        if (level == 1) {
            auto* info = reinterpret_cast<PORT_INFO_1*>(buffer.data()) + i;
            result.push_back({inside(info->pName), "", "", 0});
        } else {
            auto* info = reinterpret_cast<PORT_INFO_2*>(buffer.data()) + i;
            result.push_back({inside(info->pPortName), inside(info->pMonitorName),
                              inside(info->pDescription), info->fPortType});
        }
    }
    return result;
}

class SpoolerTest : public ::testing::Test {
protected:
    // No CUPS server unless a test starts one: the machine's own is never asked.
    void SetUp() override { setenv("CUPS_SERVER", (folder_.path() / "no-cupsd.sock").c_str(), 1); }
    TempFolder folder_;
};

TEST_F(SpoolerTest, RefusesBadArguments) {
    DWORD needed = 7;
    DWORD count = 7;
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    std::string local = std::string("\\\\") + host;
    std::string other = "\\\\not-" + std::string(host);
    struct {
        const char* server;
        DWORD level;
        bool withNeeded;
        bool withCount;
        DWORD error;
    } cases[] = {
        {nullptr, 2, false, true, RPC_X_NULL_REF_POINTER},
        {nullptr, 2, true, false, RPC_X_NULL_REF_POINTER},
        {other.c_str(), 2, true, true, RPC_S_SERVER_UNAVAILABLE},
        {nullptr, 0, true, true, ERROR_INVALID_LEVEL},
        {nullptr, 3, true, true, ERROR_INVALID_LEVEL},
        {local.c_str(), 4, true, true, ERROR_INVALID_LEVEL},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(EnumPortsA(const_cast<char*>(c.server), c.level, nullptr, 0,
                                c.withNeeded ? &needed : nullptr, c.withCount ? &count : nullptr));
        EXPECT_EQ(GetLastError(), c.error) << (c.server ? c.server : "null") << " " << c.level;
    }
    // The local machine's name, with or without its backslashes and in any case, is local.
    for (std::string name : {local, std::string(host), std::string("")}) {
        for (char& ch : name) {
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        }
        EXPECT_TRUE(EnumPortsA(name.data(), 2, nullptr, 0, &needed, &count)) << name;
        EXPECT_EQ(needed, 0u);
        EXPECT_EQ(count, 0u);
    }
}

TEST_F(SpoolerTest, DescribesRegistryPortsFromPortMonitorOrName) {
    AddSpoolerPort("Standard TCP/IP Port", "IP_10.0.0.5", nullptr);
    AddSpoolerPort("Local Port", "LPT1:", "Local Port");
    DescribeMonitor("Korvane Monitor", "Korvane Network Port");
    AddSpoolerPort("Korvane Monitor", "KOR_1", nullptr);
    AddSpoolerPort("Korvane Monitor", "KOR_2", "Korvane TCP/IP Port");
    // A description that is no string is no description.
    HKEY key;
    ASSERT_EQ(
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, (kSpoolerMonitors + "Local Port\\Ports\\LPT1:").c_str(),
                      0, KEY_ALL_ACCESS, &key),
        ERROR_SUCCESS);
    DWORD number = 5;
    ASSERT_EQ(RegSetValueExA(key, "Description", 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&number), sizeof number),
              ERROR_SUCCESS);
    RegCloseKey(key);

    std::vector<Listed> expected = {
        {"KOR_1", "Korvane Monitor", "Korvane Network Port", 0},
        {"KOR_2", "Korvane Monitor", "Korvane TCP/IP Port", 0},
        {"LPT1:", "Local Port", "Local Port", 0},
        {"IP_10.0.0.5", "Standard TCP/IP Port", "Standard TCP/IP Port", 0},
    };
    EXPECT_EQ(List(2), expected);
    std::vector<Listed> names;
    for (const Listed& port : expected) {
        names.push_back({port.name, "", "", 0});
    }
    EXPECT_EQ(List(1), names);
}

TEST_F(SpoolerTest, TooSmallBufferGivesTheSizeAndWritesNothing) {
    AddSpoolerPort("Standard TCP/IP Port", "IP_1", nullptr);
    AddSpoolerPort("Standard TCP/IP Port", "IP_2", nullptr);
    for (DWORD level : {1u, 2u}) {
        DWORD needed = 0;
        DWORD count = 9;
        EXPECT_FALSE(EnumPortsA(nullptr, level, nullptr, 0, &needed, &count));
        const DWORD record = level == 1 ? sizeof(PORT_INFO_1) : sizeof(PORT_INFO_2);
        const DWORD strings = level == 1 ? 5 + 5 : 2 * (5 + 21 + 21);
        EXPECT_EQ(needed, 2 * record + strings);
        std::vector<BYTE> buffer(needed, 0xCC);
        DWORD again = 0;
        count = 9;
        SetLastError(0);
        EXPECT_FALSE(EnumPortsA(nullptr, level, buffer.data(), needed - 1, &again, &count));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        EXPECT_EQ(again, needed);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(buffer, std::vector<BYTE>(needed, 0xCC));
        // A buffer larger than needed is filled at its start.
        buffer.assign(needed + 64, 0xCC);
        EXPECT_TRUE(EnumPortsA(nullptr, level, buffer.data(), needed + 64, &again, &count));
        EXPECT_EQ(count, 2u);
        EXPECT_EQ(again, needed);
        EXPECT_EQ(buffer[needed], 0xCC);
    }
}

// A port key nobody may read (an empty access list): the list fails with the registry's
// code instead of reading as shorter.
TEST_F(SpoolerTest, UnreadablePortFailsTheCall) {
    AddSpoolerPort("Standard TCP/IP Port", "IP_1", nullptr);
    AddUnreadableSpoolerPort("Standard TCP/IP Port", "IP_2");
    DWORD needed = 0;
    DWORD count = 0;
    EXPECT_FALSE(EnumPortsA(nullptr, 2, nullptr, 0, &needed, &count));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(count, 0u);
}

TEST_F(SpoolerTest, ListsCupsQueuesAfterTheRegistry) {
    CupsServer cups({"socket", "ipp", "ipps", "http", "lpd", "usb", "parallel", "serial", "beh"});
    REQUIRE_STARTED(cups);
    struct {
        const char* queue;
        const char* uri;
        const char* description;
        DWORD type;
    } queues[] = {
        {"q_socket", "socket://printer:9100", "Standard TCP/IP Port", 9},
        {"q_ipp", "ipp://printer/ipp/print", "Standard TCP/IP Port", 9},
        {"q_ipps", "ipps://printer/ipp/print", "Standard TCP/IP Port", 9},
        {"q_http", "http://printer:631/ipp", "Standard TCP/IP Port", 9},
        {"q_lpd", "lpd://printer/queue", "Standard TCP/IP Port", 9},
        {"q_usb", "usb://Korvane/Velmora", "Local Port", 1},
        {"q_parallel", "parallel:/dev/lp0", "Local Port", 1},
        {"q_serial", "serial:/dev/ttyS0?baud=9600", "Local Port", 1},
        {"q_beh", "beh://1/3/5/socket://printer", "CUPS beh Port", 1},
    };
    for (const auto& q : queues) {
        ASSERT_TRUE(cups.AddQueue(q.queue, q.uri)) << q.queue;
    }
    AddSpoolerPort("Standard TCP/IP Port", "IP_1", nullptr);
    setenv("CUPS_SERVER", cups.socket().c_str(), 1);

    std::vector<Listed> listed = List(2);
    ASSERT_EQ(listed.size(), 1 + std::size(queues));
    EXPECT_EQ(listed[0], (Listed{"IP_1", "Standard TCP/IP Port", "Standard TCP/IP Port", 0}));
    for (const auto& q : queues) {
        Listed want{q.queue, "CUPS", q.description, q.type};
        bool found = false;
        for (const Listed& port : listed) {
            if (port.name == q.queue) {
                found = true;
                EXPECT_EQ(port, want);
                EXPECT_EQ(port.type, q.type) << q.queue;
            }
        }
        EXPECT_TRUE(found) << q.queue;
    }
}

TEST_F(SpoolerTest, CupsServerWithoutQueuesGivesNoEntries) {
    CupsServer cups({});
    REQUIRE_STARTED(cups);
    setenv("CUPS_SERVER", cups.socket().c_str(), 1);
    EXPECT_TRUE(List(2).empty());
}

// A server that takes the connection and never answers: the list comes without it, and
// within the second the answer may take (with room for a slow machine).
TEST_F(SpoolerTest, SilentCupsServerIsGivenUpAfterOneSecond) {
    AddSpoolerPort("Standard TCP/IP Port", "IP_1", nullptr);
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    setenv("CUPS_SERVER", ("127.0.0.1:" + std::to_string(ntohs(address.sin_port))).c_str(), 1);

    auto start = std::chrono::steady_clock::now();
    DWORD needed = 0;
    DWORD count = 0;
    EXPECT_FALSE(EnumPortsA(nullptr, 2, nullptr, 0, &needed, &count));
    auto took = std::chrono::steady_clock::now() - start;
    close(listener);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(needed, sizeof(PORT_INFO_2) + 5 + 21 + 21);
    EXPECT_LT(took, std::chrono::milliseconds(2500));
}

}  // namespace
