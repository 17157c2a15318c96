#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/debug_capture.h"
#include "tests/support/wait_until.h"
#include "win32/debug.h"

namespace {

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

void useSink(const char* value) {
    if (value == nullptr) {
        unsetenv("KORDLLS_DEBUG_OUTPUT");
    } else {
        setenv("KORDLLS_DEBUG_OUTPUT", value, 1);
    }
    KorReloadDebugOutput();
}

TEST(OutputDebugStringA, HandsEachTextUnchangedToEveryListener) {
    DebugCapture first;
    DebugCapture second;
    OutputDebugStringA("\none\n");
    OutputDebugStringA("");
    OutputDebugStringA(nullptr);
    OutputDebugStringA("two");
    const std::vector<std::string> expected{"\none\n", "", "two"};
    EXPECT_EQ(first.texts(), expected);
    EXPECT_EQ(second.texts(), expected);
}

TEST(OutputDebugStringA, RemovedListenerHearsNothingMore) {
    auto capture = std::make_unique<DebugCapture>();
    OutputDebugStringA("before");
    std::vector<std::string> heard = capture->texts();
    capture.reset();
    DebugCapture later;
    OutputDebugStringA("after");
    EXPECT_EQ(heard, std::vector<std::string>{"before"});
    EXPECT_EQ(later.texts(), std::vector<std::string>{"after"});
    EXPECT_EQ(KorAddDebugListener(nullptr, nullptr), 0);
}

TEST(OutputDebugStringA, FileSinkAppendsTextsAsTheyStand) {
    auto path = std::filesystem::path(std::getenv("KORDLLS_PREFIX")).parent_path() / "debug.txt";
    { std::ofstream(path) << "kept:"; }
    useSink(path.c_str());
    OutputDebugStringA("\nCZEPVLport::LogIt: a\n");
    OutputDebugStringA("b");
    EXPECT_EQ(readFile(path), "kept:\nCZEPVLport::LogIt: a\nb");
    useSink(nullptr);
    OutputDebugStringA("not written");
    EXPECT_EQ(readFile(path), "kept:\nCZEPVLport::LogIt: a\nb");
}

TEST(OutputDebugStringA, UnwritableFileSinkIsSilent) {
    useSink("/nonexistent-folder/debug.txt");
    DebugCapture capture;
    OutputDebugStringA("still heard");
    EXPECT_EQ(capture.texts(), std::vector<std::string>{"still heard"});
}

TEST(OutputDebugStringA, ConcurrentWritersKeepTextsWhole) {
    auto path = std::filesystem::path(std::getenv("KORDLLS_PREFIX")).parent_path() / "many.txt";
    useSink(path.c_str());
    DebugCapture capture;
    constexpr int kThreads = 8;
    constexpr int kTexts = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([t] {
            const std::string text = "<" + std::string(50, static_cast<char>('a' + t)) + ">\n";
            for (int i = 0; i < kTexts; ++i) {
                OutputDebugStringA(text.c_str());
            }
        });
    }
    for (auto& w : writers) {
        w.join();
    }
    EXPECT_EQ(capture.texts().size(), static_cast<size_t>(kThreads * kTexts));
    std::istringstream lines(readFile(path));
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        ASSERT_EQ(line.size(), 52u);
        EXPECT_EQ(line.find_first_not_of(line[1], 1), 51u) << line;
    }
    EXPECT_EQ(count, kThreads * kTexts);
}

// Runs body on a thread of its own; a body that has not ended by the hang guard is
// deadlocked, and the test process ends with a failure rather than hang.
void endsWithoutDeadlock(const std::function<void()>& body) {
    std::promise<void> ended;
    std::future<void> done = ended.get_future();
    std::thread runner([&] {
        body();
        ended.set_value();
    });
    if (done.wait_for(kHangGuard) != std::future_status::ready) {
        ADD_FAILURE() << "deadlocked";
        std::_Exit(1);
    }
    runner.join();
}

// A listener that takes itself out, or puts another in, at its first text.
struct Rewiring {
    int cookie = 0;
    bool addAnother = false;
    int heard = 0;
    std::vector<std::string> addedHeard;
    int addedCookie = 0;
};

