#include <gtest/gtest.h>

#include <kordlls/kordlls.h>

#include <string>
#include <vector>

#include "tests/support/debug_capture.h"
#include "engines/mock/MockZep.h"
#include "tests/support/temp_folder.h"

namespace {

using Texts = std::vector<std::string>;

template <typename Proc>
Proc procOf(CDll& library, const char* name) {
    return reinterpret_cast<Proc>(reinterpret_cast<void (*)(void)>(library.GetProcAddress(name)));
}

class CDllTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("KORDLLS_DLL_PATH", KORDLLS_MOCK_ENGINE_DIR, 1); }
};

TEST_F(CDllTest, AMissingLibraryWritesItsTextsAndNeverAsksThePlatform) {
    DebugCapture capture;
    CDll library("NoSuch.DLL");
    EXPECT_EQ(library.Loaded(), 0);
    EXPECT_EQ(capture.texts(), Texts{"CDll failed to load NoSuch.DLL"});
    capture.clear();
    SetLastError(0);
    EXPECT_EQ(library.GetProcAddress("ZepSendBidi"), nullptr);
    EXPECT_EQ(capture.texts(), Texts{"CDll failed to get address ofZepSendBidi in NoSuch.DLL"});
    EXPECT_EQ(GetLastError(), 0u) << "the platform was not asked";
}

TEST_F(CDllTest, FindsEntryPointsAndWritesATextForAMissingOne) {
    DebugCapture capture;
    CDll library("korzep.dll");
    EXPECT_EQ(library.Loaded(), 1);
    EXPECT_NE(library.GetProcAddress("ZepSendBidi"), nullptr);
    EXPECT_TRUE(capture.texts().empty());
    EXPECT_EQ(library.GetProcAddress("ZepNoSuchEntry"), nullptr);
    EXPECT_EQ(capture.texts(), Texts{"CDll failed to get address ofZepNoSuchEntry in korzep.dll"})
        << "the name as given, not as found";
}

TEST_F(CDllTest, ReleasesItsLibraryWhenDestroyed) {
    {
        CDll library("KorZep.DLL");
        procOf<MockZepSetRecordingProc>(library, "MockZepSetRecording")(0);
        procOf<int32_t (*)(int32_t)>(library, "ZepRegisterApp")(-1);
        ASSERT_EQ(procOf<MockZepCallCountProc>(library, "MockZepCallCount")(), 1);
    }
    CDll again("KorZep.DLL");
    EXPECT_EQ(procOf<MockZepCallCountProc>(again, "MockZepCallCount")(), 0)
        << "the last holder unloaded the library";
}

TEST_F(CDllTest, CopiesHoldReferencesOfTheirOwn) {
    auto* original = new CDll("KorZep.DLL");
    procOf<MockZepSetRecordingProc>(*original, "MockZepSetRecording")(0);
    procOf<int32_t (*)(int32_t)>(*original, "ZepRegisterApp")(-1);
    CDll copy(*original);
    DebugCapture capture;
    CDll assigned("NoSuch.DLL");
    assigned = *original;
    delete original;

    EXPECT_EQ(copy.Loaded(), 1);
    EXPECT_EQ(assigned.Loaded(), 1);
    EXPECT_EQ(procOf<MockZepCallCountProc>(copy, "MockZepCallCount")(), 1)
        << "still the same mapping";
    EXPECT_EQ(procOf<MockZepCallCountProc>(assigned, "MockZepCallCount")(), 1);
    EXPECT_EQ(capture.texts(), Texts{"CDll failed to load NoSuch.DLL"});

    const CDll& itself = assigned;
    assigned = itself;
    EXPECT_EQ(procOf<MockZepCallCountProc>(assigned, "MockZepCallCount")(), 1);
}

TEST_F(CDllTest, ACopyOfAFailedLoadTriesAgain) {
    TempFolder empty;
    setenv("KORDLLS_DLL_PATH", empty.str().c_str(), 1);
    CDll failed("KorZep.DLL");
    setenv("KORDLLS_DLL_PATH", KORDLLS_MOCK_ENGINE_DIR, 1);
    CDll copy(failed);
    EXPECT_EQ(failed.Loaded(), 0);
    EXPECT_EQ(copy.Loaded(), 1) << "loaded again by the stored name";
}

}  // namespace
