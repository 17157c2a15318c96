// Profile files shared by processes and threads: a writer killed at any moment leaves the
// old file or the new one, and writers at once lose none of each other's changes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "win32/errors.h"
#include "win32/paths.h"
#include "win32/profile.h"

namespace {

std::string windowsFile(const std::string& name) {
    char folder[MAX_PATH];
    EXPECT_GT(GetWindowsDirectoryA(folder, sizeof folder), 0u);
    return std::string(std::getenv("KORDLLS_PREFIX")) + "/drive_c/WINDOWS/" + name;
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string value(const char* section, const std::string& key, const char* file) {
    char buffer[64];
    GetPrivateProfileStringA(section, key.c_str(), "(none)", buffer, sizeof buffer, file);
    return buffer;
}

TEST(ProfileCrash, AWriterKilledAtAnyMomentLeavesTheOldFileOrTheNew) {
    // Large enough that each write takes a while to put on disk.
    std::string body;
    for (int i = 0; i < 2000; ++i) {
        body +=
            "Setting" + std::to_string(i) + " = some value of setting " + std::to_string(i) + "\n";
    }
    const std::string oldText = "[Printers]\nState=old\n" + body;
    const std::string newText = "[Printers]\nState=new\n" + body;
    const std::string path = windowsFile("crash.ini");
    std::mt19937 random(20261224);
    for (int round = 0; round < 20; ++round) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << oldText;
        ChildProcess writer(PROFILE_HELPER,
                            {"toggle", "crash.ini", "Printers", "State", "new", "old"});
        std::string said;
        ASSERT_TRUE(writer.line(&said) && said == "writing") << said;
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        writer.killNow();
        writer.wait();
        const std::string text = readText(path);
        EXPECT_TRUE(text == oldText || text == newText)
            << "round " << round << ": a torn file of " << text.size() << " bytes";
    }
    // A temporary file a killed writer left is replaced by the next writer's.
    ASSERT_TRUE(WritePrivateProfileStringA("Printers", "State", "after", "crash.ini"));
    EXPECT_EQ(value("Printers", "State", "crash.ini"), "after");
    for (const auto& entry : std::filesystem::directory_iterator(windowsFile(""))) {
        EXPECT_EQ(entry.path().filename(), "crash.ini");
    }
}

TEST(ProfileConcurrency, TwoProcessesWritingAtOnceLoseNoWrite) {
    constexpr int kWrites = 1000;
    ChildProcess first(PROFILE_HELPER,
                       {"writes", "shared.ini", "Keys", "a", std::to_string(kWrites)});
    ChildProcess second(PROFILE_HELPER,
                        {"writes", "shared.ini", "Keys", "b", std::to_string(kWrites)});
    const int firstStatus = first.wait();
    const int secondStatus = second.wait();
    ASSERT_TRUE(WIFEXITED(firstStatus) && WEXITSTATUS(firstStatus) == 0);
    ASSERT_TRUE(WIFEXITED(secondStatus) && WEXITSTATUS(secondStatus) == 0);

    int lost = 0;
    for (int i = 0; i < kWrites; ++i) {
        for (const char* prefix : {"a", "b"}) {
            if (value("Keys", prefix + std::to_string(i), "shared.ini") != std::to_string(i)) {
                ++lost;
            }
        }
    }
    EXPECT_EQ(lost, 0);
}

TEST(ProfileConcurrency, ThreadsWritingAndReadingOneFileSeeWhatWasWritten) {
    constexpr int kWrites = 200;
    const auto writer = [](const char* prefix) {
        for (int i = 0; i < kWrites; ++i) {
            EXPECT_TRUE(WritePrivateProfileStringA("Keys", (prefix + std::to_string(i)).c_str(),
                                                   std::to_string(i).c_str(), "threads.ini"));
        }
    };
    std::thread first(writer, "a");
    std::thread second(writer, "b");
    // A key the reader has seen stays; its value is the one written.
    std::thread reader([] {
        for (int round = 0; round < 50; ++round) {
            for (int i = 0; i < kWrites; i += 20) {
                const std::string got = value("Keys", "a" + std::to_string(i), "threads.ini");
                EXPECT_TRUE(got == "(none)" || got == std::to_string(i)) << got;
            }
        }
    });
    first.join();
    second.join();
    reader.join();
    for (int i = 0; i < kWrites; ++i) {
        EXPECT_EQ(value("Keys", "a" + std::to_string(i), "threads.ini"), std::to_string(i));
        EXPECT_EQ(value("Keys", "b" + std::to_string(i), "threads.ini"), std::to_string(i));
    }
}

}  // namespace