void rewire(const char* text, void* context) {
    auto* self = static_cast<Rewiring*>(context);
    ++self->heard;
    if (self->heard != 1) {
        return;
    }
    if (self->addAnother) {
        self->addedCookie = KorAddDebugListener(
            [](const char* inner, void* list) {
                static_cast<std::vector<std::string>*>(list)->push_back(inner);
            },
            &self->addedHeard);
    } else {
        KorRemoveDebugListener(self->cookie);
    }
    // Writing from inside a listener reaches the others, and this one again.
    OutputDebugStringA(text[0] == '1' ? "nested" : "");
}

TEST(OutputDebugStringA, ListenerMayRemoveItselfOrAddAnotherFromItsCall) {
    DebugCapture capture;
    Rewiring leaving;
    Rewiring adding;
    adding.addAnother = true;
    endsWithoutDeadlock([&] {
        leaving.cookie = KorAddDebugListener(rewire, &leaving);
        adding.cookie = KorAddDebugListener(rewire, &adding);
        OutputDebugStringA("1st");
        OutputDebugStringA("2nd");
        KorRemoveDebugListener(adding.cookie);
        KorRemoveDebugListener(adding.addedCookie);
    });
    // "1st" reaches the leaving listener, which goes and writes "nested"; at "nested" the
    // adding one puts another in and writes "", which the new one hears first.
    EXPECT_EQ(leaving.heard, 1);
    EXPECT_EQ(adding.heard, 4);  // nested, "", 1st, 2nd
    EXPECT_EQ(adding.addedHeard, (std::vector<std::string>{"", "2nd"}));
    EXPECT_EQ(capture.texts(), (std::vector<std::string>{"1st", "nested", "", "2nd"}));
}

// The writer's call is held inside the listener; the remover must wait until it ends.
TEST(KorRemoveDebugListener, WaitsForACallOnAnotherThread) {
    struct Blocking {
        std::promise<void> entered;
        std::promise<void> release;
        std::shared_future<void> released{release.get_future().share()};
        std::atomic<bool> finished{false};
        std::atomic<int> probesHeard{0};
    } blocking;
    const int cookie = KorAddDebugListener(
        [](const char* text, void* context) {
            auto* self = static_cast<Blocking*>(context);
            if (std::strcmp(text, "probe") == 0) {
                ++self->probesHeard;
                return;
            }
            self->entered.set_value();
            self->released.wait();
            self->finished = true;
        },
        &blocking);
    std::thread writer([] { OutputDebugStringA("held"); });
    blocking.entered.get_future().wait();
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        KorRemoveDebugListener(cookie);
        removed = true;
        EXPECT_TRUE(blocking.finished);
    });
    // A probe goes unheard once the remover has taken the listener out, which it does
    // under the lock it then gives up only to wait for the writer's call.
    EXPECT_TRUE(WaitUntil([&] {
        const int before = blocking.probesHeard;
        OutputDebugStringA("probe");
        return blocking.probesHeard == before;
    }));
    EXPECT_FALSE(removed);
    blocking.release.set_value();
    remover.join();
    writer.join();
    EXPECT_TRUE(removed);
}

