#include "win32/debug.h"

#include <fcntl.h>
#include <poll.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace {

enum class SinkKind { unchosen, none, standardError, systemLog, file };

struct Listener {
    int cookie;
    KorDebugListener call;
    void* context;
};

// Never destroyed: threads may still write while the process exits.
struct DebugOutput {
    std::shared_mutex lock;
    std::vector<Listener> listeners;
    int nextCookie = 1;
    SinkKind sink = SinkKind::unchosen;
    int fd = -1;
};

DebugOutput& state() {
    static DebugOutput* output = new DebugOutput;
    return *output;
}

void closeSink(DebugOutput& out) {
    if (out.fd >= 0) {
        ::close(out.fd);
    }
    out.fd = -1;
    out.sink = SinkKind::unchosen;
}

void chooseSink(DebugOutput& out) {
    const char* name = std::getenv("KORDLLS_DEBUG_OUTPUT");
    if (name == nullptr || *name == '\0') {
        out.sink = SinkKind::none;
    } else if (std::strcmp(name, "stderr") == 0) {
        out.sink = SinkKind::standardError;
    } else if (std::strcmp(name, "syslog") == 0) {
        out.sink = SinkKind::systemLog;
    } else {
        out.fd = ::open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
        out.sink = out.fd >= 0 ? SinkKind::file : SinkKind::none;
    }
}

// A pipe or terminal that cannot take the text now is skipped rather than waited for.
bool writableNow(int fd) {
    pollfd probe{fd, POLLOUT, 0};
    int ready;
    do {
        ready = ::poll(&probe, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready == 1 && (probe.revents & POLLOUT) != 0;
}

void writeText(int fd, const char* text, size_t length) {
    while (length > 0) {
        ssize_t written = ::write(fd, text, length);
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

void writeToSink(DebugOutput& out, const char* text) {
    size_t length = std::strlen(text);
    switch (out.sink) {
        case SinkKind::standardError:
            if (writableNow(STDERR_FILENO)) {
                writeText(STDERR_FILENO, text, length);
            }
            break;
        case SinkKind::systemLog:
            ::syslog(LOG_USER | LOG_DEBUG, "%s", text);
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
        std::shared_lock<std::shared_mutex> reading(out.lock);
        if (out.sink != SinkKind::unchosen) {
            return;
        }
    }
    std::unique_lock<std::shared_mutex> writing(out.lock);
    if (out.sink == SinkKind::unchosen) {
        chooseSink(out);
    }
}

}  // namespace

extern "C" void OutputDebugStringA(LPCSTR text) {
    if (text == nullptr) {
        return;
    }
    DebugOutput& out = state();
    ensureSinkChosen(out);
    std::shared_lock<std::shared_mutex> reading(out.lock);
    for (const Listener& listener : out.listeners) {
        listener.call(text, listener.context);
    }
    writeToSink(out, text);
}

extern "C" int KorAddDebugListener(KorDebugListener listener, void* context) {
    if (listener == nullptr) {
        return 0;
    }
    DebugOutput& out = state();
    std::unique_lock<std::shared_mutex> writing(out.lock);
    int cookie = out.nextCookie++;
    out.listeners.push_back(Listener{cookie, listener, context});
    return cookie;
}

extern "C" void KorRemoveDebugListener(int cookie) {
    DebugOutput& out = state();
    std::unique_lock<std::shared_mutex> writing(out.lock);
    for (auto it = out.listeners.begin(); it != out.listeners.end(); ++it) {
        if (it->cookie == cookie) {
            out.listeners.erase(it);
            return;
        }
    }
}

extern "C" void KorReloadDebugOutput(void) {
    DebugOutput& out = state();
    std::unique_lock<std::shared_mutex> writing(out.lock);
    closeSink(out);
}
