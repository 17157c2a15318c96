// The queued file log on the real file, thread and registry layers: settings, the line
// format, starting, stopping and the drain, failures, copies.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/log/log_fixture.h"
#include "tests/support/debug_capture.h"
#include "tests/support/thread_asleep.h"

namespace {

const char kFlushing[] = "Flushing Log Queue...\n";

std::string Text(const StoredValue& value) {
    return std::string(value.bytes.begin(), value.bytes.end());
}

TEST(CCommonLog, WithoutSettingsWritesBackTheDefaultsOnTheWindowsDriveAndLogsNothing) {
    setenv("KORDLLS_WINDIR", "D:\\WINDOWS", 1);
    const std::string prefix = std::getenv("KORDLLS_PREFIX");
    {
        CCommonLog log("Demo", "C:\\LOGS\\APP.LOG");
        EXPECT_EQ(log.GetLoggingLevel(), 0u);
        EXPECT_STREQ(log.GetLogFileName(), "D:\\LOGS\\APP.LOG");
        std::filesystem::create_directories(prefix + "/drive_d/LOGS");
        log.QueueLogInfo(0xFFFFFFFF, 1, "never");
        EXPECT_EQ(log.IsLoggingStarted(), 0);
    }
    EXPECT_FALSE(Exists(prefix + "/drive_d/LOGS/APP.LOG"));

    StoredValue file = ReadSetting("Demo", "Log File");
    ASSERT_EQ(file.status, ERROR_SUCCESS);
    EXPECT_EQ(file.type, static_cast<DWORD>(REG_EXPAND_SZ));
    EXPECT_EQ(Text(file), std::string("D:\\LOGS\\APP.LOG", 16));
    StoredValue level = ReadSetting("Demo", "Logging Level");
    ASSERT_EQ(level.status, ERROR_SUCCESS);
    EXPECT_EQ(level.type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(level.bytes, (std::vector<BYTE>{0, 0, 0, 0}));

    // The stored DOS name is used as it stands, through the drive mapping.
    DWORD one = 1;
    HKEY key = nullptr;
    ASSERT_EQ(
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, SettingsPath("Demo").c_str(), 0, KEY_ALL_ACCESS, &key),
        ERROR_SUCCESS);
    RegSetValueExA(key, "Logging Level", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4);
    RegCloseKey(key);
    KorFixTickCount(TRUE, 7);
    {
        CCommonLog log("Demo", "C:\\ELSEWHERE.LOG");
        log.QueueLogInfo(1, 1, "stored name");
    }
    EXPECT_EQ(FileBytes(prefix + "/drive_d/LOGS/APP.LOG"), "[       7] stored name\r\n");
}

TEST(CCommonLog, EmptyDefaultNameIsWrittenBackAndTheFirstStartFails) {
    CCommonLog log("Empty", "");
    EXPECT_EQ(Text(ReadSetting("Empty", "Log File")), std::string(1, '\0'));
    EXPECT_EQ(log.StartLogging(), 0);
    EXPECT_EQ(log.GetLoggingLevel(), 0u);
}

struct LevelCase {
    const char* what;
    DWORD level;
    ULONG kind;
    bool logged;
};

TEST(CCommonLog, KindMaskMustShareABitWithTheLevel) {
    const LevelCase cases[] = {
        {"no common bit", 5, 2, false}, {"bit 2", 5, 4, true},         {"bits 1 and 2", 5, 6, true},
        {"bit 0", 5, 1, true},          {"level 0", 0, 0xFFFF, false}, {"kind 0", 5, 0, false},
    };
    const std::string folder = LogFolder();
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string key = std::string("Level") + std::to_string(&c - cases);
        const std::string file = folder + "/" + key + ".log";
        WriteSettings(key, file, c.level);
        CCommonLog log(key.c_str(), "C:\\UNUSED.LOG");
        EXPECT_EQ(log.GetLoggingLevel(), c.level);
        log.QueueLogInfo(c.kind, 0, "x");
        EXPECT_EQ(log.IsLoggingStarted(), c.logged ? 1 : 0);
        log.StopLogging();
        EXPECT_EQ(Exists(file), c.logged);
        if (c.logged) {
            EXPECT_EQ(CountOf(FileBytes(file), "x"), 1u);
        }
    }
}

struct TickCase {
    const char* what;
    DWORD tick;
    const char* prefix;
};

