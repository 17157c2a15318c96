// The bounded read of a small file: what is refused, with which reason, and that nothing
// it refuses is waited on or read without end.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "common/SmallFile.h"
#include "tests/support/temp_folder.h"

namespace {

using kordlls::common::ReadSmallFile;
using kordlls::common::SmallFile;
using kordlls::common::SmallFileFault;
using kordlls::common::SmallFileRules;

// Runs ReadSmallFile against real files in a temporary folder and against paths the kernel
// provides, and checks the fault, reason, text and mode that come back. Write puts a file in place
// with a chosen mode. Rules sets only the size cap, and a test that wants more, such as the mode,
// owner or link rule, sets those fields itself. Where the text of a refused file is checked, it
// has to be empty, so that no partial content reaches a caller.
SmallFileRules Rules(size_t maxBytes) {
    SmallFileRules rules;
    rules.maxBytes = maxBytes;
    return rules;
}

// The stream is a temporary, so it is flushed and closed before chmod runs. The mode is set by
// chmod because the one given at creation depends on the umask. EXPECT is used since ASSERT cannot
// return from a function that has a result.
std::string Write(const TempFolder& folder, const std::string& name, const std::string& text,
                  mode_t mode = 0600) {
    const std::string path = folder.str() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    return path;
}

TEST(CommonSmallFile, ReadsARegularFileWhole) {
    TempFolder folder;
    const std::string text(70000, 'x');  // more than one read's chunk
    const SmallFile file = ReadSmallFile(Write(folder, "f", text), Rules(text.size()));
    EXPECT_TRUE(file.ok()) << file.reason;
    EXPECT_EQ(file.text, text) << "a file of exactly the cap is read";
    EXPECT_EQ(file.mode, 0600u);
}

// None of these may block or read without end: a FIFO without a writer, /dev/zero.
TEST(CommonSmallFile, RefusesWhatIsNotARegularFileAtOnce) {
    TempFolder folder;
    const std::string fifo = folder.str() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The explicit std::string keeps the braced list to one type, without which the loop would not
    // compile.
    for (const std::string& path : {fifo, std::string("/dev/zero"), folder.str()}) {
        SCOPED_TRACE(path);
        const SmallFile file = ReadSmallFile(path, Rules(1 << 20));
        EXPECT_EQ(file.fault, SmallFileFault::kNotRegular);
        EXPECT_EQ(file.reason, "is not a regular file");
        EXPECT_EQ(file.text, "");
    }
}

TEST(CommonSmallFile, RefusesAFileOverTheCap) {
    TempFolder folder;
    // One byte over the cap is enough: 1025 against 1024. The reason names the cap, not the file's
    // size.
    const SmallFile file = ReadSmallFile(Write(folder, "big", std::string(1025, 'x')), Rules(1024));
    EXPECT_EQ(file.fault, SmallFileFault::kTooLarge);
    EXPECT_EQ(file.reason, "is larger than 1 KiB");
    EXPECT_EQ(file.text, "");
    // A file that says it is small and then reads larger: /proc's files show a size of 0.
    const SmallFile grown = ReadSmallFile("/proc/self/status", Rules(64));
    EXPECT_EQ(grown.fault, SmallFileFault::kTooLarge);
    EXPECT_EQ(grown.reason, "is larger than 64 bytes");
    EXPECT_EQ(grown.text, "");
    EXPECT_EQ(kordlls::common::SizeText(16 << 20), "16 MiB");
    EXPECT_EQ(kordlls::common::SizeText(1000), "1000 bytes");
}

TEST(CommonSmallFile, MissingFileAndSymbolicLinkWhenRefused) {
    TempFolder folder;
    const SmallFile missing = ReadSmallFile(folder.str() + "/none", Rules(100));
    EXPECT_EQ(missing.fault, SmallFileFault::kCannotRead);
    EXPECT_EQ(missing.error, ENOENT);
    EXPECT_EQ(missing.reason, "cannot be read: No such file or directory");

    const std::string target = Write(folder, "target", "secret");
    const std::string link = folder.str() + "/link";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(ReadSmallFile(link, Rules(100)).text, "secret") << "followed unless told";
    SmallFileRules noFollow = Rules(100);
    noFollow.noFollow = true;
    // With the same link and the same cap, only noFollow differs from the read above, so the ELOOP
    // comes from that rule.
    const SmallFile refused = ReadSmallFile(link, noFollow);
    EXPECT_EQ(refused.fault, SmallFileFault::kCannotRead);
    EXPECT_EQ(refused.error, ELOOP);
    EXPECT_EQ(refused.text, "");
}

TEST(CommonSmallFile, ModeAndOwnerWhenAsked) {
    TempFolder folder;
    SmallFileRules secret = Rules(100);
    secret.widestMode = 0600;
    secret.ownedByMe = true;
    struct Case {
        mode_t mode;
        SmallFileFault fault;
        const char* reason;
    };
    // 0400 is narrower than the limit and passes. 0700 adds only the owner's execute bit to 0600
    // and is still refused.
    const Case cases[] = {
        {0600, SmallFileFault::kNone, ""},
        {0400, SmallFileFault::kNone, ""},
        {0644, SmallFileFault::kModeTooWide, "mode 0644 is wider than 0600"},
        {0620, SmallFileFault::kModeTooWide, "mode 0620 is wider than 0600"},
        {0700, SmallFileFault::kModeTooWide, "mode 0700 is wider than 0600"},
    };
    for (const Case& c : cases) {
        // The trace shows the mode in decimal, so 0644 appears as 420.
        SCOPED_TRACE(c.mode);
        // The rounds share one name and one text. After the 0400 round only root can reopen the
        // file for writing, but it already holds "token", so the next round still sees what it
        // expects.
        const SmallFile file = ReadSmallFile(Write(folder, "f", "token", c.mode), secret);
        EXPECT_EQ(file.fault, c.fault);
        EXPECT_EQ(file.reason, c.reason);
        // The mode is reported for a refused file too.
        EXPECT_EQ(file.mode, c.mode);
        EXPECT_EQ(file.text, c.fault == SmallFileFault::kNone ? "token" : "");
    }
    // A file of another owner: root can give one away, others cannot make one.
    const std::string other = Write(folder, "other", "token");
    // The file has mode 0600, so its owner is the only rule it can break.
    if (chown(other.c_str(), 65534, 65534) != 0) {
        GTEST_SKIP() << "cannot give a file to another user here";
    }
    const SmallFile file = ReadSmallFile(other, secret);
    EXPECT_EQ(file.fault, SmallFileFault::kNotMine);
    EXPECT_EQ(file.reason, "is owned by another user");
}

}  // namespace
