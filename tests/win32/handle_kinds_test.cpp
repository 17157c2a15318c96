// Every kind of handle passed to the functions of every other kind: each is refused with
// the code Windows gives, and the object behind it is left as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "win32/errors.h"
#include "win32/file.h"
#include "win32/handleapi.h"
#include "win32/sync.h"
#include "win32/thread.h"
#include "win32/window.h"

namespace {

DWORD answer(LPVOID) {
    return 5;
}

struct Handles {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, answer, nullptr, 0, nullptr);
    HWND window =
        CreateWindowExA(0, "Kor", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    HANDLE file = CreateFileA("C:\\kinds.txt", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
};

enum class Kind { Mutex, Event, Thread, Window, File };

struct Use {
    const char* name;
    Kind kind;
    // The call's result for handle: ERROR_SUCCESS or the code it failed with.
    std::function<DWORD(void* handle)> call;
};

DWORD lastErrorUnless(bool ok) {
    return ok ? static_cast<DWORD>(ERROR_SUCCESS) : GetLastError();
}

const std::vector<Use>& uses() {
    static const std::vector<Use> all = {
        {"ReleaseMutex", Kind::Mutex,
         [](void* handle) {
             if (WaitForSingleObject(handle, 0) == WAIT_FAILED) {
                 return GetLastError();
             }
             return lastErrorUnless(ReleaseMutex(handle));
         }},
        {"SetEvent", Kind::Event, [](void* handle) { return lastErrorUnless(SetEvent(handle)); }},
        {"ResetEvent", Kind::Event,
         [](void* handle) { return lastErrorUnless(ResetEvent(handle)); }},
        {"GetExitCodeThread", Kind::Thread,
         [](void* handle) {
             DWORD code = 0;
             return lastErrorUnless(GetExitCodeThread(handle, &code));
         }},
        {"WriteFile", Kind::File,
         [](void* handle) {
             DWORD written = 0;
             return lastErrorUnless(WriteFile(handle, "k", 1, &written, nullptr));
         }},
        {"PostMessageA", Kind::Window,
         [](void* handle) {
             return lastErrorUnless(PostMessageA(static_cast<HWND>(handle), WM_USER, 0, 0));
         }},
        {"IsWindow", Kind::Window,
         [](void* handle) {
             return IsWindow(static_cast<HWND>(handle))
                        ? static_cast<DWORD>(ERROR_SUCCESS)
                        : static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE);
         }},
    };
    return all;
}

TEST(HandleKinds, EachFunctionTakesItsOwnKindAndRefusesTheOthers) {
    Handles made;
    WaitForSingleObject(made.thread, INFINITE);
    const struct {
        Kind kind;
        void* handle;
    } handles[] = {{Kind::Mutex, made.mutex},
                   {Kind::Event, made.event},
                   {Kind::Thread, made.thread},
                   {Kind::Window, made.window},
                   {Kind::File, made.file}};
    for (const auto& handle : handles) {
        for (const Use& use : uses()) {
            SCOPED_TRACE(std::string(use.name) + " on kind " +
                         std::to_string(static_cast<int>(handle.kind)));
            SetLastError(0);
            const DWORD refusal =
                use.kind == Kind::Window ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_HANDLE;
            EXPECT_EQ(use.call(handle.handle),
                      use.kind == handle.kind ? static_cast<DWORD>(ERROR_SUCCESS) : refusal);
        }
    }
    for (void* notWaitable : {static_cast<void*>(made.window), made.file}) {
        SetLastError(0);
        EXPECT_EQ(WaitForSingleObject(notWaitable, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(made.window)) << "windows are destroyed, not closed";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(IsWindow(made.window));
    EXPECT_TRUE(DestroyWindow(made.window));
    for (HANDLE kernel : {made.mutex, made.event, made.thread, made.file}) {
        EXPECT_TRUE(CloseHandle(kernel));
        EXPECT_FALSE(CloseHandle(kernel)) << "closed twice";
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
}

TEST(HandleKinds, HandlesOfEveryKindNeverShareAValue) {
    std::vector<void*> values;
    for (int i = 0; i < 50; ++i) {
        Handles made;
        WaitForSingleObject(made.thread, INFINITE);
        values.insert(values.end(), {made.mutex, made.event, made.thread, made.window, made.file});
        CloseHandle(made.file);
        CloseHandle(made.mutex);
        CloseHandle(made.event);
        CloseHandle(made.thread);
        DestroyWindow(made.window);
    }
    std::sort(values.begin(), values.end());
    EXPECT_EQ(std::adjacent_find(values.begin(), values.end()), values.end());
}

}  // namespace
