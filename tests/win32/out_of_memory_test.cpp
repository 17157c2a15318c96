// Every C entry point starved of memory at each of its allocations in turn: the call
// answers its success or its out-of-memory failure (14), the process lives on, and what
// the call changed is whole or not there at all.
//
// The program replaces the global operator new: armed, the allocation that many
// allocations from now on this thread throws std::bad_alloc (or gives null, for the
// nothrow forms); disarmed, as by default, every allocation works, so that GoogleTest does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "module/engine/KorZep.h"
#include "tests/support/engine_entries.h"
#include "tests/support/temp_folder.h"
#include "win32/win32.h"

namespace {

// Allocations still to go before the failing one; below 0 nothing fails.
thread_local long allocationsBeforeFailure = -1;
thread_local bool failureReached = false;

bool failsNow() {
    if (allocationsBeforeFailure < 0) {
        return false;
    }
    if (allocationsBeforeFailure-- == 0) {
        failureReached = true;
        return true;
    }
    return false;
}

void* allocate(size_t size, size_t alignment) {
    if (failsNow()) {
        return nullptr;
    }
    if (alignment <= alignof(std::max_align_t)) {
        return std::malloc(size == 0 ? 1 : size);
    }
    const size_t rounded = (size + alignment - 1) / alignment * alignment;
    return std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded);
}

void* allocateOrThrow(size_t size, size_t alignment) {
    void* memory = allocate(size, alignment);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}

}  // namespace

void* operator new(size_t size) {
    return allocateOrThrow(size, 0);
}
void* operator new[](size_t size) {
    return allocateOrThrow(size, 0);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return allocate(size, 0);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return allocate(size, 0);
}
void* operator new(size_t size, std::align_val_t alignment) {
    return allocateOrThrow(size, static_cast<size_t>(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment) {
    return allocateOrThrow(size, static_cast<size_t>(alignment));
}
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<size_t>(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<size_t>(alignment));
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, size_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, size_t, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, size_t, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(memory);
}

namespace {

using ::testing::AnyOf;
using ::testing::Eq;

constexpr long kMostAllocations = 5000;
constexpr DWORD kOutOfMemory = ERROR_OUTOFMEMORY;
// What a read gives the test when the call succeeded with data other than the stored.
constexpr LONG kWrongAnswer = -1;

// What a call answered: its result code (a registry result, or the last error of a call
// that failed), taken before anything else can allocate or set the last error.
struct Answer {
    bool succeeded;
    DWORD code;
};

Answer FromRegistry(LONG code) {
    return {code == ERROR_SUCCESS, static_cast<DWORD>(code)};
}

Answer FromLastError(bool succeeded) {
    return {succeeded, succeeded ? 0 : GetLastError()};
}

// Runs call with allocation 0, 1, 2, ... of it failing, until a run completes without
// reaching the failing allocation. Every run must answer success or 14 (a run that never
// met the failure, success); after each, sound(answer) checks what the call left.
// Returns how many allocations the call made.
template <typename Call, typename Sound>
long StarveEachAllocation(const char* what, Call call, Sound sound) {
    for (long at = 0; at < kMostAllocations; ++at) {
        failureReached = false;
        allocationsBeforeFailure = at;
        const Answer answer = call();
        allocationsBeforeFailure = -1;
        if (!failureReached) {
            EXPECT_TRUE(answer.succeeded) << what << ": code " << answer.code;
            sound(answer);
            return at;
        }
        EXPECT_TRUE(answer.succeeded || answer.code == kOutOfMemory)
            << what << " with allocation " << at << " failing: code " << answer.code;
        sound(answer);
        if (::testing::Test::HasFailure()) {
            return at;
        }
    }
    ADD_FAILURE() << what << " still allocates after " << kMostAllocations << " allocations";
    return kMostAllocations;
}

// Runs the test's own work inside a starved call with nothing failing.
template <typename Work>
void Unstarved(Work work) {
    const long armed = allocationsBeforeFailure;
    allocationsBeforeFailure = -1;
    work();
    allocationsBeforeFailure = armed;
}

template <typename Call>
long StarveEachAllocation(const char* what, Call call) {
    return StarveEachAllocation(what, call, [](const Answer&) {});
}

HKEY CreateKey(const std::string& path) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS)
        << path;
    return key;
}

