#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "framework/extmodule.h"
#include "framework/memory.h"

namespace {

TEST(AfxInitExtensionModule, TakesTheModulesClassesAndRestoresTheState) {
    AFX_MODULE_STATE* state = AfxGetModuleState();
    CRuntimeClass before{"Before", nullptr};
    CRuntimeClass mine{"Mine", nullptr};
    // As the raw entry hook leaves it: the host's list set aside, the module's own begun.
    state->m_pClassInit = &before;
    state->m_classList = &mine;
    AFX_EXTENSION_MODULE record{};
    HMODULE module = reinterpret_cast<HMODULE>(&record);
    EXPECT_TRUE(AfxInitExtensionModule(record, module));
    EXPECT_TRUE(record.bInitialized);
    EXPECT_EQ(record.hModule, module);
    EXPECT_EQ(record.hResource, module);
    EXPECT_EQ(record.pFirstSharedClass, &mine);
    EXPECT_EQ(state->m_classList, &before);

    // A second call leaves an initialised record as it is.
    EXPECT_TRUE(AfxInitExtensionModule(record, nullptr));
    EXPECT_EQ(record.hModule, module);
    state->m_classList = nullptr;
    state->m_pClassInit = nullptr;
}

TEST(CDynLinkLibrary, LinksNewestFirstAndUnlinksWhenDestroyed) {
    AFX_EXTENSION_MODULE a{};
    AFX_EXTENSION_MODULE b{};
    AfxInitExtensionModule(a, reinterpret_cast<HMODULE>(&a));
    AfxInitExtensionModule(b, reinterpret_cast<HMODULE>(&b));
    EXPECT_EQ(AfxGetExtensionModuleCount(), 0);
    auto* first = new CDynLinkLibrary(a);
    auto* second = new CDynLinkLibrary(b);
    EXPECT_EQ(AfxGetExtensionModuleCount(), 2);
    EXPECT_EQ(AfxGetModuleState()->m_libraryList, second);
    EXPECT_EQ(second->m_pNextDLL, first);
    EXPECT_EQ(first->m_hResource, reinterpret_cast<HMODULE>(&a));
    delete second;
    EXPECT_EQ(AfxGetModuleState()->m_libraryList, first);
    delete first;
    EXPECT_EQ(AfxGetExtensionModuleCount(), 0);
}

TEST(AfxNoThrow, FailsExactlyTheAllocationsAskedFor) {
    AfxFailNextAllocations(2);
    EXPECT_EQ(new (afxNoThrow) int(1), nullptr);
    EXPECT_EQ(new (afxNoThrow) char[16], nullptr);
    EXPECT_EQ(AfxPendingAllocationFailures(), 0u);
    int* third = new (afxNoThrow) int(3);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(*third, 3);
    delete third;
}

TEST(AfxNoThrow, ReleasesTheMemoryWhenTheConstructorThrows) {
    struct Throws {
        Throws() { throw std::runtime_error("constructor failed"); }
    };
    // The sanitizer build reports the memory as leaked if it were not released.
    EXPECT_THROW(new (afxNoThrow) Throws, std::runtime_error);
}

TEST(AfxNoThrow, FailedConstructionConstructsNothing) {
    static int constructed = 0;
    struct Counted {
        Counted() { ++constructed; }
    };
    AfxFailNextAllocations(1);
    EXPECT_EQ(new (afxNoThrow) Counted, nullptr);
    EXPECT_EQ(constructed, 0);
}

}  // namespace
