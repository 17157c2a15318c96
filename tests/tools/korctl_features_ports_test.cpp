// korctl features and korctl ports, run as a user runs them: the built program in a
// process of its own, sharing the test's prefix (registry, drives) and CUPS server.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/cups_server.h"
#include "tests/support/file_text.h"
#include "tests/support/require_started.h"
#include "tests/support/spooler_registry.h"
#include "tests/support/temp_folder.h"

namespace {

using nlohmann::json;

struct Outcome {
    int exit;
    std::string out;
    std::string err;
};

class KorctlTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("CUPS_SERVER", (folder_.path() / "no-cupsd.sock").c_str(), 1); }

    Outcome Run(const std::vector<std::string>& arguments) {
        std::string command = Quote(KORCTL_PATH);
        for (const std::string& argument : arguments) {
            command += " " + Quote(argument);
        }
        std::string out = (folder_.path() / "out").string();
        std::string err = (folder_.path() / "err").string();
        command += " >" + Quote(out) + " 2>" + Quote(err) + " </dev/null";
        int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(out), Slurp(err)};
    }
    json Json(const std::vector<std::string>& arguments) {
        std::vector<std::string> all = arguments;
        all.push_back("--json");
        Outcome outcome = Run(all);
        EXPECT_EQ(outcome.exit, 0) << outcome.err;
        json document = json::parse(outcome.out, nullptr, false);
        EXPECT_FALSE(document.is_discarded()) << outcome.out;
        return document;
    }
    std::string File(const std::string& content) {
        std::string path = (folder_.path() / "types.ini").string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    TempFolder folder_;

private:
    static std::string Quote(const std::string& text) {
        std::string quoted = "'";
        for (char c : text) {
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        return quoted + "'";
    }
};

TEST_F(KorctlTest, FeaturesListGetSetRemove) {
    std::string file = File("; types\n[Laser]\nSpeed=12\nDuplex=yes\n[Ink]\nColors=4\n");
    json sections = Json({"features", "list", file});
    EXPECT_EQ(sections["file"], file);
    EXPECT_EQ(sections["sections"], json({"Laser", "Ink"}));
    EXPECT_EQ(Json({"features", "get", file, "laser"})["features"],
              (json{{{"key", "Speed"}, {"value", "12"}}, {{"key", "Duplex"}, {"value", "yes"}}}));
    Outcome one = Run({"features", "get", file, "Laser", "duplex"});
    EXPECT_EQ(one.exit, 0);
    EXPECT_EQ(one.out, "yes\n");

    Outcome set = Run({"features", "set", file, "Laser", "Tray", "upper tray"});
    EXPECT_EQ(set.exit, 0) << set.err;
    EXPECT_NE(set.out.find("Tray=upper tray"), std::string::npos) << set.out;
    Outcome table = Run({"features", "get", file, "Laser"});
    EXPECT_EQ(table.exit, 0);
    for (const char* row : {"KEY", "Speed", "Duplex", "Tray", "upper tray"}) {
        EXPECT_NE(table.out.find(row), std::string::npos) << table.out;
    }
    EXPECT_LT(table.out.find("Duplex"), table.out.find("Tray"));

    EXPECT_EQ(Json({"features", "remove", file, "Ink"})["removed"], true);
    EXPECT_EQ(Json({"features", "list", file})["sections"], json({"Laser"}));
    EXPECT_NE(Slurp(file).find("; types"), std::string::npos);
}

TEST_F(KorctlTest, FeaturesErrors) {
    std::string file = File("[Laser]\nSpeed=12\n");
    std::string missing = (folder_.path() / "missing.ini").string();
    std::string noFolder = (folder_.path() / "no" / "types.ini").string();
    // A pipe could hang a reader that opens it before looking at it.
    std::string pipe = (folder_.path() / "pipe.ini").string();
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    struct {
        std::vector<std::string> arguments;
        int exit;
    } cases[] = {
        {{"features", "list", missing}, 1},
        {{"features", "get", file, "Ink"}, 1},
        {{"features", "get", pipe, "Laser"}, 1},
        {{"features", "get", file, "Laser", "Colors"}, 1},
        {{"features", "remove", file, "Ink"}, 1},
        {{"features", "set", noFolder, "Laser", "Speed", "1"}, 1},
        {{"features", "set", file, "Laser", "Speed", "1;2"}, 2},
        {{"features", "set", file, "Laser", "Speed", "1\n2"}, 2},
        {{"features", "set", file, "Laser", "Sp=eed", "1"}, 2},
        {{"features", "set", file, "La]ser", "Speed", "1"}, 2},
        {{"features", "set", file, "Laser", "Speed", " 1"}, 2},
        {{"features", "set", file, "Laser", "Speed", "\"1\""}, 2},
        {{"features", "set", file, "Laser", "Speed"}, 2},
        {{"features"}, 2},
    };
    for (const auto& c : cases) {
        Outcome outcome = Run(c.arguments);
        EXPECT_EQ(outcome.exit, c.exit) << c.arguments.back() << ": " << outcome.err;
        EXPECT_FALSE(outcome.err.empty());
        EXPECT_TRUE(outcome.out.empty()) << outcome.out;
    }
    EXPECT_EQ(Slurp(file), "[Laser]\nSpeed=12\n");
}

TEST_F(KorctlTest, PortsFromTheRegistry) {
    AddSpoolerPort("Standard TCP/IP Port", "IP_10.0.0.9", nullptr);
    AddSpoolerPort("Local Port", "LPT1:", nullptr);
    json expected = {{"ports",
                      {{{"name", "LPT1:"},
                        {"monitor", "Local Port"},
                        {"description", "Local Port"},
                        {"net_type", 0x20}},
                       {{"name", "IP_10.0.0.9"},
                        {"monitor", "Standard TCP/IP Port"},
                        {"description", "Standard TCP/IP Port"},
                        {"net_type", 2}}}}};
    EXPECT_EQ(Json({"ports"})["ports"], expected["ports"]);
    Outcome table = Run({"ports"});
    EXPECT_EQ(table.exit, 0);
    EXPECT_NE(table.out.find("NETWORK TYPE"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("0x02"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("0x20"), std::string::npos) << table.out;
}

TEST_F(KorctlTest, PortsFromCups) {
    CupsServer cups({"socket"});
    REQUIRE_STARTED(cups);
    ASSERT_TRUE(cups.AddQueue("office", "socket://printer:9100"));
    setenv("CUPS_SERVER", cups.socket().c_str(), 1);
    json expected = {{"ports",
                      {{{"name", "office"},
                        {"monitor", "CUPS"},
                        {"description", "Standard TCP/IP Port"},
                        {"net_type", 2}}}}};
    EXPECT_EQ(Json({"ports"})["ports"], expected["ports"]);
}

TEST_F(KorctlTest, PortsFailureIsReported) {
    AddUnreadableSpoolerPort("Standard TCP/IP Port", "IP_1");
    Outcome outcome = Run({"ports"});
    EXPECT_EQ(outcome.exit, 1);
    EXPECT_EQ(outcome.err, "korctl: listing the spooler's ports failed: system error 5\n");
    EXPECT_TRUE(outcome.out.empty());
}

}  // namespace