LONG OpenKey(const std::string& path) {
    HKEY key = nullptr;
    const LONG code = RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key);
    if (code == ERROR_SUCCESS) {
        RegCloseKey(key);
    }
    return code;
}

const std::string kPayload(300, 'x');

void SetPayload(HKEY key, const char* name) {
    ASSERT_EQ(
        RegSetValueExA(key, name, 0, REG_BINARY, reinterpret_cast<const BYTE*>(kPayload.data()),
                       static_cast<DWORD>(kPayload.size())),
        ERROR_SUCCESS);
}

// The value's whole data, or the code that reading it gave.
LONG ReadValue(HKEY key, const char* name, std::string* data) {
    std::vector<char> buffer(1024);
    DWORD size = static_cast<DWORD>(buffer.size());
    DWORD type = 0;
    const LONG code =
        RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size);
    data->assign(buffer.data(), code == ERROR_SUCCESS ? size : 0);
    return code;
}

class OutOfMemory : public ::testing::Test {
protected:
    void SetUp() override {
        key_ = CreateKey("Software\\Starved");
        SetPayload(key_, "kept");
        RegCloseKey(CreateKey("Software\\Starved\\Child"));
    }
    void TearDown() override { RegCloseKey(key_); }

    HKEY key_ = nullptr;
};

TEST_F(OutOfMemory, RegistryReadsAnswerWholeOr14) {
    char name[256];
    BYTE data[1024];
    BYTE descriptor[1024];
    const struct {
        const char* what;
        std::function<LONG()> call;
    } reads[] = {
        {"RegOpenKeyExA",
         [&] {
             HKEY opened = nullptr;
             const LONG code = RegOpenKeyExA(key_, "Child", 0, KEY_READ, &opened);
             if (code == ERROR_SUCCESS) {
                 RegCloseKey(opened);
             }
             return code;
         }},
        {"RegQueryValueExA",
         [&] {
             DWORD size = sizeof data;
             const LONG code = RegQueryValueExA(key_, "kept", nullptr, nullptr, data, &size);
             return code == ERROR_SUCCESS && size != kPayload.size() ? kWrongAnswer : code;
         }},
        {"RegEnumKeyExA",
         [&] {
             DWORD length = sizeof name;
             const LONG code =
                 RegEnumKeyExA(key_, 0, name, &length, nullptr, nullptr, nullptr, nullptr);
             return code == ERROR_SUCCESS && std::string(name) != "Child" ? kWrongAnswer : code;
         }},
        {"RegEnumValueA",
         [&] {
             DWORD length = sizeof name;
             DWORD size = sizeof data;
             const LONG code = RegEnumValueA(key_, 0, name, &length, nullptr, nullptr, data, &size);
             return code == ERROR_SUCCESS && size != kPayload.size() ? kWrongAnswer : code;
         }},
        {"RegQueryInfoKeyA",
         [&] {
             DWORD subKeys = 0;
             DWORD values = 0;
             const LONG code =
                 RegQueryInfoKeyA(key_, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr,
                                  &values, nullptr, nullptr, nullptr, nullptr);
             return code == ERROR_SUCCESS && (subKeys != 1 || values != 1) ? kWrongAnswer : code;
         }},
        {"RegGetKeySecurity",
         [&] {
             DWORD size = sizeof descriptor;
             return RegGetKeySecurity(key_, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                      descriptor, &size);
         }},
    };
    for (const auto& read : reads) {
        SetLastError(1234);
        StarveEachAllocation(
            read.what, [&] { return FromRegistry(read.call()); },
            [&](const Answer&) {
                EXPECT_EQ(GetLastError(), 1234u) << read.what << " changed the last error";
            });
    }
}