TEST(CCommonLog, LineIsTheSignedTickInEightColumnsTheTextAndTheLineEnd) {
    const TickCase cases[] = {
        {"four digits", 1234, "[    1234] "},
        {"nine digits", 123456789, "[123456789] "},
        {"top bit set", 2147483648u, "[-2147483648] "},
    };
    const std::string folder = LogFolder();
    for (const TickCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = folder + "/tick.log";
        WriteSettings("Tick", file, 1);
        KorFixTickCount(TRUE, c.tick);
        {
            CCommonLog log("Tick", "C:\\UNUSED.LOG");
            log.QueueLogInfo(1, 1, "abc");
            log.QueueLogInfo(1, 0, "%s=%ld", "n", static_cast<LONG>(-5));
            log.QueueLogInfo(1, 1, "%d", 42);
        }
        const std::string p = c.prefix;
        EXPECT_EQ(FileBytes(file), p + "abc\r\n" + p + "n=-5" + p + "42\r\n");
    }
}

TEST(CCommonLog, TextsUpTo64KiBStayWholeAndLongerOnesAreCutBeforeTheLineEnd) {
    const std::string file = LogFolder() + "/long.log";
    WriteSettings("Long", file, 1);
    KorFixTickCount(TRUE, 1);
    const std::string whole(65536, 'a');
    const std::string longer(65537 + 1000, 'b');
    {
        CCommonLog log("Long", "C:\\UNUSED.LOG");
        log.QueueLogInfo(1, 1, "%s", whole.c_str());
        log.QueueLogInfo(1, 1, "%s", longer.c_str());
    }
    EXPECT_EQ(FileBytes(file),
              "[       1] " + whole + "\r\n[       1] " + std::string(65536, 'b') + "\r\n");
}

TEST(CCommonLog, FirstLineEmptiesTheFileAndStartsOnce) {
    const std::string file = LogFolder() + "/start.log";
    WriteSettings("Start", file, 1);
    std::ofstream(file) << "old contents\r\n";
    KorFixTickCount(TRUE, 3);
    CCommonLog log("Start", "C:\\UNUSED.LOG");
    EXPECT_EQ(FileBytes(file), "old contents\r\n");
    log.QueueLogInfo(1, 1, "new");
    EXPECT_EQ(log.IsLoggingStarted(), 1);
    EXPECT_EQ(log.StartLogging(), 0);
    EXPECT_TRUE(WaitUntil([&] { return FileBytes(file) == "[       3] new\r\n"; }))
        << FileBytes(file);
    EXPECT_EQ(log.StopLogging(), 1);
    EXPECT_EQ(log.StopLogging(), 0);
    EXPECT_EQ(log.GetLoggingLevel(), 0u);
    EXPECT_EQ(log.IsLoggingStarted(), 0);
    log.QueueLogInfo(1, 1, "after the stop");
    EXPECT_EQ(log.IsLoggingStarted(), 0);
    // An explicit start after a stop empties the file again, but no line passes level 0.
    EXPECT_EQ(log.StartLogging(), 1);
    log.QueueLogInfo(1, 1, "still nothing");
    EXPECT_EQ(log.StopLogging(), 1);
    EXPECT_EQ(FileBytes(file), "");
}

TEST(CCommonLog, StopDrainsTheQueuedLinesInOrderAnnouncingEach) {
    const std::string file = LogFolder() + "/drain.log";
    WriteSettings("Drain", file, 1);
    KorFixTickCount(TRUE, 9);
    CCommonLog log("Drain", "C:\\UNUSED.LOG");
    DebugCapture debug;
    {
        StalledFirstWrite stall;
        log.QueueLogInfo(1, 1, "in hand");
        ASSERT_TRUE(stall.WaitEntered());
        for (const char* line : {"one", "two", "three"}) {
            log.QueueLogInfo(1, 1, "%s", line);
        }
        // Let go once the stop waits for the writer: the rest is then left to the drain.
        const pid_t stopper = ThisThreadId();
        std::thread release([&stall, stopper] {
            EXPECT_TRUE(WaitUntil([stopper] { return ThreadAsleep(stopper); }));
            stall.Release();
        });
        EXPECT_EQ(log.StopLogging(), 1);
        release.join();
    }
    EXPECT_EQ(debug.texts(), std::vector<std::string>(3, kFlushing));
    EXPECT_EQ(FileBytes(file),
              "[       9] in hand\r\n[       9] one\r\n[       9] two\r\n[       9] three\r\n");
}

TEST(CCommonLog, StopWithAnEmptyQueueSaysNothingAndANeverStartedLogIsNotStopped) {
    const std::string file = LogFolder() + "/empty.log";
    WriteSettings("Quiet", file, 1);
    CCommonLog idle("Quiet", "C:\\UNUSED.LOG");
    EXPECT_EQ(idle.StopLogging(), 0);
    EXPECT_EQ(idle.GetLoggingLevel(), 1u);

    CCommonLog log("Quiet", "C:\\UNUSED.LOG");
    log.QueueLogInfo(1, 1, "written");
    ASSERT_TRUE(WaitUntil([&] { return CountOf(FileBytes(file), "written\r\n") == 1; }));
    DebugCapture debug;
    EXPECT_EQ(log.StopLogging(), 1);
    EXPECT_TRUE(debug.texts().empty()) << debug.joined();
}

