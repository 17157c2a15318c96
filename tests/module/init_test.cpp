#include <gtest/gtest.h>

#include <kordlls/kordlls.h>

#include "tests/support/debug_capture.h"

namespace {

CString message(UINT id, int first, int second = 0) {
    CString text;
    text.FormatMessage(id, first, second);
    return text;
}

TEST(InitKorDLLs, MessagesAreEmptyUntilTheModuleIsLinked) {
    EXPECT_EQ(AfxGetExtensionModuleCount(), 0);
    for (UINT id : {3000u, 3001u, 3002u, 3005u, 3006u}) {
        EXPECT_STREQ(message(id, 1, 2), "") << id;
    }
}

TEST(InitKorDLLs, LinksTheModulesStringTable) {
    DebugCapture capture;
    EXPECT_EQ(InitKorDLLs(), TRUE);
    EXPECT_EQ(AfxGetExtensionModuleCount(), 1);
    EXPECT_STREQ(message(3000, 65536), "Data overflow in GetUshortSize in CBuffer 65536");
    EXPECT_STREQ(message(3001, 12), "Unable to allocate 12 bytes of memory ");
    EXPECT_STREQ(message(3002, -18, -18), "ZepGetNetInfo failed with -18(0xffffffee)!");
    EXPECT_STREQ(message(3005, -5, 0x1234), "GetNetInfo failed with ZEP rc -5; hPrinter: 0x1234 ");
    EXPECT_STREQ(message(3006, -7, 0xab), "SetNetInfo failed with ZEP rc -7; hPrinter: 0xab ");
    EXPECT_STREQ(message(3003, 1), "") << "not in the table";
    EXPECT_TRUE(capture.texts().empty());
}

TEST(InitKorDLLs, EachCallMakesAnotherEntryForTheSameRecord) {
    EXPECT_EQ(InitKorDLLs(), TRUE);
    EXPECT_EQ(InitKorDLLs(), TRUE);
    ASSERT_EQ(AfxGetExtensionModuleCount(), 2);
    CDynLinkLibrary* newest = AfxGetModuleState()->m_libraryList;
    ASSERT_NE(newest->m_pNextDLL, nullptr);
    EXPECT_EQ(newest->m_hModule, newest->m_pNextDLL->m_hModule);
    EXPECT_NE(newest->m_hModule, nullptr);
    EXPECT_STREQ(message(3000, 1), "Data overflow in GetUshortSize in CBuffer 1");
}

TEST(InitKorDLLs, WithoutMemoryReturnsTrueAndMakesNoEntry) {
    AfxFailNextAllocations(1);
    EXPECT_EQ(InitKorDLLs(), TRUE);
    EXPECT_EQ(AfxPendingAllocationFailures(), 0u) << "the entry's allocation was the one to fail";
    EXPECT_EQ(AfxGetExtensionModuleCount(), 0);
    EXPECT_STREQ(message(3000, 1), "");
}

}  // namespace
