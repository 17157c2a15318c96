#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/debug_capture.h"
#include "log/CLogIt.h"

namespace {

TEST(CLogIt, FramesEachMessageInOneText) {
    struct Case {
        const char* message;
        const char* written;
    };
    for (const Case& c : {Case{"Data overflow", "\nCZEPVLport::LogIt: Data overflow\n"},
                          Case{"", "\nCZEPVLport::LogIt: \n"},
                          Case{"two\nlines\n", "\nCZEPVLport::LogIt: two\nlines\n\n"},
                          Case{" ends in a blank ", "\nCZEPVLport::LogIt:  ends in a blank \n"}}) {
        DebugCapture viaConstructor;
        CLogIt{CString(c.message)};
        EXPECT_EQ(viaConstructor.texts(), std::vector<std::string>{c.written});
    }
    for (const Case& c :
         {Case{"queued", "\nCZEPVLport::LogIt: queued\n"}, Case{"", "\nCZEPVLport::LogIt: \n"}}) {
        DebugCapture viaLog;
        logMsg.log(c.message);
        EXPECT_EQ(viaLog.texts(), std::vector<std::string>{c.written});
    }
}

TEST(CLogIt, WritesNothingWithoutAMessage) {
    DebugCapture capture;
    { CLogIt quiet; }
    auto* onHeap = new CLogIt;
    delete onHeap;
    EXPECT_TRUE(capture.texts().empty());
}

TEST(CLogIt, LeavesTheCallersMessageAlone) {
    DebugCapture capture;
    CString message("mine");
    logMsg.log(message);
    CLogIt{message};
    EXPECT_STREQ(message, "mine");
    EXPECT_EQ(capture.texts().size(), 2u);
}

}  // namespace