TEST(CCommonLog, DrainWriteThatFailsIsReported) {
    const std::string file = LogFolder() + "/drainfail.log";
    WriteSettings("DrainFail", file, 1);
    CCommonLog log("DrainFail", "C:\\UNUSED.LOG");
    DebugCapture debug;
    StalledFirstWrite stall;
    log.QueueLogInfo(1, 1, "in hand");
    ASSERT_TRUE(stall.WaitEntered());
    log.QueueLogInfo(1, 1, "lost to a full disk");
    // The stalled write is past its fault check: the next writes are the drain's (its
    // batch, the retry and the line's own write).
    KorFailCalls("write", 0, 3, ENOSPC);
    stall.Release();
    EXPECT_EQ(log.StopLogging(), 1);
    KorFailCalls("write", 0, 0, 0);
    EXPECT_EQ(debug.joined(), std::string(kFlushing) + "StopLogging():WriteFile() failed\n");
    EXPECT_EQ(CountOf(FileBytes(file), "in hand\r\n"), 1u);
    EXPECT_EQ(CountOf(FileBytes(file), "lost"), 0u);
}

TEST(CCommonLog, LineWhoseEveryWriteFailsIsDroppedWithOneTextAndTheLogGoesOn) {
    const std::string file = LogFolder() + "/enospc.log";
    WriteSettings("Full", file, 1);
    KorFixTickCount(TRUE, 5);
    CCommonLog log("Full", "C:\\UNUSED.LOG");
    ASSERT_EQ(log.StartLogging(), 1);
    DebugCapture debug;
    // The line's batch, the retry and its own write.
    KorFailCalls("write", 0, 3, ENOSPC);
    log.QueueLogInfo(1, 1, "dropped");
    ASSERT_TRUE(WaitUntil([&] { return !debug.texts().empty(); }));
    log.QueueLogInfo(1, 1, "kept");
    log.QueueLogInfo(1, 1, "kept too");
    ASSERT_TRUE(WaitUntil([&] { return CountOf(FileBytes(file), "kept too\r\n") == 1; }));
    EXPECT_EQ(log.StopLogging(), 1);
    EXPECT_EQ(debug.texts(), std::vector<std::string>{"LoggingThread():WriteFile() failed\n"});
    EXPECT_EQ(FileBytes(file), "[       5] kept\r\n[       5] kept too\r\n");
    DWORD error = 0;
    EXPECT_EQ(log.GetDroppedLineCount(&error), 1u);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_DISK_FULL));
}

struct NotAFileCase {
    const char* what;
    const char* path;  // null: a FIFO or a folder made in the log folder
    bool fifo;
    const char* text;  // null: the open itself refuses it, as any failed open, silently
};

// A FIFO without a reader must not hold the start, and nothing is ever written to these.
TEST(CCommonLog, PipeDeviceOrFolderAsTheLogFileIsRefusedAtStart) {
    const NotAFileCase cases[] = {
        {"FIFO", nullptr, true, "StartLogging():the log file is a pipe, not a file\n"},
        {"character device", "/dev/null", false,
         "StartLogging():the log file is a device, not a file\n"},
        {"folder", nullptr, false, nullptr},
    };
    for (const NotAFileCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string file = c.path != nullptr ? c.path : LogFolder() + "/not-a-file.log";
        if (c.path == nullptr) {
            ASSERT_EQ(c.fifo ? mkfifo(file.c_str(), 0600) : mkdir(file.c_str(), 0700), 0);
        }
        WriteSettings("NotAFile", file, 1);
        DebugCapture debug;
        CCommonLog log("NotAFile", "C:\\UNUSED.LOG");
        log.QueueLogInfo(1, 1, "never written");
        EXPECT_EQ(log.IsLoggingStarted(), 0);
        EXPECT_EQ(log.GetLoggingLevel(), 0u);
        const std::vector<std::string> expected =
            c.text != nullptr ? std::vector<std::string>{c.text} : std::vector<std::string>{};
        EXPECT_EQ(debug.texts(), expected);
        if (c.path == nullptr) {
            struct stat info {};
            ASSERT_EQ(lstat(file.c_str(), &info), 0);
            EXPECT_EQ(c.fifo ? S_ISFIFO(info.st_mode) : S_ISDIR(info.st_mode), true);
            EXPECT_TRUE(std::filesystem::remove(file));
        }
    }
}

struct FailedStartCase {
    const char* what;
    bool holdFile;
};

