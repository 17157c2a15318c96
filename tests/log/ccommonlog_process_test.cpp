// The queued log seen from other processes: the file's sharing, what survives a SIGKILL,
// and what an exit without a stop still writes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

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

// Every line before the last is whole and numbered on from 0; returns the bytes up to the
// end of the last whole line.
size_t CheckWholeLines(const std::string& bytes) {
    size_t at = 0;
    for (unsigned expected = 0;; ++expected) {
        size_t end = bytes.find("\r\n", at);
        if (end == std::string::npos) {
            return at;
        }
        unsigned number = 0;
        int used = 0;
        const std::string line = bytes.substr(at, end - at);
        EXPECT_EQ(std::sscanf(line.c_str(), "[%*d] line %u of the flood%n", &number, &used), 1)
            << line;
        EXPECT_EQ(static_cast<size_t>(used), line.size()) << "torn line " << line;
        EXPECT_EQ(number, expected);
        if (number != expected || static_cast<size_t>(used) != line.size()) {
            return at;
        }
        at = end + 2;
    }
}

TEST(CCommonLogProcess, SigkillKeepsEveryLineWhoseWriteReturnedWhole) {
    const std::string file = LogFolder() + "/crash.log";
    WriteSettings("Crash", file, 1);
    for (int round = 0; round < 20; ++round) {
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
        // Let it write a while (a different while each round), then kill it mid-flight.
        uint64_t written = 0;
        uint64_t report = 0;
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(20 + 7 * round);
        while (std::chrono::steady_clock::now() < until &&
               read(reports[0], &report, sizeof report) == sizeof report) {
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
        const std::string bytes = FileBytes(file);
        EXPECT_GE(CheckWholeLines(bytes), written);
    }
}

}  // namespace