TEST_F(OutOfMemory, ACreateMakesTheWholePathOrNothing) {
    int run = 0;
    std::string path;
    const long allocations = StarveEachAllocation(
        "RegCreateKeyExA",
        [&] {
            Unstarved([&] {
                path = "Software\\Starved\\Made" + std::to_string(run++) + "\\Below\\Deepest";
            });
            HKEY made = nullptr;
            const LONG code = RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0,
                                              KEY_ALL_ACCESS, nullptr, &made, nullptr);
            if (code == ERROR_SUCCESS) {
                RegCloseKey(made);
            }
            return FromRegistry(code);
        },
        [&](const Answer& answer) {
            // A failure may come after the keys were made (no handle for them): then the
            // whole path is there, never a part of it.
            const std::string top = path.substr(0, path.find("\\Below"));
            if (answer.succeeded || OpenKey(top) == ERROR_SUCCESS) {
                EXPECT_EQ(OpenKey(path), ERROR_SUCCESS) << "a half-made " << path;
            } else {
                EXPECT_EQ(OpenKey(top), ERROR_FILE_NOT_FOUND) << path;
            }
        });
    // It allocates (the handle at least): else the replaced operator new did not reach it.
    EXPECT_GT(allocations, 0);
}

TEST_F(OutOfMemory, ASetValueReadsBackWholeOrNotAtAll) {
    int run = 0;
    std::string name;
    StarveEachAllocation(
        "RegSetValueExA",
        [&] {
            Unstarved([&] { name = "set" + std::to_string(run++); });
            return FromRegistry(RegSetValueExA(key_, name.c_str(), 0, REG_BINARY,
                                               reinterpret_cast<const BYTE*>(kPayload.data()),
                                               static_cast<DWORD>(kPayload.size())));
        },
        [&](const Answer& answer) {
            std::string data;
            const LONG code = ReadValue(key_, name.c_str(), &data);
            if (answer.succeeded) {
                EXPECT_EQ(code, ERROR_SUCCESS);
                EXPECT_EQ(data, kPayload);
            } else {
                EXPECT_EQ(code, ERROR_FILE_NOT_FOUND) << name;
            }
        });
}

TEST_F(OutOfMemory, ADeleteRemovesWhollyOrLeavesWhole) {
    int run = 0;
    std::string name;
    StarveEachAllocation(
        "RegDeleteValueA",
        [&] {
            Unstarved([&] {
                name = "gone" + std::to_string(run++);
                SetPayload(key_, name.c_str());
            });
            return FromRegistry(RegDeleteValueA(key_, name.c_str()));
        },
        [&](const Answer& answer) {
            std::string data;
            const LONG code = ReadValue(key_, name.c_str(), &data);
            EXPECT_EQ(code, answer.succeeded ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS);
            EXPECT_EQ(data, answer.succeeded ? "" : kPayload);
        });
    StarveEachAllocation(
        "RegDeleteKeyA",
        [&] {
            Unstarved([&] {
                name = "Doomed" + std::to_string(run++);
                RegCloseKey(CreateKey("Software\\Starved\\" + name));
            });
            return FromRegistry(RegDeleteKeyA(key_, name.c_str()));
        },
        [&](const Answer& answer) {
            EXPECT_EQ(OpenKey("Software\\Starved\\" + name),
                      answer.succeeded ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS);
        });
}

TEST_F(OutOfMemory, SettingAKeysSecurityKeepsADescriptorThatReads) {
    BYTE descriptor[1024];
    DWORD size = sizeof descriptor;
    ASSERT_EQ(RegGetKeySecurity(key_, DACL_SECURITY_INFORMATION, descriptor, &size), ERROR_SUCCESS);
    StarveEachAllocation(
        "RegSetKeySecurity",
        [&] {
            return FromRegistry(RegSetKeySecurity(key_, DACL_SECURITY_INFORMATION, descriptor));
        },
        [&](const Answer&) {
            BYTE after[1024];
            DWORD afterSize = sizeof after;
            EXPECT_EQ(RegGetKeySecurity(key_, DACL_SECURITY_INFORMATION, after, &afterSize),
                      ERROR_SUCCESS);
            EXPECT_EQ(afterSize, size);
        });
}

