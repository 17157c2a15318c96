#include "win32/window.h"

#include <time.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "win32/errors.h"

namespace {

struct ThreadQueue {
    std::deque<MSG> messages;
    std::condition_variable arrived;
};

// One lock guards every queue and both tables; each hold is a few pointer moves.
struct Windows {
    std::mutex lock;
    std::unordered_map<HWND, std::shared_ptr<ThreadQueue>> owners;
    uintptr_t lastHandle = 0x10000;
};

// Never destroyed: threads may post while the process exits.
Windows& windows() {
    static Windows* all = new Windows;
    return *all;
}

// The calling thread's queue, made at its first use; when the thread ends its windows
// go with it, as on Windows.
struct ThreadMessages {
    std::shared_ptr<ThreadQueue> queue = std::make_shared<ThreadQueue>();
    ~ThreadMessages() {
        Windows& all = windows();
        std::lock_guard<std::mutex> guard(all.lock);
        for (auto it = all.owners.begin(); it != all.owners.end();) {
            it = it->second == queue ? all.owners.erase(it) : std::next(it);
        }
    }
};

const std::shared_ptr<ThreadQueue>& currentQueue() {
    thread_local ThreadMessages mine;
    return mine.queue;
}

DWORD monotonicMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<DWORD>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                              static_cast<uint64_t>(now.tv_nsec) / 1000000u);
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

// Must hold the lock. A filter window must be one of the calling thread's.
bool validFilter(Windows& all, const std::shared_ptr<ThreadQueue>& queue, HWND window) {
    if (window == nullptr || window == threadMessagesOnly) {
        return true;
    }
    auto owner = all.owners.find(window);
    return owner != all.owners.end() && owner->second == queue;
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
    queue.messages.push_back(MSG{window, message, wParam, lParam, monotonicMilliseconds(), {0, 0}});
    queue.arrived.notify_all();
}

}  // namespace

extern "C" HWND CreateWindowExA(DWORD, LPCSTR, LPCSTR, DWORD, int, int, int, int, HWND parent,
                                HMENU, HINSTANCE, LPVOID) {
    if (parent != HWND_MESSAGE) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    const std::shared_ptr<ThreadQueue>& queue = currentQueue();
    Windows& all = windows();
    std::lock_guard<std::mutex> guard(all.lock);
    all.lastHandle += 4;
    HWND window = reinterpret_cast<HWND>(all.lastHandle);
    all.owners.emplace(window, queue);
    return window;
}

extern "C" BOOL DestroyWindow(HWND window) {
    const std::shared_ptr<ThreadQueue>& queue = currentQueue();
    Windows& all = windows();
    std::lock_guard<std::mutex> guard(all.lock);
    auto owner = all.owners.find(window);
    if (owner == all.owners.end()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (owner->second != queue) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    all.owners.erase(owner);
    auto& messages = queue->messages;
    for (auto it = messages.begin(); it != messages.end();) {
        it = it->hwnd == window ? messages.erase(it) : std::next(it);
    }
    return TRUE;
}

extern "C" BOOL IsWindow(HWND window) {
    Windows& all = windows();
    std::lock_guard<std::mutex> guard(all.lock);
    return all.owners.count(window) != 0 ? TRUE : FALSE;
}

extern "C" BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<ThreadQueue> queue = window == nullptr ? currentQueue() : nullptr;
    Windows& all = windows();
    std::lock_guard<std::mutex> guard(all.lock);
    if (queue == nullptr) {
        auto owner = all.owners.find(window);
        if (owner == all.owners.end()) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        queue = owner->second;
    }
    post(*queue, window, message, wParam, lParam);
    return TRUE;
}

extern "C" void PostQuitMessage(int exitCode) {
    const std::shared_ptr<ThreadQueue>& queue = currentQueue();
    Windows& all = windows();
    std::lock_guard<std::mutex> guard(all.lock);
    post(*queue, nullptr, WM_QUIT, static_cast<WPARAM>(exitCode), 0);
}

extern "C" BOOL PeekMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax,
                             UINT removeMessage) {
    if (msg == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::shared_ptr<ThreadQueue>& queue = currentQueue();
    Windows& all = windows();
    std::lock_guard<std::mutex> guard(all.lock);
    if (!validFilter(all, queue, window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return takeMatching(*queue, msg, window, filterMin, filterMax, (removeMessage & PM_REMOVE) != 0)
               ? TRUE
               : FALSE;
}

extern "C" BOOL GetMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax) {
    if (msg == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    const std::shared_ptr<ThreadQueue>& queue = currentQueue();
    Windows& all = windows();
    std::unique_lock<std::mutex> guard(all.lock);
    for (;;) {
        if (!validFilter(all, queue, window)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return -1;
        }
        if (takeMatching(*queue, msg, window, filterMin, filterMax, true)) {
            return msg->message == WM_QUIT ? 0 : 1;
        }
        queue->arrived.wait(guard);
    }
}
