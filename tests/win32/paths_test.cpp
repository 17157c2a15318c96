#include <gtest/gtest.h>

#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/support/debug_capture.h"

#include "win32/errors.h"
#include "win32/files/machine_paths.h"
#include "win32/paths.h"

namespace {

std::string prefix() {
    return std::getenv("KORDLLS_PREFIX");
}

TEST(Paths, PrefixComesWithTheFirstDriveAndTheWindowsDirectory) {
    ASSERT_EQ(kordlls::paths::Prefix(), prefix());
    struct stat info {};
    ASSERT_EQ(stat(prefix().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(std::filesystem::is_directory(prefix() + "/drive_c/WINDOWS"));

    char folder[MAX_PATH];
    EXPECT_EQ(GetWindowsDirectoryA(folder, sizeof folder), 10u);
    EXPECT_STREQ(folder, "C:\\WINDOWS");
    EXPECT_EQ(GetWindowsDirectoryA(folder, 10), 11u);  // the size needed, zero byte included
    setenv("KORDLLS_WINDIR", "D:\\Win", 1);
    EXPECT_EQ(GetWindowsDirectoryA(folder, sizeof folder), 6u);
    EXPECT_STREQ(folder, "D:\\Win");
}

struct PrefixCase {
    const char* what;
    const char* why;
};

class UntrustedPrefixes : public ::testing::TestWithParam<PrefixCase> {};

// One process each: the refusal is told once per process.
TEST_P(UntrustedPrefixes, AreRefusedWithAccessDeniedAndOneText) {
    const std::string what = GetParam().what;
    const std::filesystem::path place = std::filesystem::path(prefix()).parent_path() / "place";
    std::filesystem::create_directory(place);
    ASSERT_EQ(chmod(place.c_str(), 0700), 0);
    if (what == "link") {
        std::filesystem::create_directory_symlink(place, prefix());
    } else if (what == "file") {
        std::ofstream{prefix()};
    } else if (what == "theirs") {
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root to give a folder to another user";
        }
        std::filesystem::create_directory(prefix());
        ASSERT_EQ(chown(prefix().c_str(), 65534, 65534), 0);
    } else {
        std::filesystem::create_directory(prefix());
        ASSERT_EQ(chmod(prefix().c_str(), 0770), 0);
    }
    DebugCapture debug;
    errno = 0;
    EXPECT_EQ(kordlls::paths::Prefix(), "");
    EXPECT_EQ(errno, EACCES);
    char folder[MAX_PATH];
    EXPECT_EQ(GetWindowsDirectoryA(folder, sizeof folder), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(debug.texts(), std::vector<std::string>{"kordlls: the prefix " + prefix() +
                                                      " is not used: " + GetParam().why + "\n"});
}

INSTANTIATE_TEST_SUITE_P(Prefixes, UntrustedPrefixes,
                         ::testing::Values(PrefixCase{"link", "it is a symbolic link"},
                                           PrefixCase{"file", "it is not a folder"},
                                           PrefixCase{"theirs", "it belongs to another user"},
                                           PrefixCase{"group writable",
                                                      "its group or other users may write to it"}),
                         CaseName<PrefixCase>);

TEST(Paths, DosPathsNameFoldersOfThePrefix) {
    std::filesystem::create_directories(prefix() + "/drive_c/Program Files/Korvane");
    struct Case {
        const char* dos;
        std::string posix;
    } cases[] = {
        {"C:\\Program Files\\Korvane\\a.ini", prefix() + "/drive_c/Program Files/Korvane/a.ini"},
        {"c:\\PROGRAM FILES\\korvane\\A.INI", prefix() + "/drive_c/Program Files/Korvane/A.INI"},
        {"C:/program files//Korvane/", prefix() + "/drive_c/Program Files/Korvane"},
        {"C:\\", prefix() + "/drive_c"},
        {"E:\\missing\\x", prefix() + "/drive_e/missing/x"},
        {"C:\\..\\..\\etc\\passwd", prefix() + "/drive_c/etc/passwd"},
        {"C:\\Program Files\\.\\..\\..\\x", prefix() + "/drive_c/x"},
        {"C:..", prefix() + "/drive_c"},
        {"/etc/passwd", "/etc/passwd"},
        {"relative\\file.ini", "relative/file.ini"},
        {"plain.ini", "plain.ini"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kordlls::paths::PosixPath(c.dos), c.posix) << c.dos;
    }
}

}  // namespace
