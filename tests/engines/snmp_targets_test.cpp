// The SNMP engine's targets file: what it accepts, the exact text of each refusal, and
// the refusal of a file other users may read.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "engines/snmp/Targets.h"
#include "tests/support/case_name.h"
#include "tests/support/temp_folder.h"

namespace {

using snmpzep::ParseTargets;
using snmpzep::Targets;
using snmpzep::Version;

TEST(SnmpTargets, EveryKeyAndTheDefaultsBlock) {
    Targets targets = ParseTargets(
        "# defaults for every printer\n"
        "trap-listen = 127.0.0.1:16262\n"
        "timeout = 250\n"
        "[printer]\n"
        "address = printer.example:1161\n"
        "version = 1\n"
        "community = office\n"
        "write-community = secret\n"
        "port = LOBBY\n"
        "adapter-type = 0x10\n"
        "port-type = 3\n"
        "host = 2\n"
        "device = 7\n"
        "retries = 0\n"
        "poll-interval = 1000\n"
        "[printer]\n"
        "address = [::1]:16161\n"
        "version = 3\n"
        "user = tester\n"
        "auth-passphrase = authpass123\n"
        "priv-passphrase = privpass123\n"
        "context = panel\n"
        "[printer]\n"
        "address = fe80::1\n",
        "t");
    ASSERT_EQ(targets.error, "");
    EXPECT_EQ(targets.trapListen, "127.0.0.1:16262");
    ASSERT_EQ(targets.printers.size(), 3u);
    const auto& first = targets.printers[0];
    EXPECT_EQ(first.host, "printer.example");
    EXPECT_EQ(first.port, 1161);
    EXPECT_FALSE(first.ipv6);
    EXPECT_EQ(first.version, Version::V1);
    EXPECT_EQ(first.community, "office");
    EXPECT_EQ(first.writeCommunity, "secret");
    EXPECT_EQ(first.portName, "LOBBY");
    EXPECT_EQ(first.adapterType, 0x10);
    EXPECT_EQ(first.portType, 3);
    EXPECT_EQ(first.hostNumber, 2u);
    EXPECT_EQ(first.device, 7u);
    EXPECT_EQ(first.timeoutMs, 250u);
    EXPECT_EQ(first.retries, 0u);
    EXPECT_EQ(first.pollMs, 1000u);
    EXPECT_EQ(first.line, 4);
    const auto& second = targets.printers[1];
    EXPECT_EQ(second.host, "::1");
    EXPECT_TRUE(second.ipv6);
    EXPECT_EQ(second.port, 16161);
    EXPECT_EQ(second.version, Version::V3);
    EXPECT_EQ(second.user, "tester");
    EXPECT_EQ(second.context, "panel");
    EXPECT_EQ(second.timeoutMs, 250u) << "the defaults block applies to every printer";
    const auto& third = targets.printers[2];
    EXPECT_EQ(third.host, "fe80::1");
    EXPECT_TRUE(third.ipv6);
    EXPECT_EQ(third.port, 161);
    EXPECT_EQ(third.version, Version::V2c);
    EXPECT_EQ(third.community, "public");
    EXPECT_EQ(third.adapterType, 0x20);
    EXPECT_EQ(third.pollMs, 5000u);
}

struct Refusal {
    const char* what;
    const char* text;
    const char* error;
};

class SnmpTargetsRefused : public ::testing::TestWithParam<Refusal> {};

TEST_P(SnmpTargetsRefused, NamesTheLineAndTheFault) {
    Targets targets = ParseTargets(GetParam().text, "office.targets");
    EXPECT_EQ(targets.error, GetParam().error);
    EXPECT_TRUE(targets.printers.empty()) << "a faulty file gives no printer at all";
}

const Refusal kRefusals[] = {
    {"missing address", "[printer]\ncommunity = x\n[printer]\naddress = a\n",
     "office.targets:1: printer has no address"},
    {"unknown key", "[printer]\naddress = a\ncolour = red\n",
     "office.targets:3: unknown key 'colour'"},
    {"address in defaults", "address = a\n", "office.targets:1: unknown key 'address'"},
    {"twice", "[printer]\naddress = a\naddress = b\n", "office.targets:3: address is given twice"},
    {"no equals", "[printer]\naddress\n", "office.targets:2: expected key = value"},
    {"other section", "[fleet]\n",
     "office.targets:1: unknown section [fleet]; only [printer] is known"},
    {"bad version", "[printer]\naddress = a\nversion = 2\n",
     "office.targets:3: version must be 1, 2c or 3, not '2'"},
    {"port zero", "[printer]\naddress = a:0\n",
     "office.targets:2: the port of address must be a number from 1 to 65535, not '0'"},
    {"empty port", "[printer]\naddress = a:\n",
     "office.targets:2: the port of address must be a number from 1 to 65535, not ''"},
    {"unclosed bracket", "[printer]\naddress = [::1:161\n",
     "office.targets:2: address '[::1:161' is not [IPv6]:port"},
    {"negative host", "[printer]\naddress = a\nhost = -1\n",
     "office.targets:3: host must be a number from 1 to 4294967295, not '-1'"},
    {"adapter type too big", "[printer]\naddress = a\nadapter-type = 0x10000\n",
     "office.targets:3: adapter-type must be a number from 0 to 65535, not '0x10000'"},
    {"short passphrase", "[printer]\naddress = a\nauth-passphrase = short\n",
     "office.targets:3: auth-passphrase must have at least 8 characters"},
    {"v3 without user", "[printer]\naddress = a\nversion = 3\n",
     "office.targets:1: a version 3 printer needs a user"},
    {"privacy without auth",
     "[printer]\naddress = a\nversion = 3\nuser = u\npriv-passphrase = 12345678\n",
     "office.targets:1: priv-passphrase needs an auth-passphrase"},
    {"port name too long",
     "[printer]\naddress = a\nport = "
     "PPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPP\n",
     "office.targets:3: port must have 1 to 80 characters"},
    {"trap port missing", "trap-listen = 127.0.0.1\n",
     "office.targets:1: trap-listen must name a port: host:port or [IPv6]:port"},
};

INSTANTIATE_TEST_SUITE_P(Cases, SnmpTargetsRefused, ::testing::ValuesIn(kRefusals),
                         CaseName<Refusal>);

// A community or passphrase would end at a zero byte in every C string it is handed as.
TEST(SnmpTargets, AZeroByteIsRefused) {
    const std::string text("[printer]\naddress = a\ncommunity = pub\0lic\n", 42);
    EXPECT_EQ(ParseTargets(text, "office.targets").error,
              "office.targets:3: a zero byte in the text");
}

std::string Load(const TempFolder& folder, const char* text, mode_t mode) {
    std::string path = folder.str() + "/targets";
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
    setenv("KORZEP_SNMP_TARGETS", path.c_str(), 1);
    return path;
}

TEST(SnmpTargets, FileOthersMayReadIsRefused) {
    TempFolder folder;
    for (mode_t mode : {0644u, 0640u, 0602u, 0700u}) {
        std::string path = Load(folder, "[printer]\naddress = a\n", mode);
        Targets targets = snmpzep::LoadTargets();
        char octal[8];
        std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
        EXPECT_EQ(targets.error,
                  path + ":0: mode " + octal +
                      " is wider than 0600; the file holds credentials (chmod 600 it)");
        EXPECT_TRUE(targets.printers.empty());
    }
    Load(folder, "[printer]\naddress = a\n", 0600);
    Targets accepted = snmpzep::LoadTargets();
    EXPECT_EQ(accepted.error, "");
    EXPECT_EQ(accepted.printers.size(), 1u);
}

TEST(SnmpTargets, MissingFolderOrUnnamedFileIsRefused) {
    TempFolder folder;
    setenv("KORZEP_SNMP_TARGETS", (folder.str() + "/none").c_str(), 1);
    EXPECT_NE(snmpzep::LoadTargets().error.find("/none:0: cannot be read"), std::string::npos);
    setenv("KORZEP_SNMP_TARGETS", folder.str().c_str(), 1);
    EXPECT_EQ(snmpzep::LoadTargets().error, folder.str() + ":0: is not a regular file");
    unsetenv("KORZEP_SNMP_TARGETS");
    EXPECT_EQ(snmpzep::LoadTargets().error,
              "$KORZEP_SNMP_TARGETS:0: not set; it names the targets file");
}

}  // namespace
