#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "win32/errors.h"
#include "win32/paths.h"
#include "win32/prefix.h"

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
