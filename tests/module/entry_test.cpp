#include <gtest/gtest.h>

#include "framework/extmodule.h"
#include "module/entry.h"
#include "tests/support/debug_capture.h"

namespace {

HINSTANCE someInstance() {
    static int image;
    return reinterpret_cast<HINSTANCE>(&image);
}

TEST(ModuleEntry, ThreadReasonsDoNothingAndAnswerTrue) {
    DebugCapture capture;
    AFX_MODULE_STATE before = *AfxGetModuleState();
    AFX_EXTENSION_MODULE record = KorDLLsDLL;
    for (DWORD reason : {DWORD{DLL_THREAD_ATTACH}, DWORD{DLL_THREAD_DETACH}}) {
        EXPECT_EQ(ExtRawDllMain(someInstance(), reason, nullptr), TRUE);
        EXPECT_EQ(DllMain(someInstance(), reason, nullptr), TRUE);
    }
    AFX_MODULE_STATE after = *AfxGetModuleState();
    EXPECT_EQ(after.m_classList, before.m_classList);
    EXPECT_EQ(after.m_pClassInit, before.m_pClassInit);
    EXPECT_EQ(after.m_libraryList, before.m_libraryList);
    EXPECT_EQ(KorDLLsDLL.bInitialized, record.bInitialized);
    EXPECT_EQ(KorDLLsDLL.hModule, record.hModule);
    EXPECT_TRUE(capture.texts().empty());
}

TEST(ModuleEntry, RawHookSetsTheRegistrationListsAside) {
    AFX_MODULE_STATE* state = AfxGetModuleState();
    CRuntimeClass hostClass{"Host", nullptr};
    COleObjectFactory hostFactory{nullptr};
    state->m_classList = &hostClass;
    state->m_factoryList = &hostFactory;
    EXPECT_EQ(ExtRawDllMain(someInstance(), DLL_PROCESS_ATTACH, nullptr), TRUE);
    EXPECT_EQ(state->m_pClassInit, &hostClass);
    EXPECT_EQ(state->m_pFactoryInit, &hostFactory);
    EXPECT_EQ(state->m_classList, nullptr);
    EXPECT_EQ(state->m_factoryList, nullptr);
    EXPECT_EQ(ExtRawDllMain(someInstance(), DLL_PROCESS_DETACH, nullptr), TRUE);
    EXPECT_EQ(state->m_pClassInit, &hostClass) << "detach does nothing";
    state->m_classList = nullptr;
    state->m_factoryList = nullptr;
    state->m_pClassInit = nullptr;
    state->m_pFactoryInit = nullptr;
}

TEST(ModuleEntry, ProcessAttachInitialisesTheRecordOnce) {
    KorDLLsDLL = AFX_EXTENSION_MODULE{};
    EXPECT_EQ(DllMain(someInstance(), DLL_PROCESS_ATTACH, nullptr), TRUE);
    EXPECT_TRUE(KorDLLsDLL.bInitialized);
    EXPECT_EQ(KorDLLsDLL.hModule, someInstance());
    EXPECT_EQ(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr), TRUE);
    EXPECT_EQ(KorDLLsDLL.hModule, someInstance());
    EXPECT_EQ(DllMain(someInstance(), DLL_PROCESS_DETACH, nullptr), TRUE);
    EXPECT_TRUE(KorDLLsDLL.bInitialized) << "the record is never torn down";
    EXPECT_EQ(AfxGetExtensionModuleCount(), 0);
}

}  // namespace