TEST(OutOfMemoryFiles, FilesAreWrittenReadMovedAndDeletedWholeOrNotAtAll) {
    TempFolder folder;
    const std::string path = folder.str() + "/file.txt";
    const std::string text = "twelve bytes";
    HANDLE file = INVALID_HANDLE_VALUE;
    StarveEachAllocation("CreateFileA", [&] {
        file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        const Answer answer = FromLastError(file != INVALID_HANDLE_VALUE);
        if (answer.succeeded) {
            CloseHandle(file);
        }
        return answer;
    });
    file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    StarveEachAllocation(
        "WriteFile",
        [&] {
            SetFilePointer(file, 0, nullptr, FILE_BEGIN);
            DWORD written = 0;
            const BOOL ok =
                WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
            return FromLastError(ok && written == text.size());
        },
        [&](const Answer& answer) {
            if (answer.succeeded) {
                EXPECT_EQ(GetFileSize(file, nullptr), text.size());
            }
        });
    StarveEachAllocation("ReadFile", [&] {
        SetFilePointer(file, 0, nullptr, FILE_BEGIN);
        char buffer[32] = {};
        DWORD read = 0;
        const BOOL ok = ReadFile(file, buffer, sizeof buffer, &read, nullptr);
        return FromLastError(ok && std::string(buffer, read) == text);
    });
    CloseHandle(file);

    const std::string moved = folder.str() + "/moved.txt";
    StarveEachAllocation(
        "MoveFileExA", [&] { return FromLastError(MoveFileExA(path.c_str(), moved.c_str(), 0)); },
        [&](const Answer& answer) {
            EXPECT_EQ(std::filesystem::exists(moved), answer.succeeded);
            EXPECT_NE(std::filesystem::exists(path), answer.succeeded);
        });
    StarveEachAllocation(
        "DeleteFileA", [&] { return FromLastError(DeleteFileA(moved.c_str())); },
        [&](const Answer& answer) { EXPECT_NE(std::filesystem::exists(moved), answer.succeeded); });
}

TEST(OutOfMemoryProfiles, AWrittenValueReadsBackWholeOrAsBefore) {
    TempFolder folder;
    const std::string path = folder.str() + "/types.ini";
    std::ofstream(path) << "[Type]\nfeature=old\n";
    int run = 0;
    std::string value;
    std::string before = "old";
    StarveEachAllocation(
        "WritePrivateProfileStringA",
        [&] {
            Unstarved([&] { value = "new" + std::to_string(run++); });
            return FromLastError(
                WritePrivateProfileStringA("Type", "feature", value.c_str(), path.c_str()));
        },
        [&](const Answer& answer) {
            char read[64] = {};
            GetPrivateProfileStringA("Type", "feature", "", read, sizeof read, path.c_str());
            // A failure may come after the file was replaced: the value is then the new one,
            // whole.
            if (answer.succeeded) {
                EXPECT_EQ(std::string(read), value);
            } else {
                EXPECT_THAT(std::string(read), AnyOf(Eq(before), Eq(value)));
            }
            before = read;
        });
    StarveEachAllocation("GetPrivateProfileStringA", [&] {
        char read[64] = {};
        const DWORD length =
            GetPrivateProfileStringA("Type", "feature", "", read, sizeof read, path.c_str());
        return FromLastError(length == value.size() && std::string(read) == value);
    });
}

DWORD ReturnSeven(LPVOID) {
    return 7;
}

void CountText(const char*, void* context) {
    ++*static_cast<int*>(context);
}

