#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engines/mock/MockZep.h"
#include "framework/memory.h"
#include "module/KorDLLs.h"
#include "tests/support/case_name.h"
#include "tests/support/temp_folder.h"
#include "win32/dynlib.h"
#include "win32/errors.h"
#include "win32/faults.h"

namespace fs = std::filesystem;

namespace {

const fs::path mockFile = fs::path(KORDLLS_MOCK_ENGINE_DIR) / "KorZep.DLL";

void useDllPath(const std::string& folders) {
    setenv("KORDLLS_DLL_PATH", folders.c_str(), 1);
}

void copyMockTo(const fs::path& folder, const char* name) {
    fs::copy_file(mockFile, folder / name);
}

template <typename Proc>
Proc procOf(HMODULE library, const char* name) {
    return reinterpret_cast<Proc>(reinterpret_cast<void (*)(void)>(GetProcAddress(library, name)));
}

struct NameCase {
    const char* what;
    const char* name;
    bool found;
};

class LibraryNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(LibraryNames, AreMatchedWithoutRegardToCaseWithTheDefaultExtension) {
    useDllPath(KORDLLS_MOCK_ENGINE_DIR);
    SetLastError(0);
    HMODULE library = LoadLibraryA(GetParam().name);
    if (GetParam().found) {
        ASSERT_NE(library, nullptr);
        EXPECT_NE(GetProcAddress(library, "MockZepReset"), nullptr);
        EXPECT_TRUE(FreeLibrary(library));
    } else {
        EXPECT_EQ(library, nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    }
}

INSTANTIATE_TEST_SUITE_P(Search, LibraryNames,
                         ::testing::Values(NameCase{"exact name", "KorZep.DLL", true},
                                           NameCase{"lower case", "korzep.dll", true},
                                           NameCase{"no extension gets dll", "KORZEP", true},
                                           NameCase{"trailing dot is dropped", "KorZep.DLL.", true},
                                           NameCase{"trailing dot after the base name", "KorZep.",
                                                    false},
                                           NameCase{"other extension", "KorZep.so", false},
                                           NameCase{"prefix of the name", "KorZe", false}),
                         CaseName<NameCase>);

TEST(LoadLibraryA, TrailingDotLoadsAFileWithoutExtension) {
    TempFolder folder;
    copyMockTo(folder.path(), "KorZep");
    useDllPath(folder.str());
    HMODULE library = LoadLibraryA("korzep.");
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(LoadLibraryA("korzep"), nullptr) << "without the dot, .dll is appended";
    FreeLibrary(library);
}

TEST(LoadLibraryA, SearchesTheFoldersOfTheDllPathInOrder) {
    TempFolder empty, first, second;
    copyMockTo(first.path(), "korzep.dll");
    copyMockTo(second.path(), "KorZep.DLL");
    useDllPath(empty.str() + "::" + first.str() + ":" + second.str());
    HMODULE library = LoadLibraryA("KorZep.DLL");
    ASSERT_NE(library, nullptr);
    HMODULE owner = nullptr;
    ASSERT_TRUE(GetModuleHandleExA(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCSTR>(GetProcAddress(library, "MockZepReset")), &owner));
    EXPECT_EQ(owner, library) << "a module handle is the base of the mapped object";
    char resolved[PATH_MAX];
    ASSERT_NE(realpath((first.path() / "korzep.dll").c_str(), resolved), nullptr);
    Dl_info info{};
    ASSERT_NE(dladdr(library, &info), 0);
    EXPECT_EQ(fs::canonical(info.dli_fname), fs::path(resolved));
    FreeLibrary(library);
}

TEST(LoadLibraryA, NeverSearchesTheWorkingDirectoryUnlessListed) {
    TempFolder working, empty;
    copyMockTo(working.path(), "KorZep.DLL");
    fs::path previous = fs::current_path();
    fs::current_path(working.path());
    useDllPath(empty.str() + "::");
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA("KorZep.DLL"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    unsetenv("KORDLLS_DLL_PATH");
    EXPECT_EQ(LoadLibraryA("KorZep.DLL"), nullptr);

    useDllPath(".");
    HMODULE listed = LoadLibraryA("KorZep.DLL");
    EXPECT_NE(listed, nullptr);
    FreeLibrary(listed);
    fs::current_path(previous);
}

// What library_helper, copied into program, answers for KorZep.DLL when run from working
// with dllPath as $KORDLLS_DLL_PATH and no plug-in folder: the file it loaded, or "".
std::string engineFoundBy(const fs::path& program, const fs::path& working,
                          const std::string& dllPath) {
    const std::string command = "cd '" + working.string() +
                                "' && KORDLLS_PLUGIN_DIR= " + "KORDLLS_DLL_PATH='" + dllPath +
                                "' '" + (program / "host").string() + "' KorZep.DLL";
    FILE* output = popen(command.c_str(), "r");
    if (output == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return std::string();
    }
    char line[PATH_MAX + 2] = {};
    const bool read = fgets(line, sizeof line, output) != nullptr;
    const int status = pclose(output);
    std::string answer = read ? line : "";
    if (!answer.empty() && answer.back() == '\n') {
        answer.pop_back();
    }
    return status == 0 ? fs::canonical(answer).string() : std::string();
}

TEST(LoadLibraryA, SearchesTheProgramsFolderAfterTheDllPathButNeverTheWorkingOne) {
    TempFolder program, working, listed;
    fs::copy_file(LIBRARY_HELPER, program.path() / "host");
    const fs::path beside = program.path() / "KorZep.DLL";
    fs::copy_file(fs::path(KORDLLS_SIM_ENGINE_DIR) / "KorZep.DLL", beside);
    copyMockTo(working.path(), "KorZep.DLL");  // planted where the program is run
    copyMockTo(listed.path(), "korzep.dll");

    EXPECT_EQ(engineFoundBy(program.path(), working.path(), ""), fs::canonical(beside));
    EXPECT_EQ(engineFoundBy(program.path(), working.path(), listed.str()),
              fs::canonical(listed.path() / "korzep.dll"))
        << "the path's folders come first";
    fs::remove(beside);
    EXPECT_EQ(engineFoundBy(program.path(), working.path(), ""), "")
        << "the working directory stays out of the search";
}

TEST(LoadLibraryA, ThePluginFolderCanBeNamedOrTurnedOff) {
    TempFolder plugins;
    copyMockTo(plugins.path(), "KorZep.DLL");
    unsetenv("KORDLLS_DLL_PATH");
    setenv("KORDLLS_PLUGIN_DIR", plugins.str().c_str(), 1);
    HMODULE library = LoadLibraryA("KorZep.DLL");
    EXPECT_NE(library, nullptr);
    FreeLibrary(library);
    setenv("KORDLLS_PLUGIN_DIR", "", 1);
    EXPECT_EQ(LoadLibraryA("KorZep.DLL"), nullptr) << "no configured folder at all";
}

TEST(LoadLibraryA, ALoadedModuleIsFoundAgainWithoutASearch) {
    TempFolder folder, other;
    copyMockTo(folder.path(), "korzep.dll");
    useDllPath(folder.str());
    HMODULE first = LoadLibraryA("KorZep.DLL");
    ASSERT_NE(first, nullptr);
    // With the folder unreadable, only a remembered answer can find the module.
    KorFailCalls("stat", 0, 1000, EIO);
    KorFailCalls("opendir", 0, 1000, EIO);
    HMODULE again = LoadLibraryA("KorZep.DLL");
    EXPECT_EQ(again, first);
    useDllPath(other.str());
    EXPECT_EQ(LoadLibraryA("KorZep.DLL"), nullptr) << "other folders are searched afresh";
    useDllPath(folder.str());
    FreeLibrary(again);
    FreeLibrary(first);
    EXPECT_EQ(LoadLibraryA("KorZep.DLL"), nullptr) << "an unloaded module is searched again";
    KorFailNextCalls("stat", 0);
    KorFailNextCalls("opendir", 0);
}

TEST(LoadLibraryA, FindsLibrariesBesideTheModule) {
    ASSERT_EQ(InitKorDLLs(), TRUE) << "the program uses libkordlls.so";
    unsetenv("KORDLLS_DLL_PATH");
    HMODULE framework = LoadLibraryA("LIBKORFX.SO");
    ASSERT_NE(framework, nullptr) << "libkorfx.so sits beside libkordlls.so";
    HMODULE owner = nullptr;
    ASSERT_TRUE(GetModuleHandleExA(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCSTR>(&AfxFailNextAllocations), &owner));
    EXPECT_EQ(framework, owner) << "the library the program already uses";
    EXPECT_TRUE(FreeLibrary(framework));
}

TEST(LoadLibraryA, TakesPathsWithEitherSeparator) {
    useDllPath("");
    std::string folder = KORDLLS_MOCK_ENGINE_DIR;
    HMODULE bySlash = LoadLibraryA((folder + "/korzep.dll").c_str());
    HMODULE byBackslash = LoadLibraryA((folder + "\\KORZEP.DLL").c_str());
    ASSERT_NE(bySlash, nullptr);
    EXPECT_EQ(byBackslash, bySlash);
    EXPECT_EQ(LoadLibraryA((folder + "/missing/KorZep.DLL").c_str()), nullptr);
    FreeLibrary(bySlash);
    FreeLibrary(byBackslash);
}

TEST(LoadLibraryA, ReportsBadNamesAndFiles) {
    TempFolder folder;
    std::ofstream(folder.path() / "Broken.DLL") << "not a shared object";
    useDllPath(folder.str());
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA("Broken.DLL"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(LoadLibraryA(""), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// A folder of the search that cannot be read ends the search with the failure's code,
// rather than load a namesake from a later folder; a loader that refuses gives 193.
TEST(LoadLibraryA, ReportsASearchThatFailsToLook) {
    TempFolder first, second;
    copyMockTo(second.path(), "KorZep.DLL");
    useDllPath(first.str() + ":" + second.str());
    const struct {
        const char* row;
        int error;
        DWORD code;
    } faults[] = {
        {"stat", EIO, ERROR_IO_DEVICE},
        {"opendir", EMFILE, ERROR_TOO_MANY_OPEN_FILES},
        {"readdir", EIO, ERROR_IO_DEVICE},
        {"dlopen", EIO, ERROR_BAD_EXE_FORMAT},
    };
    for (const auto& fault : faults) {
        KorFailCalls(fault.row, 0, 1, fault.error);
        SetLastError(0);
        EXPECT_EQ(LoadLibraryA("korzep"), nullptr) << fault.row;
        EXPECT_EQ(GetLastError(), fault.code) << fault.row;
        KorFailCalls(fault.row, 0, 0, 0);
    }
    HMODULE library = LoadLibraryA("korzep");
    EXPECT_NE(library, nullptr);
    FreeLibrary(library);
}

TEST(FreeLibrary, UnloadsWithTheLastReference) {
    useDllPath(KORDLLS_MOCK_ENGINE_DIR);
    HMODULE first = LoadLibraryA("KorZep.DLL");
    HMODULE second = LoadLibraryA("KorZep.DLL");
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(second, first);
    procOf<MockZepSetRecordingProc>(first, "MockZepSetRecording")(0);
    procOf<int32_t (*)(int32_t)>(first, "ZepRegisterApp")(-1);
    EXPECT_EQ(procOf<MockZepCallCountProc>(first, "MockZepCallCount")(), 1);

    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_EQ(procOf<MockZepCallCountProc>(second, "MockZepCallCount")(), 1)
        << "one reference is still held";
    EXPECT_TRUE(FreeLibrary(second));
    SetLastError(0);
    EXPECT_FALSE(FreeLibrary(second));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    HMODULE again = LoadLibraryA("KorZep.DLL");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(procOf<MockZepCallCountProc>(again, "MockZepCallCount")(), 0)
        << "the library was unloaded and starts afresh";
    FreeLibrary(again);
}

TEST(GetProcAddress, FindsOnlyWhatTheModuleItselfExports) {
    useDllPath(KORDLLS_MOCK_ENGINE_DIR);
    HMODULE library = LoadLibraryA("KorZep.DLL");
    ASSERT_NE(library, nullptr);
    EXPECT_NE(GetProcAddress(library, "ZepSendBidi"), nullptr);
    for (const char* foreign : {"NoSuchEntry", "malloc", "memcpy", "zepsendbidi"}) {
        SetLastError(0);
        EXPECT_EQ(GetProcAddress(library, foreign), nullptr) << foreign;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND)) << foreign;
    }
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(library, reinterpret_cast<LPCSTR>(1)), nullptr) << "an ordinal";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    FreeLibrary(library);
}

TEST(GetProcAddress, AnswersForModulesMappedByOthersAndRefusesNonModules) {
    HMODULE platform = nullptr;
    ASSERT_TRUE(GetModuleHandleExA(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCSTR>(&SetLastError), &platform));
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(platform, "GetLastError")),
              reinterpret_cast<void*>(&GetLastError));

    int onTheStack = 0;
    for (HMODULE bad : {static_cast<HMODULE>(nullptr), reinterpret_cast<HMODULE>(&onTheStack),
                        reinterpret_cast<HMODULE>(const_cast<fs::path*>(&mockFile))}) {
        SetLastError(0);
        EXPECT_EQ(GetProcAddress(bad, "ZepSendBidi"), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
    EXPECT_FALSE(FreeLibrary(platform)) << "not loaded through LoadLibraryA";
}

}  // namespace

namespace {

TEST(LoadLibraryA, CountsReferencesFromSeveralThreads) {
    useDllPath(KORDLLS_MOCK_ENGINE_DIR);
    HMODULE held = LoadLibraryA("KorZep.DLL");
    ASSERT_NE(held, nullptr);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                HMODULE library = LoadLibraryA("KorZep.DLL");
                if (library != held || GetProcAddress(library, "ZepSendBidi") == nullptr ||
                    !FreeLibrary(library)) {
                    failures++;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(FreeLibrary(held));
    EXPECT_FALSE(FreeLibrary(held)) << "every reference was given back";
}

}  // namespace
