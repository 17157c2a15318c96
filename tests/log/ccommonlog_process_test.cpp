// The queued log seen from other processes: the file's sharing, what survives a SIGKILL,
// and what an exit without a stop still writes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "tests/log/log_fixture.h"

namespace {

// Runs the helper and gives its standard output and exit code.
std::string RunHelper(const std::string& arguments, int* exitCode) {
    const std::string command = std::string(LOG_HELPER) + " " + arguments;
    FILE* out = popen(command.c_str(), "r");
    if (out == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return "";
    }
    std::string text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, out) != nullptr) {
        text += buffer;
    }
    int status = pclose(out);
    *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return text;
}

TEST(CCommonLogProcess, AnotherProcessCanReadTheFileButNotWriteIt) {
    const std::string file = LogFolder() + "/shared.log";
    WriteSettings("Shared", file, 1);
    CCommonLog log("Shared", "C:\\UNUSED.LOG");
    log.QueueLogInfo(1, 1, "held");
    ASSERT_EQ(log.IsLoggingStarted(), 1);
    int exitCode = -1;
    EXPECT_EQ(RunHelper("open '" + file + "'", &exitCode), "read=1 write=0 error=32\n");
    EXPECT_EQ(exitCode, 0);
    log.StopLogging();
    EXPECT_EQ(RunHelper("open '" + file + "'", &exitCode), "read=1 write=1 error=0\n");
}

TEST(CCommonLogProcess, ExitWithoutStopStillWritesTheQueuedLines) {
    const std::string file = LogFolder() + "/exit.log";
    WriteSettings("Exit", file, 1);
    int exitCode = -1;
    RunHelper("exit Exit 2000", &exitCode);
    EXPECT_EQ(exitCode, 0);
    const std::string bytes = FileBytes(file);
    EXPECT_EQ(CountOf(bytes, "\r\n"), 2000u);
    EXPECT_NE(bytes.find("] line 1999 before exit\r\n"), std::string::npos);
}

// Every line is whole and numbered on from 0; the bytes after the last line end, if
// any, are the front of the next line (a kill can cut a write, never glue or garble one).
// Returns the bytes up to the end of the last whole line.
size_t CheckWholeLines(const std::string& bytes) {
    size_t at = 0;
    for (unsigned expected = 0;; ++expected) {
        const std::string text = " line " + std::to_string(expected) + " of the flood\r\n";
        if (at == bytes.size()) {
            return at;
        }
        size_t end = bytes.find("\r\n", at);
        const std::string line =
            bytes.substr(at, end == std::string::npos ? std::string::npos : end + 2 - at);
        // "[" and the tick in at least eight columns, "]", then the text.
        const size_t close = line.find(']');
        const std::string tick =
            line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        const bool tickWhole = close != std::string::npos && tick.size() >= 8;
        const std::string rest = close == std::string::npos ? "" : line.substr(close + 1);
        const bool shaped = line[0] == '[' &&
                            tick.find_first_not_of(" -0123456789") == std::string::npos &&
                            text.compare(0, rest.size(), rest) == 0;
        if (end == std::string::npos) {
            EXPECT_TRUE(shaped) << "torn last line " << line;
            return at;
        }
        EXPECT_TRUE(shaped && tickWhole && rest == text) << "torn line " << line;
        if (!shaped || !tickWhole || rest != text) {
            return at;
        }
        at = end + 2;
    }
}

TEST(CCommonLogProcess, SigkillAtRandomPointsLeavesNoTornLine) {
    const std::string file = LogFolder() + "/crash.log";
    WriteSettings("Crash", file, 1);
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> writesBeforeKill(1, 64);
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int reports[2];
        ASSERT_EQ(pipe(reports), 0);
        pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            dup2(reports[1], STDOUT_FILENO);
            close(reports[0]);
            execl(LOG_HELPER, LOG_HELPER, "flood", "Crash", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(reports[1]);
        // Let it write a random number of times, then kill it mid-flight.
        uint64_t written = 0;
        uint64_t report = 0;
        for (int writes = writesBeforeKill(random);
             writes > 0 && read(reports[0], &report, sizeof report) == sizeof report; --writes) {
            written = report;
        }
        kill(child, SIGKILL);
        while (read(reports[0], &report, sizeof report) == sizeof report) {
            written = report;
        }
        close(reports[0]);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the helper ended on its own: " << status;
        EXPECT_GT(written, 0u);
        // Every line whose write returned is whole; at most the last one is cut.
        EXPECT_GE(CheckWholeLines(FileBytes(file)), written);
    }
}

}  // namespace
