#include "win32/debug.h"

#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "win32/core/checked_mutex.h"
#include "win32/core/entry_guard.h"
#include "win32/core/entry_points.inc"
#include "win32/core/system_calls.h"

namespace {

using kordlls::CheckedMutex;
using kordlls::CheckedSharedMutex;
using kordlls::MutexLock;
using kordlls::ReaderLock;
using kordlls::WriterLock;

// The lock of the listeners and their counts: a global, so that a listener's counts can
// name it. It is constant-initialized and has nothing to tear down, so it serves threads
// that write while the process exits as the never destroyed DebugOutput does.
CheckedMutex listenersLock;
static_assert(std::is_trivially_destructible_v<CheckedMutex>);

enum class SinkKind { unchosen, none, standardError, systemLog, file };

struct Listener {
    int cookie;
    KorDebugListener call;
    void* context;
    int running GUARDED_BY(listenersLock) = 0;  // calls now in progress
    bool removed GUARDED_BY(listenersLock) = false;
};

// Never destroyed: threads may still write while the process exits.
// Listeners are called with no lock held, so that one may add or remove listeners (itself
// too), write debug output or choose the sink again; removal waits only for calls on
// other threads.
struct DebugOutput {
    std::condition_variable callEnded;  // with listenersLock
    std::vector<std::shared_ptr<Listener>> listeners GUARDED_BY(listenersLock);
    int nextCookie GUARDED_BY(listenersLock) = 1;

