// The queued log on a small disk of its own that fills and then frees: exactly the lines
// offered while it was full are lost, each with one text, and every line before and after
// is whole and in order. The disk is a tmpfs in a private mount namespace; the test is
// skipped where the process may not make one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/log/log_fixture.h"
#include "tests/support/debug_capture.h"

namespace {

const char kWriterFailed[] = "LoggingThread():WriteFile() failed\n";

bool WriteProcFile(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    out.close();
    return out.good();
}

// Gives this process a mount namespace of its own (as root, or as the owner of a new user
// namespace) and mounts a tmpfs of size bytes on folder. False, with why, where it cannot.
bool MountSmallDisk(const std::string& folder, size_t size, std::string* why) {
    if (unshare(CLONE_NEWNS) != 0) {
        const uid_t uid = geteuid();
        const gid_t gid = getegid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            *why = std::string("no mount namespace of its own: ") + std::strerror(errno);
            return false;
        }
        if (!WriteProcFile("/proc/self/setgroups", "deny") ||
            !WriteProcFile("/proc/self/uid_map",
                           std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
            !WriteProcFile("/proc/self/gid_map",
                           std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
            *why = "the user namespace's identity cannot be mapped";
            return false;
        }
    }
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + std::to_string(size)).c_str()) != 0) {
        *why = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// Writes a file on the disk until the disk takes no more.
void Fill(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::vector<char> block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    EXPECT_EQ(errno, ENOSPC);
    ::close(fd);
}

// Lines longer than a page: each needs room the full disk does not have, beyond what is
// left in the file's last page (which a write fills before it fails).
std::string LineText(int number) {
    std::string text = "L" + std::to_string(number) + " ";
    text.resize(6000, 'x');
    return text;
}

TEST(CCommonLogDiskFull, LosesExactlyTheLinesOfferedWhileFullAndKeepsTheRestWhole) {
    const std::string disk = LogFolder() + "/disk";
    std::filesystem::create_directories(disk);
    std::string why;
    if (!MountSmallDisk(disk, 1 << 20, &why)) {
        GTEST_SKIP() << why;
    }
    const std::string file = disk + "/full.log";
    WriteSettings("DiskFull", file, 1);
    KorFixTickCount(TRUE, 1);
    CCommonLog log("DiskFull", "C:\\UNUSED.LOG");
    DebugCapture debug;
    std::string expected;
    for (int n = 0; n < 5; ++n) {
        log.QueueLogInfo(1, 1, "%s", LineText(n).c_str());
        expected += "[       1] " + LineText(n) + "\r\n";
    }
    ASSERT_TRUE(WaitUntil([&] { return FileBytes(file) == expected; }));

    Fill(disk + "/filler");
    for (int n = 5; n < 10; ++n) {
        log.QueueLogInfo(1, 1, "%s", LineText(n).c_str());
    }
    ASSERT_TRUE(WaitUntil([&] { return debug.texts().size() == 5; })) << debug.joined();
    ASSERT_EQ(::unlink((disk + "/filler").c_str()), 0);

    for (int n = 10; n < 15; ++n) {
        log.QueueLogInfo(1, 1, "%s", LineText(n).c_str());
        expected += "[       1] " + LineText(n) + "\r\n";
    }
    EXPECT_TRUE(WaitUntil([&] { return FileBytes(file) == expected; }));
    EXPECT_EQ(log.StopLogging(), 1);
    EXPECT_EQ(FileBytes(file), expected);
    EXPECT_EQ(debug.texts(), std::vector<std::string>(5, kWriterFailed));
    DWORD error = 0;
    EXPECT_EQ(log.GetDroppedLineCount(&error), 5u);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_DISK_FULL));
}

}  // namespace
