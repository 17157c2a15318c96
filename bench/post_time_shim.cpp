// Preloaded into korctl serve by serve_bench: notes the monotonic time of every alert the
// simulated engine posts, one line of nanoseconds each in $KORDLLS_POST_TIMES, and hands
// the message on to the module's PostMessageA. CLOCK_MONOTONIC is the same clock in every
// process, so the benchmark can set these times beside the times its SSE client reads.
#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "engines/sim/SimZep.h"

namespace {

using Post = BOOL (*)(HWND, UINT, WPARAM, LPARAM);

int TimesFile() {
    static int fd = [] {
        const char* path = std::getenv("KORDLLS_POST_TIMES");
        return path == nullptr ? -1 : ::open(path, O_WRONLY | O_CREAT | O_APPEND, 0600);
    }();
    return fd;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) BOOL PostMessageA(HWND window, UINT message,
                                                                    WPARAM wParam, LPARAM lParam) {
    static Post next = reinterpret_cast<Post>(dlsym(RTLD_NEXT, "PostMessageA"));
    if (message == SIMZEP_WM_ALERT && TimesFile() >= 0) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        char line[32];
        int length = std::snprintf(line, sizeof line, "%lld\n",
                                   static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
        if (::write(TimesFile(), line, static_cast<size_t>(length)) != length) {
            std::abort();
        }
    }
    return next(window, message, wParam, lParam);
}