    CheckedSharedMutex sinkLock;
    SinkKind sink GUARDED_BY(sinkLock) = SinkKind::unchosen;
    int fd GUARDED_BY(sinkLock) = -1;
};

DebugOutput& state() {
    static DebugOutput* output = new DebugOutput;
    return *output;
}

// The listeners this thread is inside of now, so that a listener removing itself, or
// one whose call is further out on the same thread, does not wait for its own call.
thread_local std::vector<const Listener*> callingNow;

// One listener's call, counted while it runs; a listener already removed is not called.
// The call is noted on this thread before it is counted, so that memory running out
// there leaves no count behind for KorRemoveDebugListener to wait on forever.
class Call {
public:
    Call(DebugOutput& out, Listener& listener) : out_(out), listener_(listener) {
        callingNow.push_back(&listener);
        MutexLock guard(listenersLock);
        counted_ = !listener.removed;
        if (counted_) {
            ++listener.running;
        }
    }
    ~Call() {
        callingNow.pop_back();
        if (!counted_) {
            return;
        }
        {
            MutexLock guard(listenersLock);
            --listener_.running;
        }
        out_.callEnded.notify_all();
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    bool counted() const { return counted_; }

private:
    DebugOutput& out_;
    Listener& listener_;
    bool counted_ = false;
};

void callListeners(DebugOutput& out, const char* text) EXCLUDES(listenersLock) {
    std::vector<std::shared_ptr<Listener>> listeners;
    {
        MutexLock guard(listenersLock);
        if (out.listeners.empty()) {
            return;
        }
        try {
            listeners = out.listeners;
        } catch (const std::bad_alloc&) {
            return;  // debug output never fails its caller
        }
    }
    for (const std::shared_ptr<Listener>& listener : listeners) {
        Call call(out, *listener);
        if (call.counted()) {
            listener->call(text, listener->context);
        }
    }
}

void writeText(int fd, const char* text, size_t length) {
    while (length > 0) {
        ssize_t written = kordlls::os::Write(fd, text, length);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        text += written;
        length -= static_cast<size_t>(written);
    }
}

// The sink file, opened for appending, or -1 with one line on stderr saying why not. A
// symbolic link is not followed and a file of another user is not written: the texts
// could otherwise be made to land in a file the user never named.
int openFileSink(const char* name) {
    const int fd = kordlls::os::Open(
        name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0600);
    std::string why;
    struct stat info {};
    if (fd < 0) {
        why = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
    } else if (kordlls::os::FStat(fd, &info) != 0) {
        why = std::strerror(errno);
    } else if (info.st_uid != kordlls::os::GetEUid()) {
        why = "it belongs to another user";
    }
    if (why.empty()) {
        return fd;
    }
    if (fd >= 0) {
        kordlls::os::Close(fd);
    }
    const std::string line =
        std::string("kordlls: debug output is not written to ") + name + ": " + why + "\n";
    writeText(STDERR_FILENO, line.data(), line.size());
    return -1;
}

void closeSink(DebugOutput& out) REQUIRES(out.sinkLock) {
    if (out.fd >= 0) {
        kordlls::os::Close(out.fd);
    }
    out.fd = -1;
    out.sink = SinkKind::unchosen;
}

void chooseSink(DebugOutput& out) REQUIRES(out.sinkLock) {
    const char* name = std::getenv("KORDLLS_DEBUG_OUTPUT");
    if (name == nullptr || *name == '\0') {
        out.sink = SinkKind::none;
    } else if (std::strcmp(name, "stderr") == 0) {
        out.sink = SinkKind::standardError;
    } else if (std::strcmp(name, "syslog") == 0) {
        out.sink = SinkKind::systemLog;
    } else {
        out.fd = openFileSink(name);
        out.sink = out.fd >= 0 ? SinkKind::file : SinkKind::none;
    }
}

// A pipe or terminal that cannot take the text now is skipped rather than waited for.
bool writableNow(int fd) {
    pollfd probe{fd, POLLOUT, 0};
    int ready;
    do {
        ready = kordlls::os::Poll(&probe, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready == 1 && (probe.revents & POLLOUT) != 0;
}

void writeToSink(DebugOutput& out, const char* text) REQUIRES_SHARED(out.sinkLock) {
    size_t length = std::strlen(text);
    switch (out.sink) {
        case SinkKind::standardError:
            if (writableNow(STDERR_FILENO)) {
                writeText(STDERR_FILENO, text, length);
            }
            break;
        case SinkKind::systemLog:
            kordlls::os::SysLog(LOG_USER | LOG_DEBUG, text);
            break;
        case SinkKind::file:
            writeText(out.fd, text, length);
            break;
        case SinkKind::unchosen:
        case SinkKind::none:
            break;
    }
}

void ensureSinkChosen(DebugOutput& out) {
    {
        ReaderLock reading(out.sinkLock);
        if (out.sink != SinkKind::unchosen) {
            return;
        }
    }
    WriterLock writing(out.sinkLock);
    if (out.sink == SinkKind::unchosen) {
        chooseSink(out);
    }
}

}  // namespace

namespace unguarded {

void OutputDebugStringA(LPCSTR text) {
    if (text == nullptr) {
        return;
    }
    DebugOutput& out = state();
    callListeners(out, text);
    ensureSinkChosen(out);
    ReaderLock reading(out.sinkLock);
    writeToSink(out, text);
}

int KorAddDebugListener(KorDebugListener listener, void* context) {
    if (listener == nullptr) {
        return 0;
    }
    DebugOutput& out = state();
    MutexLock guard(listenersLock);
    const int cookie = out.nextCookie++;
    try {
        out.listeners.push_back(std::make_shared<Listener>(Listener{cookie, listener, context}));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return cookie;
}

void KorRemoveDebugListener(int cookie) {
    DebugOutput& out = state();
    MutexLock guard(listenersLock);
    auto found = std::find_if(out.listeners.begin(), out.listeners.end(),
                              [cookie](const auto& each) { return each->cookie == cookie; });
    if (found == out.listeners.end()) {
        return;
    }
    const std::shared_ptr<Listener> listener = *found;
    out.listeners.erase(found);
    listener->removed = true;
    const auto own = std::count(callingNow.begin(), callingNow.end(), listener.get());
    guard.Wait(out.callEnded, [&]() REQUIRES(listenersLock) { return listener->running == own; });
}

void KorReloadDebugOutput(void) {
    DebugOutput& out = state();
    WriterLock writing(out.sinkLock);
    closeSink(out);
}

}  // namespace unguarded

// The exported entry points: this file's part of entry_points.inc.
KORDLLS_DEBUG_ENTRIES(KORDLLS_GUARDED_ENTRY)
