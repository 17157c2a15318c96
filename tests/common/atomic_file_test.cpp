// The atomic replacement of a file: the old file stays whole when a step fails, nothing
// planted is written through, and two replacements at once each succeed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/AtomicFile.h"
#include "tests/support/temp_folder.h"

namespace {

using kordlls::common::AtomicWrite;
using kordlls::common::ReplaceFile;

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Names(const TempFolder& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Runs body in a child process and gives back what it wrote to its pipe.
template <typename Body>
std::string InChild(Body body) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const std::string said = body();
        const ssize_t ignored = write(fds[1], said.data(), said.size());
        static_cast<void>(ignored);
        _exit(0);
    }
    close(fds[1]);
    std::string said;
    char chunk[256];
    for (ssize_t got; (got = read(fds[0], chunk, sizeof chunk)) > 0;) {
        said.append(chunk, static_cast<size_t>(got));
    }
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return said;
}

TEST(CommonAtomicFile, ReplacesTheFileAndLeavesNothingElse) {
    TempFolder folder;
    const std::string file = folder.str() + "/f";
    std::ofstream(file) << "old";
    const AtomicWrite written = ReplaceFile(file, "new bytes");
    ASSERT_TRUE(written.ok) << written.error;
    EXPECT_EQ(written.error, "");
    EXPECT_EQ(Slurp(file), "new bytes");
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "the mode asked for, never wider";
    EXPECT_EQ(Names(folder), std::vector<std::string>{"f"});
}

// A write that fails for real: the file-size limit of a child process, past which
// write(2) gives EFBIG (the signal it would send is ignored).
TEST(CommonAtomicFile, AFailedWriteLeavesTheOldFileAndNoTemporary) {
    TempFolder folder;
    const std::string file = folder.str() + "/f";
    std::ofstream(file) << "old";
    const std::string error = InChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1024, 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        const AtomicWrite written = ReplaceFile(file, std::string(4096, 'x'));
        return written.ok ? std::string("succeeded") : written.error;
    });
    EXPECT_EQ(error.rfind("writing the temporary file " + file + ".", 0), 0u) << error;
    EXPECT_NE(error.find(": File too large"), std::string::npos) << error;
    EXPECT_EQ(Slurp(file), "old");
    EXPECT_EQ(Names(folder), std::vector<std::string>{"f"});
}

TEST(CommonAtomicFile, AMissingFolderNamesTheStep) {
    const AtomicWrite written = ReplaceFile("/nonexistent-folder/f", "x");
    EXPECT_FALSE(written.ok);
    EXPECT_EQ(written.errorNumber, ENOENT);
    EXPECT_EQ(written.error, "creating a temporary file beside it: No such file or directory");
}

TEST(CommonAtomicFile, ALinkAtTheFilesNameIsReplacedNotFollowed) {
    TempFolder folder;
    const std::string victim = folder.str() + "/victim";
    std::ofstream(victim) << "untouched";
    const std::string file = folder.str() + "/f";
    ASSERT_EQ(symlink(victim.c_str(), file.c_str()), 0);
    ASSERT_TRUE(ReplaceFile(file, "new").ok);
    struct stat info {};
    ASSERT_EQ(lstat(file.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(Slurp(file), "new");
    EXPECT_EQ(Slurp(victim), "untouched");
}

// Two processes replace one file many times at once, each with bytes of its own: every
// replacement succeeds and the file is always one of the two, whole.
TEST(CommonAtomicFile, TwoProcessesReplacingOneFileAtOnceBothSucceed) {
    TempFolder folder;
    const std::string file = folder.str() + "/f";
    const std::string contents[2] = {std::string(1 << 20, 'a'), std::string(1 << 19, 'b')};
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    std::vector<pid_t> children;
    for (const std::string& content : contents) {
        const pid_t child = fork();
        if (child == 0) {
            close(start[1]);
            char go = 0;
            // Both start when the parent closes the pipe.
            const bool started = read(start[0], &go, 1) == 0;
            bool all = started;
            for (int round = 0; round < 50 && all; ++round) {
                all = ReplaceFile(file, content).ok;
            }
            _exit(all ? 0 : 1);
        }
        children.push_back(child);
    }
    close(start[0]);
    close(start[1]);
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a replacement failed";
    }
    const std::string result = Slurp(file);
    EXPECT_TRUE(result == contents[0] || result == contents[1])
        << "not one whole result: " << result.size() << " bytes";
    EXPECT_EQ(Names(folder), std::vector<std::string>{"f"});
}

}  // namespace
