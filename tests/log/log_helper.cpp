// A second process for the queued-log tests; it shares the test's prefix through
// $KORDLLS_PREFIX.
//   log_helper open FILE     tries to open FILE for reading and for writing; prints
//                            "read=R write=W error=E" (1 for opened, E the write's error)
//   log_helper flood KEY     logs numbered lines on KEY's log until it is killed; after
//                            every write of the log file that returned, the file's bytes
//                            written so far go to stdout as one 8-byte number
//   log_helper exit KEY N    queues N numbered lines on a log that is never stopped or
//                            destroyed, then another thread calls exit(0)
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "log/CCommonLog.h"
#include "win32/core/system_calls.h"
#include "win32/errors.h"
#include "win32/file.h"

namespace {

using WriteCall = ssize_t (*)(int, const void*, size_t);

uint64_t g_written = 0;

ssize_t ReportingWrite(int fd, const void* data, size_t size) {
    auto real = reinterpret_cast<WriteCall>(kordlls::os::DefaultSystemCall("write"));
    ssize_t done = real(fd, data, size);
    if (done > 0) {
        g_written += static_cast<uint64_t>(done);
        if (::write(STDOUT_FILENO, &g_written, sizeof g_written) != sizeof g_written) {
            std::_Exit(3);
        }
    }
    return done;
}

int Open(const char* file) {
    HANDLE reader = CreateFileA(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE writer = CreateFileA(file, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD error = writer == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    std::printf("read=%d write=%d error=%u\n", reader != INVALID_HANDLE_VALUE ? 1 : 0,
                writer != INVALID_HANDLE_VALUE ? 1 : 0, static_cast<unsigned>(error));
    return 0;
}

int Flood(const char* key) {
    kordlls::os::SetSystemCall("write", reinterpret_cast<void*>(&ReportingWrite));
    CCommonLog log(key, "C:\\UNUSED.LOG");
    if (log.StartLogging() != 1) {
        return 2;
    }
    for (unsigned n = 0;; ++n) {
        log.QueueLogInfo(1, 1, "line %u of the flood", n);
        if (n % 64 == 0) {
            std::this_thread::yield();
        }
    }
}

// Never destroyed, and reachable to the end, as a log kept in a global is: only the exit
// handler can write its lines. Volatile, so that an optimiser cannot drop a store nothing
// reads (the leak checker would then find the log unreachable).
CCommonLog* volatile leftRunning = nullptr;

int ExitFromAnotherThread(const char* key, int count) {
    leftRunning = new CCommonLog(key, "C:\\UNUSED.LOG");
    CCommonLog* log = leftRunning;
    for (int n = 0; n < count; ++n) {
        log->QueueLogInfo(1, 1, "line %d before exit", n);
    }
    std::thread([] { std::exit(0); }).detach();
    for (;;) {
        pause();  // until the exit on the other thread ends the process
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "open") == 0) {
        return Open(argv[2]);
    }
    if (argc == 3 && std::strcmp(argv[1], "flood") == 0) {
        return Flood(argv[2]);
    }
    if (argc == 4 && std::strcmp(argv[1], "exit") == 0) {
        return ExitFromAnotherThread(argv[2], std::atoi(argv[3]));
    }
    std::fprintf(stderr, "usage: log_helper open FILE | flood KEY | exit KEY N\n");
    return 2;
}
