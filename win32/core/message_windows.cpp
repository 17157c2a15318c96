#include "win32/window.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "win32/core/entry_guard.h"
#include "win32/core/entry_points.inc"
#include "win32/core/handle_table.h"
#include "win32/errors.h"
#include "win32/tick.h"

namespace {

using kordlls::handles::Kind;

struct ThreadQueue {
    std::deque<MSG> messages;
    std::condition_variable arrived;
    std::vector<HWND> windows;  // the thread's windows, so that its end can take them
};

// What a window handle stands for: the queue of the thread that made it.
struct Window final : kordlls::handles::Object {
    explicit Window(std::shared_ptr<ThreadQueue> owner) : queue(std::move(owner)) {}
    const std::shared_ptr<ThreadQueue> queue;
};

// One lock guards every queue; each hold is a few pointer moves. The handle table is
// reached without it.
std::mutex& queuesLock() {
    static std::mutex* lock = new std::mutex;  // never destroyed: threads post while exiting
    return *lock;
}

// The calling thread's queue, made at its first use; when the thread ends its windows
// go with it, as on Windows.
struct ThreadMessages {
    std::shared_ptr<ThreadQueue> queue = std::make_shared<ThreadQueue>();
    ~ThreadMessages() {
        std::vector<HWND> ending;
        {
            std::lock_guard<std::mutex> guard(queuesLock());
            ending.swap(queue->windows);
        }
        for (HWND window : ending) {
            kordlls::handles::Remove(window, kordlls::handles::Mask(Kind::Window));
        }
    }
};

const std::shared_ptr<ThreadQueue>& currentQueue() {
    thread_local ThreadMessages mine;
    return mine.queue;
}

// The queue of a live window; null, with the last error, for any other handle.
std::shared_ptr<ThreadQueue> queueOf(HWND window) {
    auto found = kordlls::handles::Find<Window>(window, Kind::Window);
    if (found == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return found->queue;
}

const HWND threadMessagesOnly = reinterpret_cast<HWND>(static_cast<INT_PTR>(-1));

bool matches(const MSG& msg, HWND window, UINT filterMin, UINT filterMax) {
    if (msg.message == WM_QUIT) {
        return true;
    }
    if (window == threadMessagesOnly ? msg.hwnd != nullptr
                                     : window != nullptr && msg.hwnd != window) {
        return false;
    }
    return (filterMin == 0 && filterMax == 0) ||
           (msg.message >= filterMin && msg.message <= filterMax);
}

// A filter window must be one of the calling thread's.
bool validFilter(const std::shared_ptr<ThreadQueue>& queue, HWND window) {
    if (window == nullptr || window == threadMessagesOnly) {
        return true;
    }
    auto found = kordlls::handles::Find<Window>(window, Kind::Window);
    return found != nullptr && found->queue == queue;
}

bool takeMatching(ThreadQueue& queue, LPMSG msg, HWND window, UINT filterMin, UINT filterMax,
                  bool remove) {
    for (auto it = queue.messages.begin(); it != queue.messages.end(); ++it) {
        if (matches(*it, window, filterMin, filterMax)) {
            *msg = *it;
            if (remove) {
                queue.messages.erase(it);
            }
            return true;
        }
    }
    return false;
}

void post(ThreadQueue& queue, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    queue.messages.push_back(MSG{window, message, wParam, lParam, GetTickCount(), {0, 0}});
    queue.arrived.notify_all();
}

}  // namespace

namespace unguarded {

HWND CreateWindowExA(DWORD, LPCSTR, LPCSTR, DWORD, int, int, int, int, HWND parent, HMENU,
                     HINSTANCE, LPVOID) {
    if (parent != HWND_MESSAGE) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    const std::shared_ptr<ThreadQueue>& queue = currentQueue();
    HWND window = nullptr;
    try {
        window =
            static_cast<HWND>(kordlls::handles::Add(Kind::Window, std::make_shared<Window>(queue)));
        if (window != nullptr) {
            std::lock_guard<std::mutex> guard(queuesLock());
            queue->windows.push_back(window);
        }
    } catch (const std::bad_alloc&) {
        kordlls::handles::Remove(window, kordlls::handles::Mask(Kind::Window));
        window = nullptr;
    }
    if (window == nullptr) {
        SetLastError(ERROR_OUTOFMEMORY);
    }
    return window;
}

BOOL DestroyWindow(HWND window) {
    const std::shared_ptr<ThreadQueue>& queue = currentQueue();
    std::shared_ptr<ThreadQueue> owner = queueOf(window);
    if (owner == nullptr) {
        return FALSE;
    }
    if (owner != queue) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Only this thread destroys its windows, so the handle is still live here.
    kordlls::handles::Remove(window, kordlls::handles::Mask(Kind::Window));
    std::lock_guard<std::mutex> guard(queuesLock());
    auto& windows = queue->windows;
    windows.erase(std::remove(windows.begin(), windows.end(), window), windows.end());
    auto& messages = queue->messages;
    for (auto it = messages.begin(); it != messages.end();) {
        it = it->hwnd == window ? messages.erase(it) : std::next(it);
    }
    return TRUE;
}

BOOL IsWindow(HWND window) {
    return kordlls::handles::Find(window, kordlls::handles::Mask(Kind::Window)) != nullptr ? TRUE
                                                                                           : FALSE;
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<ThreadQueue> queue = window == nullptr ? currentQueue() : queueOf(window);
    if (queue == nullptr) {
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(queuesLock());
    post(*queue, window, message, wParam, lParam);
    return TRUE;
}

void PostQuitMessage(int exitCode) {
    const std::shared_ptr<ThreadQueue>& queue = currentQueue();
    std::lock_guard<std::mutex> guard(queuesLock());
    post(*queue, nullptr, WM_QUIT, static_cast<WPARAM>(exitCode), 0);
}

BOOL PeekMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT removeMessage) {
    if (msg == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::shared_ptr<ThreadQueue>& queue = currentQueue();
    if (!validFilter(queue, window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(queuesLock());
    return takeMatching(*queue, msg, window, filterMin, filterMax, (removeMessage & PM_REMOVE) != 0)
               ? TRUE
               : FALSE;
}

BOOL GetMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax) {
    if (msg == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    const std::shared_ptr<ThreadQueue>& queue = currentQueue();
    std::unique_lock<std::mutex> guard(queuesLock());
    for (;;) {
        if (!validFilter(queue, window)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return -1;
        }
        if (takeMatching(*queue, msg, window, filterMin, filterMax, true)) {
            return msg->message == WM_QUIT ? 0 : 1;
        }
        queue->arrived.wait(guard);
    }
}

}  // namespace unguarded

// The exported entry points: this file's part of entry_points.inc.
KORDLLS_WINDOW_ENTRIES(KORDLLS_GUARDED_ENTRY)