TEST(OutOfMemoryObjects, HandlesAreMadeOrRefusedWith14) {
    const struct {
        const char* what;
        std::function<HANDLE()> make;
    } makers[] = {
        {"CreateMutexA", [] { return CreateMutexA(nullptr, TRUE, nullptr); }},
        {"CreateEventA", [] { return CreateEventA(nullptr, TRUE, TRUE, nullptr); }},
        {"CreateThread", [] { return CreateThread(nullptr, 0, ReturnSeven, nullptr, 0, nullptr); }},
        {"CreateWindowExA",
         [] {
             return static_cast<HANDLE>(CreateWindowExA(0, "", "", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                                        nullptr, nullptr, nullptr));
         }},
    };
    for (const auto& maker : makers) {
        StarveEachAllocation(maker.what, [&] {
            HANDLE made = maker.make();
            const Answer answer = FromLastError(made != nullptr);
            Unstarved([&] {
                if (made != nullptr && std::strcmp(maker.what, "CreateWindowExA") == 0) {
                    EXPECT_TRUE(DestroyWindow(static_cast<HWND>(made)));
                } else if (made != nullptr && std::strcmp(maker.what, "CreateMutexA") == 0) {
                    EXPECT_TRUE(ReleaseMutex(made)) << "a mutex made owned is owned";
                    CloseHandle(made);
                } else if (made != nullptr) {
                    EXPECT_NE(WaitForSingleObject(made, INFINITE), WAIT_FAILED) << maker.what;
                    CloseHandle(made);
                }
            });
            return answer;
        });
    }
}

// A thread keeps its first few holds in place; beyond them each takes memory, which a mutex
// made owned must get or the mutex is not made.
TEST(OutOfMemoryObjects, AMutexMadeOwnedIsOwnedBeyondTheFirstFewHolds) {
    std::vector<HANDLE> held;
    for (int i = 0; i < 16; ++i) {
        held.push_back(CreateMutexA(nullptr, TRUE, nullptr));
        ASSERT_NE(held.back(), nullptr);
    }
    StarveEachAllocation("CreateMutexA", [&] {
        HANDLE made = CreateMutexA(nullptr, TRUE, nullptr);
        const Answer answer = FromLastError(made != nullptr);
        Unstarved([&] {
            if (made != nullptr) {
                EXPECT_TRUE(ReleaseMutex(made)) << "a mutex made owned is owned";
                CloseHandle(made);
            }
        });
        return answer;
    });
    for (HANDLE mutex : held) {
        EXPECT_TRUE(ReleaseMutex(mutex));
        CloseHandle(mutex);
    }
}

TEST(OutOfMemoryText, FormattingAndDebugOutputNeverEndTheProcess) {
    char buffer[1025];
    StarveEachAllocation(
        "wsprintfA",
        [&] {
            const int stored = wsprintfA(buffer, "%s=%d (%08lX)", "printer", 42, 0xBEEFUL);
            return FromLastError(stored == 21);
        },
        [&](const Answer& answer) {
            EXPECT_EQ(std::string(buffer), answer.succeeded ? "printer=42 (0000BEEF)" : "");
        });
    int texts = 0;
    const int cookie = KorAddDebugListener(CountText, &texts);
    ASSERT_NE(cookie, 0);
    StarveEachAllocation("OutputDebugStringA", [&] {
        SetLastError(ERROR_SUCCESS);
        OutputDebugStringA("a text for the listener\n");
        return FromLastError(GetLastError() == ERROR_SUCCESS);
    });
    KorRemoveDebugListener(cookie);
    EXPECT_GE(texts, 1);
}

