// Loads and unloads the module itself and watches its entry functions run.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "framework/CString.h"
#include "framework/extmodule.h"
#include "module/entrytrace.h"
#include "tests/support/debug_capture.h"
#include "win32/dynlib.h"

namespace {

struct Step {
    int event;
    int reason;
    const void* object;
    CRuntimeClass* classList;  // the module state's lists as the step found them
    CRuntimeClass* classInit;

    bool operator==(const Step& o) const {
        return event == o.event && reason == o.reason && object == o.object;
    }
};

std::vector<Step> steps;

constexpr int raw = static_cast<int>(ModuleEntryEvent::rawEntry);
constexpr int main = static_cast<int>(ModuleEntryEvent::dllMain);
constexpr int made = static_cast<int>(ModuleEntryEvent::traceConstructed);
constexpr int gone = static_cast<int>(ModuleEntryEvent::traceDestroyed);

}  // namespace

extern "C" void KorDllsModuleEntryObserved(int event, int reason, const void* object) {
    AFX_MODULE_STATE* state = AfxGetModuleState();
    steps.push_back(Step{event, reason, object, state->m_classList, state->m_pClassInit});
}

namespace {

TEST(ModuleLoad, RunsTheEntryStepsInOrderAndEmitsNothing) {
    static CRuntimeClass hostClass{"Host", nullptr};
    AfxGetModuleState()->m_classList = &hostClass;
    DebugCapture capture;

    void* module = dlopen(KORDLLS_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    ASSERT_EQ(steps.size(), 3u);
    const void* trace = steps[1].object;
    ASSERT_NE(trace, nullptr);
    EXPECT_EQ(steps[0], (Step{raw, DLL_PROCESS_ATTACH, nullptr, nullptr, nullptr}));
    EXPECT_EQ(steps[1], (Step{made, 0, trace, nullptr, nullptr}));
    EXPECT_EQ(steps[2], (Step{main, DLL_PROCESS_ATTACH, nullptr, nullptr, nullptr}));
    // The raw hook set the host's registrations aside before the static objects ran...
    EXPECT_EQ(steps[1].classList, nullptr);
    EXPECT_EQ(steps[1].classInit, &hostClass);
    // ...and initialising the record at DllMain gave them back.
    EXPECT_EQ(AfxGetModuleState()->m_classList, &hostClass);

    ASSERT_EQ(dlclose(module), 0);
    ASSERT_EQ(steps.size(), 6u);
    EXPECT_EQ(steps[3], (Step{main, DLL_PROCESS_DETACH, nullptr, nullptr, nullptr}));
    EXPECT_EQ(steps[4], (Step{gone, 0, trace, nullptr, nullptr}));
    EXPECT_EQ(steps[5], (Step{raw, DLL_PROCESS_DETACH, nullptr, nullptr, nullptr}));

    EXPECT_TRUE(capture.texts().empty());
    EXPECT_EQ(AfxGetExtensionModuleCount(), 0);
    AfxGetModuleState()->m_classList = nullptr;
    AfxGetModuleState()->m_pClassInit = nullptr;
}

TEST(ModuleLoad, EntriesOutliveTheModuleWithoutReachingIt) {
    void* module = dlopen(KORDLLS_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto init = reinterpret_cast<int (*)()>(dlsym(module, "InitKorDLLs"));
    ASSERT_NE(init, nullptr) << "InitKorDLLs is exported under its plain name";
    EXPECT_EQ(init(), 1);
    CString text;
    text.FormatMessage(3000, 7);
    EXPECT_STREQ(text, "Data overflow in GetUshortSize in CBuffer 7");

    ASSERT_EQ(dlclose(module), 0);
    // The framework keeps its entry; the unloaded module's strings are gone with it.
    EXPECT_EQ(AfxGetExtensionModuleCount(), 1);
    text.FormatMessage(3000, 7);
    EXPECT_STREQ(text, "");
}

}  // namespace

// Engines are searched beside the module while it is loaded, and no longer once it is gone.
TEST(ModuleLoad, TheLibrarySearchHoldsTheModulesFolderWhileItIsLoaded) {
    unsetenv("KORDLLS_DLL_PATH");
    const std::string path = KORDLLS_MODULE_PATH;
    const std::string folder = path.substr(0, path.rfind('/'));
    const auto searched = [] {
        char list[4096] = {};
        KorGetDllSearchPath(list, sizeof list);
        return ":" + std::string(list) + ":";
    };
    EXPECT_EQ(searched().find(":" + folder + ":"), std::string::npos) << searched();

    void* module = dlopen(KORDLLS_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    EXPECT_NE(searched().find(":" + folder + ":" + folder + "/kordlls:"), std::string::npos)
        << searched();

    ASSERT_EQ(dlclose(module), 0);
    EXPECT_EQ(searched().find(":" + folder + ":"), std::string::npos) << searched();
}
