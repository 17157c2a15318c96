#include "log/SharedLog.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "framework/memory.h"
#include "win32/debug.h"
#include "win32/errors.h"
#include "win32/file.h"
#include "win32/handleapi.h"
#include "win32/sync.h"
#include "win32/thread.h"

namespace kordlls::log {

namespace {

const char kLineDropped[] = "QueueLogInfo():new failed, line dropped\n";
const char kWriterFailed[] = "LoggingThread():WriteFile() failed\n";
const char kCannotHalt[] = "StopLogging():SuspendThread() failed\n";
const char kDrainFailed[] = "StopLogging():WriteFile() failed\n";
const char kCannotEnd[] = "StopLogging():TerminateThread() failed\n";
const char kNoNode[] = "QueueLogInfo():malloc() failed, line dropped\n";
const char kPipeNotAFile[] = "StartLogging():the log file is a pipe, not a file\n";
const char kDeviceNotAFile[] = "StartLogging():the log file is a device, not a file\n";

// Spare nodes a log keeps for its producers, and the longest line whose node is kept.
constexpr size_t kMaxSpares = 16384;
constexpr size_t kMaxSpareLine = 4096;

bool Acquire(HANDLE mutex) {
    DWORD result = WaitForSingleObject(mutex, INFINITE);
    return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
}

void Release(QueueNode* node) {
    delete node->line;
    std::free(node);
}

void ReleaseAll(QueueNode* first) {
    while (first != nullptr) {
        QueueNode* next = first->next;
        Release(first);
        first = next;
    }
}

// The node a thread took from a log's spares when it last queued, for its next line: a
// producer then neither allocates nor frees in the steady state, and the writer never
// frees into the producers' heaps.
// A line queued after the thread's end has begun (from a static destructor, say) finds
// no node here and takes a new one.
struct CachedNode {
    QueueNode* node = nullptr;
    ~CachedNode() {
        if (node != nullptr) {
            Release(node);
            node = nullptr;
        }
    }
};
thread_local CachedNode t_cached;

// A node holding text: the thread's cached one, else a new one. Null, with the text that
// says why, when memory runs out.
QueueNode* NodeFor(const char* text, size_t length) {
    QueueNode* node = t_cached.node;
    t_cached.node = nullptr;
    if (node == nullptr) {
        node = static_cast<QueueNode*>(AfxMalloc(sizeof(QueueNode)));
        if (node == nullptr) {
            OutputDebugStringA(kNoNode);
            return nullptr;
        }
        node->line = new (afxNoThrow) CString;
        if (node->line == nullptr) {
            std::free(node);
            OutputDebugStringA(kLineDropped);
            return nullptr;
        }
    }
    node->next = nullptr;
    try {
        std::memcpy(node->line->GetBufferSetLength(static_cast<int>(length)), text, length);
    } catch (const std::bad_alloc&) {
        Release(node);
        OutputDebugStringA(kLineDropped);
        return nullptr;
    }
    return node;
}

// The started logs, so that a process that exits without stopping them still writes
// their queued lines. Never destroyed: the exit handler may run after static destructors
// of this library.
struct StartedLogs {
    std::mutex lock;
    std::vector<std::pair<SharedLog*, std::weak_ptr<SharedLog>>> logs;
    bool handlerInstalled = false;
};

StartedLogs& Started() {
    static StartedLogs* started = new StartedLogs;
    return *started;
}

void StopStartedLogs() {
    std::vector<std::shared_ptr<SharedLog>> running;
    {
        std::lock_guard<std::mutex> guard(Started().lock);
        for (auto& entry : Started().logs) {
            if (std::shared_ptr<SharedLog> log = entry.second.lock()) {
                running.push_back(std::move(log));
            }
        }
    }
    // Stopping unregisters, which takes the list's lock: it is not held here.
    for (const std::shared_ptr<SharedLog>& log : running) {
        log->Stop();
    }
}

void Register(const std::shared_ptr<SharedLog>& log) {
    std::lock_guard<std::mutex> guard(Started().lock);
    if (!Started().handlerInstalled) {
        Started().handlerInstalled = std::atexit(StopStartedLogs) == 0;
    }
    Started().logs.emplace_back(log.get(), log);
}

void Unregister(const SharedLog* log) {
    std::lock_guard<std::mutex> guard(Started().lock);
    auto& logs = Started().logs;
    for (size_t i = 0; i < logs.size(); ++i) {
        if (logs[i].first == log) {
            logs[i] = std::move(logs.back());
            logs.pop_back();
            return;
        }
    }
}

// Null for a regular file; else the text that refuses it.
const char* RefusalOf(HANDLE file) {
    const DWORD type = GetFileType(file);
    if (type == FILE_TYPE_DISK) {
        return nullptr;
    }
    return type == FILE_TYPE_PIPE ? kPipeNotAFile : kDeviceNotAFile;
}

}  // namespace

SharedLog::SharedLog(CString fileName, ULONG level)
    : level_(level), fileName_(std::move(fileName)) {}

SharedLog::~SharedLog() {
    Stop();
    ReleaseAll(spares_);
}

int SharedLog::Start() {
    std::lock_guard<std::mutex> guard(lifecycle_);
    if (IsStarted()) {
        return 0;
    }
    file_ = CreateFileA(fileName_, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) {
        file_ = nullptr;
    }
    const char* refusal = file_ != nullptr ? RefusalOf(file_) : nullptr;
    if (refusal != nullptr) {
        OutputDebugStringA(refusal);
        CloseHandle(file_);
        file_ = nullptr;
    }
    if (file_ != nullptr) {
        lock_ = CreateMutexA(nullptr, FALSE, nullptr);
    }
    if (lock_ != nullptr) {
        event_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    HANDLE thread = nullptr;
    if (event_ != nullptr) {
        stopRequested_ = false;
        closed_ = false;
        writer_ = LineWriter(file_);
        dropped_ = 0;
        lastError_ = 0;
        thread = CreateThread(nullptr, 0, LoggingThread, this, 0, nullptr);
    }
    if (thread == nullptr) {
        CloseHandles();
        level_ = 0;
        return 0;
    }
    thread_.store(thread, std::memory_order_release);
    Register(shared_from_this());
    return 1;
}

void SharedLog::Queue(const char* text, size_t length) {
    QueueNode* node = NodeFor(text, length);
    if (node == nullptr) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    HANDLE lock = lock_;
    if (!Acquire(lock)) {
        Release(node);
        return;
    }
    if (closed_) {
        ReleaseMutex(lock);
        Release(node);
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // The event stays set while the queue holds lines (only the writer resets it, as it
    // empties the queue), so only the line that makes the queue non-empty must set it.
    const bool wasEmpty = tail_ == nullptr;
    if (wasEmpty) {
        head_ = node;
    } else {
        tail_->next = node;
    }
    tail_ = node;
    if (spares_ != nullptr) {
        t_cached.node = spares_;
        spares_ = spares_->next;
        --spareCount_;
    }
    if (wasEmpty) {
        SetEvent(event_);
    }
    ReleaseMutex(lock);
}

void SharedLog::DropUnformatted() {
    OutputDebugStringA(kLineDropped);
    dropped_.fetch_add(1, std::memory_order_relaxed);
}

size_t SharedLog::Recycle(QueueNode* first, size_t room) {
    QueueNode* kept = nullptr;
    QueueNode* keptLast = nullptr;
    size_t count = 0;
    while (first != nullptr) {
        QueueNode* next = first->next;
        if (count < room && LengthOf(first) <= kMaxSpareLine) {
            first->next = kept;
            kept = first;
            keptLast = keptLast == nullptr ? first : keptLast;
            ++count;
        } else {
            Release(first);
        }
        first = next;
    }
    if (kept == nullptr) {
        return 0;
    }
    if (!Acquire(lock_)) {
        ReleaseAll(kept);
        return 0;
    }
    keptLast->next = spares_;
    spares_ = kept;
    spareCount_ += count;
    ReleaseMutex(lock_);
    return count;
}

int SharedLog::Stop() {
    std::lock_guard<std::mutex> guard(lifecycle_);
    HANDLE thread = thread_.load(std::memory_order_acquire);
    if (thread == nullptr) {
        return 0;
    }
    bool halted = false;
    if (Acquire(lock_)) {
        stopRequested_ = true;
        halted = SetEvent(event_) != FALSE;
        ReleaseMutex(lock_);
    }
    halted = halted && WaitForSingleObject(thread, INFINITE) == WAIT_OBJECT_0;
    if (!halted) {
        OutputDebugStringA(kCannotHalt);
    }

    const bool locked = Acquire(lock_);
    QueueNode* rest = head_;
    QueueNode* spares = spares_;
    head_ = nullptr;
    tail_ = nullptr;
    spares_ = nullptr;
    spareCount_ = 0;
    closed_ = true;
    if (locked) {
        ReleaseMutex(lock_);
    }
    CountDropped(writer_.Write(rest, true, kDrainFailed, ReleaseAll));
    ReleaseAll(spares);
    CloseHandles();

    DWORD exitCode = STILL_ACTIVE;
    if (!halted || !GetExitCodeThread(thread, &exitCode) || exitCode != 0) {
        OutputDebugStringA(kCannotEnd);
    }
    CloseHandle(thread);
    thread_.store(nullptr, std::memory_order_release);
    level_ = 0;
    Unregister(this);
    return 1;
}

void SharedLog::CountDropped(size_t lines) {
    if (lines > 0) {
        lastError_ = writer_.LastError();
        dropped_.fetch_add(static_cast<ULONG>(lines), std::memory_order_release);
    }
}

ULONG SharedLog::DroppedLines(DWORD* lastError) const {
    const ULONG dropped = dropped_.load(std::memory_order_acquire);
    if (lastError != nullptr) {
        *lastError = lastError_.load();
    }
    return dropped;
}

void SharedLog::CloseHandles() {
    for (HANDLE* handle : {&file_, &lock_, &event_}) {
        if (*handle != nullptr) {
            CloseHandle(*handle);
            *handle = nullptr;
        }
    }
}

DWORD SharedLog::RunWriter() {
    for (;;) {
        if (WaitForSingleObject(event_, INFINITE) != WAIT_OBJECT_0 || !Acquire(lock_)) {
            return 1;
        }
        if (stopRequested_) {
            ReleaseMutex(lock_);
            return 0;
        }
        ResetEvent(event_);
        QueueNode* batch = head_;
        head_ = nullptr;
        tail_ = nullptr;
        // Only the writer adds spares, so there is at least this much room when it does.
        size_t room = kMaxSpares - spareCount_;
        ReleaseMutex(lock_);
        // Each written part goes back at once, so that producers find spares sooner.
        auto recycle = [this, &room](QueueNode* written) { room -= Recycle(written, room); };
        CountDropped(writer_.Write(batch, false, kWriterFailed, recycle));
    }
}

DWORD LoggingThread(LPVOID servedLog) {
    return static_cast<SharedLog*>(servedLog)->RunWriter();
}

}  // namespace kordlls::log