TEST(OutOfMemorySecurity, DescriptorsAreReadOrRefusedWith14) {
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    ASSERT_TRUE(
        AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
    BYTE aclBytes[256];
    PACL acl = reinterpret_cast<PACL>(aclBytes);
    ASSERT_TRUE(InitializeAcl(acl, sizeof aclBytes, ACL_REVISION));
    ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, KEY_READ, everyone));
    SECURITY_DESCRIPTOR absolute;
    ASSERT_TRUE(InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorOwner(&absolute, everyone, FALSE));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&absolute, TRUE, acl, FALSE));
    BYTE relative[512];
    StarveEachAllocation("MakeSelfRelativeSD", [&] {
        DWORD size = sizeof relative;
        return FromLastError(MakeSelfRelativeSD(&absolute, relative, &size));
    });
    StarveEachAllocation("IsValidSecurityDescriptor",
                         [&] { return FromLastError(IsValidSecurityDescriptor(relative)); });
    StarveEachAllocation("GetSecurityDescriptorLength",
                         [&] { return FromLastError(GetSecurityDescriptorLength(relative) != 0); });
    FreeSid(everyone);
}

TEST(OutOfMemoryLibraries, ALibraryLoadsAndExportsOrIsRefusedWith14) {
    setenv("KORDLLS_DLL_PATH", KORDLLS_SIM_ENGINE_DIR, 1);
    StarveEachAllocation("LoadLibraryA and GetProcAddress", [&] {
        HMODULE library = LoadLibraryA("KorZep.DLL");
        Answer answer = FromLastError(library != nullptr);
        if (library != nullptr) {
            answer = FromLastError(GetProcAddress(library, "ZepGetNets") != nullptr);
            FreeLibrary(library);
        }
        return answer;
    });
}

TEST(OutOfMemoryEngines, TheSimulatedEngineAnswersOrReportsItsMemory) {
    setenv("KORDLLS_DLL_PATH", KORDLLS_SIM_ENGINE_DIR, 1);
    unsetenv("KORZEP_FLEET");
    HMODULE library = LoadLibraryA("KorZep.DLL");
    ASSERT_NE(library, nullptr);
    auto registerApp = Entry<int32_t (*)(int32_t)>(library, "ZepRegisterApp");
    auto enumPrinters =
        Entry<int32_t (*)(int16_t, uint32_t, ZEPENUMPROC)>(library, "ZepEnumPrinters");
    auto queryAlerts = Entry<int32_t (*)(int16_t, uint16_t, uint16_t, int32_t, void*, uint16_t*)>(
        library, "ZepQueryAlerts");
    const auto fromEngine = [](int32_t result) {
        return Answer{result == KORZEP_RC_OK, result == KORZEP_RC_OUT_OF_MEMORY
                                                  ? kOutOfMemory
                                                  : static_cast<DWORD>(result)};
    };
    int32_t id = 0;
    StarveEachAllocation("ZepRegisterApp", [&] {
        id = registerApp(-1);
        return fromEngine(id > 0 ? KORZEP_RC_OK : id);
    });
    ASSERT_GT(id, 0);
    EnumeratedRecords().reserve(64);  // the test's own records never starve the engine
    StarveEachAllocation("ZepEnumPrinters", [&] {
        EnumeratedRecords().clear();
        return fromEngine(enumPrinters(static_cast<int16_t>(id), 0, CollectRecord));
    });
    ASSERT_FALSE(EnumeratedRecords().empty());
    const uint16_t printer = EnumeratedRecords()[0].hPrinter;
    StarveEachAllocation("ZepQueryAlerts", [&] {
        unsigned char words[4096];
        uint16_t length = sizeof words;
        return fromEngine(queryAlerts(static_cast<int16_t>(id), 0, printer, 2, words, &length));
    });
    FreeLibrary(library);
}

TEST(OutOfMemorySpooler, PortsAreListedOrRefusedWith14) {
    TempFolder folder;
    setenv("CUPS_SERVER", (folder.path() / "no-cupsd.sock").c_str(), 1);
    RegCloseKey(CreateKey("Software\\Starved"));
    StarveEachAllocation("EnumPortsA", [&] {
        DWORD needed = 0;
        DWORD returned = 0;
        BYTE ports[4096];
        return FromLastError(EnumPortsA(nullptr, 1, ports, sizeof ports, &needed, &returned));
    });
}

}  // namespace