TEST(CCommonLog, FailedStartDropsTheLineAndIsNeverRetried) {
    const FailedStartCase cases[] = {{"missing folder", false}, {"held by another writer", true}};
    const std::string folder = LogFolder();
    for (const FailedStartCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = c.holdFile ? folder + "/held.log" : folder + "/missing/folder.log";
        WriteSettings("Refused", file, 1);
        HANDLE holder = INVALID_HANDLE_VALUE;
        if (c.holdFile) {
            holder = CreateFileA(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        }
        DebugCapture debug;
        CCommonLog log("Refused", "C:\\UNUSED.LOG");
        log.QueueLogInfo(1, 1, "dropped");
        EXPECT_EQ(log.IsLoggingStarted(), 0);
        EXPECT_EQ(log.GetLoggingLevel(), 0u);
        // Even once the file could be made, nothing tries again.
        if (c.holdFile) {
            CloseHandle(holder);
        } else {
            std::filesystem::create_directories(folder + "/missing");
        }
        log.QueueLogInfo(1, 1, "still dropped");
        EXPECT_EQ(log.IsLoggingStarted(), 0);
        EXPECT_FALSE(Exists(file) && !FileBytes(file).empty());
        EXPECT_TRUE(debug.texts().empty()) << debug.joined();
    }
}

TEST(CCommonLog, CopiesShareOneLogAndTheLastOneStopsIt) {
    const std::string file = LogFolder() + "/copies.log";
    WriteSettings("Copies", file, 1);
    KorFixTickCount(TRUE, 2);
    auto* original = new CCommonLog("Copies", "C:\\UNUSED.LOG");
    original->QueueLogInfo(1, 1, "original");
    CCommonLog copy(*original);
    CCommonLog assigned("Copies", "C:\\UNUSED.LOG");
    assigned = copy;
    copy.QueueLogInfo(1, 1, "copy");
    delete original;
    EXPECT_EQ(assigned.IsLoggingStarted(), 1);
    assigned.QueueLogInfo(1, 1, "assigned");
    EXPECT_EQ(copy.StopLogging(), 1);
    EXPECT_EQ(assigned.IsLoggingStarted(), 0);
    EXPECT_EQ(assigned.GetLoggingLevel(), 0u);
    EXPECT_EQ(assigned.StopLogging(), 0);
    EXPECT_EQ(FileBytes(file), "[       2] original\r\n[       2] copy\r\n[       2] assigned\r\n");
}

TEST(CCommonLog, SavedLogIsTheOneServed) {
    const std::string file = LogFolder() + "/served.log";
    WriteSettings("Served", file, 1);
    KorFixTickCount(TRUE, 4);
    CCommonLog served("Served", "C:\\UNUSED.LOG");
    served.SaveLogClass(&served);
    CCommonLog helper("Served", "C:\\UNUSED.LOG");
    helper.SaveLogClass(&served);
    helper.QueueLogInfo(1, 1, "through the helper");
    EXPECT_EQ(served.IsLoggingStarted(), 1);
    served.QueueLogInfo(1, 1, "directly");
    EXPECT_EQ(served.StopLogging(), 1);
    EXPECT_EQ(FileBytes(file), "[       4] through the helper\r\n[       4] directly\r\n");
}

struct AllocationCase {
    const char* what;
    unsigned successes;
    const char* text;
};

TEST(CCommonLog, LineWithoutMemoryIsDroppedWithADebugText) {
    const AllocationCase cases[] = {
        {"the node", 0, "QueueLogInfo():malloc() failed, line dropped\n"},
        {"the line", 1, "QueueLogInfo():new failed, line dropped\n"},
    };
    const std::string file = LogFolder() + "/memory.log";
    for (const AllocationCase& c : cases) {
        SCOPED_TRACE(c.what);
        WriteSettings("Memory", file, 1);
        KorFixTickCount(TRUE, 6);
        CCommonLog log("Memory", "C:\\UNUSED.LOG");
        ASSERT_EQ(log.StartLogging(), 1);
        DebugCapture debug;
        // A thread of its own, which holds no node from an earlier line.
        std::thread([&log, &c] {
            AfxFailAllocationsAfter(c.successes, 1);
            log.QueueLogInfo(1, 1, "dropped");
            EXPECT_EQ(AfxPendingAllocationFailures(), 0u);
            log.QueueLogInfo(1, 1, "kept");
        }).join();
        ASSERT_TRUE(WaitUntil([&] { return CountOf(FileBytes(file), "kept\r\n") == 1; }));
        EXPECT_EQ(log.StopLogging(), 1);
        EXPECT_EQ(debug.texts(), std::vector<std::string>{c.text});
        EXPECT_EQ(FileBytes(file), "[       6] kept\r\n");
    }
}

}  // namespace