// Runs body in a child process with its standard error on a pipe; returns what it wrote.
std::string stderrOfChild(void (*body)()) {
    int fds[2];
    if (pipe(fds) != 0) {
        return "pipe failed";
    }
    pid_t child = fork();
    if (child == 0) {
        dup2(fds[1], STDERR_FILENO);
        close(fds[0]);
        body();
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    char chunk[256];
    for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;) {
        out.append(chunk, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return out;
}

TEST(OutputDebugStringA, StderrSinkWritesEachText) {
    std::string written = stderrOfChild([] {
        useSink("stderr");
        OutputDebugStringA("\nCZEPVLport::LogIt: x\n");
        OutputDebugStringA("y");
    });
    EXPECT_EQ(written, "\nCZEPVLport::LogIt: x\ny");
}

TEST(OutputDebugStringA, FileSinkIsMadePrivateAndNeverFollowsALink) {
    const auto folder = std::filesystem::path(std::getenv("KORDLLS_PREFIX")).parent_path();
    const auto made = folder / "made.txt";
    setenv("KORDLLS_DEBUG_OUTPUT", made.c_str(), 1);
    std::string warned = stderrOfChild([] {
        umask(0);
        KorReloadDebugOutput();
        OutputDebugStringA("private");
    });
    EXPECT_EQ(warned, "");
    EXPECT_EQ(std::filesystem::status(made).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const auto link = folder / "link.txt";
    std::filesystem::create_symlink(made, link);
    setenv("KORDLLS_DEBUG_OUTPUT", link.c_str(), 1);
    warned = stderrOfChild([] {
        KorReloadDebugOutput();
        OutputDebugStringA(" through the link");
    });
    EXPECT_EQ(warned, "kordlls: debug output is not written to " + link.string() +
                          ": it is a symbolic link\n");
    EXPECT_EQ(readFile(made), "private");
    // The listeners still hear what the file does not get.
    useSink(link.c_str());
    DebugCapture capture;
    OutputDebugStringA("heard");
    EXPECT_EQ(capture.texts(), std::vector<std::string>{"heard"});
    EXPECT_EQ(readFile(made), "private");
}

TEST(OutputDebugStringA, FileSinkOfAnotherUserIsNotWritten) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give a file to another user";
    }
    const auto theirs =
        std::filesystem::path(std::getenv("KORDLLS_PREFIX")).parent_path() / "theirs.txt";
    { std::ofstream(theirs) << "theirs"; }
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    setenv("KORDLLS_DEBUG_OUTPUT", theirs.c_str(), 1);
    std::string warned = stderrOfChild([] {
        KorReloadDebugOutput();
        OutputDebugStringA("mine");
    });
    EXPECT_EQ(warned, "kordlls: debug output is not written to " + theirs.string() +
                          ": it belongs to another user\n");
    EXPECT_EQ(readFile(theirs), "theirs");
}

TEST(OutputDebugStringA, StderrSinkDoesNotBlockOnAFullPipe) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    // Fill the pipe; nobody reads it.
    std::string chunk(4096, 'f');
    while (write(fds[1], chunk.data(), chunk.size()) > 0) {
    }
    int savedStderr = dup(STDERR_FILENO);
    int flags = fcntl(fds[1], F_GETFL);
    fcntl(fds[1], F_SETFL, flags & ~O_NONBLOCK);
    dup2(fds[1], STDERR_FILENO);
    useSink("stderr");
    std::atomic<bool> done{false};
    std::thread writer([&] {
        OutputDebugStringA("dropped");
        done = true;
    });
    const bool finished = WaitUntil([&] { return done.load(); });
    dup2(savedStderr, STDERR_FILENO);
    close(fds[0]);  // unblocks a stuck writer, so the thread can be joined either way
    writer.join();
    close(fds[1]);
    close(savedStderr);
    EXPECT_TRUE(finished) << "OutputDebugStringA waited for a full sink";
}

TEST(OutputDebugStringA, SyslogSinkSendsAtDebugPriority) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give the child a /dev/log of its own";
    }
    pid_t child = fork();
    if (child == 0) {
        // In a mount namespace of its own the child puts its own socket at /dev/log and
        // reads back what the sink sent there.
        // In a chroot "/" may not be a mount point; /dev then is.
        const bool privateMounts =
            unshare(CLONE_NEWNS) == 0 &&
            (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 ||
             mount(nullptr, "/dev", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0);
        if (!privateMounts || mount("tmpfs", "/dev", "tmpfs", 0, nullptr) != 0) {
            _exit(77);
        }
        int sock = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, "/dev/log");
        if (bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            _exit(77);
        }
        useSink("syslog");
        OutputDebugStringA("kordlls syslog probe");
        char message[512] = {};
        ssize_t n = recv(sock, message, sizeof message - 1, MSG_DONTWAIT);
        bool priorityDebug = n > 0 && std::strncmp(message, "<15>", 4) == 0;
        bool hasText = n > 0 && std::strstr(message, "kordlls syslog probe") != nullptr;
        _exit(priorityDebug && hasText ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) {
        GTEST_SKIP() << "this machine does not allow a private mount namespace";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "the system log did not receive the text at LOG_USER|LOG_DEBUG";
}

}  // namespace
