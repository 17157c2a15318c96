// The log's line writer under failing and short writes: a line reaches the file whole or
// not at all, later lines are never glued to the front of a cut one, and only a line
// whose own write fails is dropped, with one text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "log/LineWriter.h"
#include "tests/log/log_fixture.h"
#include "tests/support/debug_capture.h"

namespace {

using kordlls::log::LineWriter;
using kordlls::log::QueueNode;

const char kFailed[] = "LoggingThread():WriteFile() failed\n";

QueueNode* ListOf(const std::vector<std::string>& lines) {
    QueueNode* first = nullptr;
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        first = new QueueNode{new CString(line->c_str()), first};
    }
    return first;
}

void Free(QueueNode* first) {
    while (first != nullptr) {
        QueueNode* next = first->next;
        delete first->line;
        delete first;
        first = next;
    }
}

std::vector<std::string> NumberedLines(int count, size_t width) {
    std::vector<std::string> lines;
    for (int n = 0; n < count; ++n) {
        std::string line = "L" + std::to_string(n) + " ";
        line.resize(width - 2, 'x');
        lines.push_back(line + "\r\n");
    }
    return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines) {
        bytes += line;
    }
    return bytes;
}

// The log file as the log opens it, emptied.
HANDLE OpenEmpty(const std::string& file) {
    return CreateFileA(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// While it lives, the first "write" system call takes only the first half of its bytes.
class HalfFirstWrite {
public:
    HalfFirstWrite() {
        Halved() = false;
        kordlls::os::SetSystemCall("write", reinterpret_cast<void*>(&Write));
    }
    ~HalfFirstWrite() { kordlls::os::SetSystemCall("write", nullptr); }
    HalfFirstWrite(const HalfFirstWrite&) = delete;
    HalfFirstWrite& operator=(const HalfFirstWrite&) = delete;

private:
    using WriteCall = ssize_t (*)(int, const void*, size_t);
    static bool& Halved() {
        static bool halved = false;
        return halved;
    }
    static ssize_t Write(int fd, const void* data, size_t size) {
        auto real = reinterpret_cast<WriteCall>(kordlls::os::DefaultSystemCall("write"));
        if (!Halved()) {
            Halved() = true;
            return real(fd, data, size / 2);
        }
        return real(fd, data, size);
    }
};

struct FaultCase {
    const char* what;
    bool halfFirst;    // the first write takes half of the batch
    unsigned failing;  // then this many writes fail with EIO
    std::vector<int> dropped;
};

TEST(LineWriter, FailedWritesDropOnlyTheLineWhoseOwnWriteFails) {
    // Calls: the batch (its second call, when the first took half), the retry of the rest,
    // then one per line.
    const FaultCase cases[] = {
        {"one failure: the retry writes all", false, 1, {}},
        {"two failures: line by line writes all", false, 2, {}},
        {"three failures: the first line's own write fails", false, 3, {0}},
        {"four failures: the first two lines fail", false, 4, {0, 1}},
        {"half taken, then one failure", true, 1, {}},
        {"half taken, then the cut line fails on its own", true, 3, {100}},
    };
    const std::string file = LogFolder() + "/writer.log";
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Half of 201 lines of 64 bytes ends 32 bytes into line 100.
        std::vector<std::string> lines = NumberedLines(201, 64);
        std::unique_ptr<HalfFirstWrite> half;
        if (c.halfFirst) {
            half = std::make_unique<HalfFirstWrite>();
        }
        HANDLE handle = OpenEmpty(file);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        LineWriter writer(handle);
        DebugCapture debug;
        KorFailCalls("write", c.halfFirst ? 1 : 0, c.failing, EIO);
        size_t parts = 0;
        const size_t dropped = writer.Write(ListOf(lines), false, kFailed, [&](QueueNode* part) {
            ++parts;
            Free(part);
        });
        KorFailCalls("write", 0, 0, 0);
        CloseHandle(handle);
        EXPECT_EQ(parts, 1u);
        EXPECT_EQ(dropped, c.dropped.size());
        EXPECT_EQ(debug.texts(), std::vector<std::string>(c.dropped.size(), kFailed));
        EXPECT_EQ(writer.LastError(), static_cast<DWORD>(ERROR_IO_DEVICE));
        for (auto line = c.dropped.rbegin(); line != c.dropped.rend(); ++line) {
            lines.erase(lines.begin() + *line);
        }
        EXPECT_EQ(FileBytes(file), Joined(lines));
    }
}

struct FragmentCase {
    const char* what;
    bool truncates;  // whether SetEndOfFile can shorten the file
    std::string expected;
};

TEST(LineWriter, CutLineIsTruncatedAwayOrElseEndedNeverGluedTo) {
    const std::string longLine = std::string(1000, 'a') + "\r\n";
    const size_t cut = (longLine.size() + std::strlen("short\r\n")) / 2;
    const FragmentCase cases[] = {
        {"truncated back to the last whole line", true, "short\r\nnext\r\n"},
        // The fragment is longer than what follows, so it is ended with a line end.
        {"truncate fails", false, longLine.substr(0, cut) + "\r\nshort\r\nnext\r\n"},
    };
    const std::string file = LogFolder() + "/fragment.log";
    for (const FragmentCase& c : cases) {
        SCOPED_TRACE(c.what);
        HalfFirstWrite half;
        HANDLE handle = OpenEmpty(file);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        LineWriter writer(handle);
        // The batch's first call takes half of it, all inside the long line; its second
        // call, the retry and the long line's own write fail.
        KorFailCalls("write", 1, 3, ENOSPC);
        KorFailCalls("ftruncate", 0, c.truncates ? 0 : 100, EPERM);
        DebugCapture debug;
        const size_t dropped = writer.Write(ListOf({longLine, "short\r\n"}), false, kFailed, Free);
        KorFailCalls("write", 0, 0, 0);
        EXPECT_EQ(dropped, 1u);
        EXPECT_EQ(writer.LastError(), static_cast<DWORD>(ERROR_DISK_FULL));
        EXPECT_EQ(writer.Write(ListOf({"next\r\n"}), false, kFailed, Free), 0u);
        KorFailCalls("ftruncate", 0, 0, 0);
        CloseHandle(handle);
        EXPECT_EQ(FileBytes(file), c.expected);
        EXPECT_EQ(debug.texts(), std::vector<std::string>{kFailed});
    }
}

TEST(LineWriter, LastLineCutAndDroppedLeavesNoFragmentBehind) {
    const std::string file = LogFolder() + "/last.log";
    HANDLE handle = OpenEmpty(file);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    LineWriter writer(handle);
    EXPECT_EQ(writer.Write(ListOf({"whole\r\n"}), false, kFailed, Free), 0u);
    HalfFirstWrite half;
    // The line's first call takes half of it; every later call fails: nothing comes after
    // it to go over the fragment, so only the truncation keeps the file whole.
    KorFailCalls("write", 1, 3, EIO);
    EXPECT_EQ(writer.Write(ListOf({"cut in half\r\n"}), false, kFailed, Free), 1u);
    KorFailCalls("write", 0, 0, 0);
    CloseHandle(handle);
    EXPECT_EQ(FileBytes(file), "whole\r\n");
}

TEST(LineWriter, DeletedFileIsSaidOnceAndWrittenOn) {
    const std::string file = LogFolder() + "/deleted.log";
    HANDLE handle = OpenEmpty(file);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    LineWriter writer(handle);
    DebugCapture debug;
    EXPECT_EQ(writer.Write(ListOf({"before\r\n"}), false, kFailed, Free), 0u);
    EXPECT_TRUE(debug.texts().empty());
    // rm does not honour the share mode.
    ASSERT_EQ(unlink(file.c_str()), 0);
    EXPECT_EQ(writer.Write(ListOf({"after\r\n"}), false, kFailed, Free), 0u);
    EXPECT_EQ(writer.Write(ListOf({"later\r\n"}), false, kFailed, Free), 0u);
    EXPECT_EQ(debug.texts(),
              std::vector<std::string>{
                  "LoggingThread():the log file was deleted, lines go on to the unlinked file\n"});
    EXPECT_EQ(GetFileSize(handle, nullptr), std::strlen("before\r\nafter\r\nlater\r\n"));
    CloseHandle(handle);
}

}  // namespace
