// The registry under processes killed at any moment and started again: two processes of
// four threads each write and read one key, one of them is killed with SIGKILL after a
// random number of its rounds (none, too: while it opens the store) and started again in
// its place, and every call of every process succeeds, reads its own writes, never reads
// an older value than it read before, and finds what the process before it reported.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "win32/registry.h"

namespace {

constexpr int kRestarts = RESTARTS;  // fewer under ThreadSanitizer (tests/CMakeLists.txt)
constexpr size_t kThreads = 4;
constexpr char kPath[] = "SOFTWARE\\Restarts";

// One stress process of registry_helper, and what its threads last reported.
class Stresser {
public:
    explicit Stresser(int slot) : slot_(slot) {}

    void start() {
        std::vector<std::string> args{"stress", kPath, std::to_string(slot_)};
        for (const DWORD value : reported_) {
            args.push_back(std::to_string(value));
        }
        child_ = std::make_unique<ChildProcess>(REGISTRY_HELPER, args);
        pending_.clear();
        rounds_ = 0;
    }

    // Takes what the process has printed so far; false once it has closed its output.
    bool take() {
        char buffer[4096];
        const ssize_t got = read(child_->fd(), buffer, sizeof buffer);
        if (got <= 0) {
            return false;
        }
        pending_.append(buffer, static_cast<size_t>(got));
        for (size_t end; (end = pending_.find('\n')) != std::string::npos;
             pending_.erase(0, end + 1)) {
            note(pending_.substr(0, end));
        }
        return true;
    }

    // Kills the process and takes the rounds it reported before it died.
    void kill() {
        child_->killNow();
        while (take()) {
        }
        child_->wait();
    }

    // The first failure is the one to report: what follows may be its consequence.
    void fail(const std::string& why) {
        if (failure_.empty()) {
            failure_ = why;
        }
    }

    int fd() const { return child_->fd(); }
    int rounds() const { return rounds_; }
    const std::string& failure() const { return failure_; }
    DWORD reported(size_t thread) const { return reported_[thread]; }
    std::string name(size_t thread) const {
        return "S" + std::to_string(slot_) + "T" + std::to_string(thread);
    }

private:
    void note(const std::string& line) {
        std::istringstream words(line);
        size_t thread = kThreads;
        DWORD value = 0;
        if (!(words >> thread >> value) || thread >= kThreads) {
            fail(line);
            return;
        }
        reported_[thread] = value;
        ++rounds_;
    }

    int slot_;
    std::unique_ptr<ChildProcess> child_;
    std::array<DWORD, kThreads> reported_{};
    std::string pending_;
    std::string failure_;
    int rounds_ = 0;
};

// Takes the output of both processes until victim has done rounds rounds (or ended).
void runUntil(std::array<Stresser, 2>& stressers, const Stresser& victim, int rounds) {
    while (victim.rounds() < rounds && victim.failure().empty()) {
        pollfd ready[2] = {{stressers[0].fd(), POLLIN, 0}, {stressers[1].fd(), POLLIN, 0}};
        ASSERT_GT(poll(ready, 2, -1), 0);
        for (size_t i = 0; i < 2; ++i) {
            if (ready[i].revents != 0 && !stressers[i].take()) {
                stressers[i].fail("it ended before it was killed");
                return;
            }
        }
    }
}

std::string debugText(const std::string& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(RegistryRestarts, ProcessesKilledAndStartedAgainNeverFailLoseOrReadStale) {
    // The store's failures say which SQLite result lies behind them there.
    const std::string debug = std::string(std::getenv("KORDLLS_PREFIX")) + "-debug.txt";
    setenv("KORDLLS_DEBUG_OUTPUT", debug.c_str(), 1);
    std::array<Stresser, 2> stressers{Stresser(0), Stresser(1)};
    for (Stresser& stresser : stressers) {
        stresser.start();
    }
    std::mt19937 random(20270101);
    for (int restart = 0; restart < kRestarts; ++restart) {
        Stresser& victim = stressers[random() % 2];
        runUntil(stressers, victim, static_cast<int>(random() % 25));
        victim.kill();
        for (const Stresser& stresser : stressers) {
            ASSERT_EQ(stresser.failure(), "") << "restart " << restart << "; debug output:\n"
                                              << debugText(debug);
        }
        victim.start();
    }
    for (Stresser& stresser : stressers) {
        stresser.kill();
        ASSERT_EQ(stresser.failure(), "") << debugText(debug);
    }
    // The last writes reported are there, or the one after each, cut off by the kill.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPath, 0, KEY_READ, &key), ERROR_SUCCESS);
    for (const Stresser& stresser : stressers) {
        for (size_t t = 0; t < kThreads; ++t) {
            DWORD value = 0;
            DWORD size = sizeof value;
            ASSERT_EQ(RegQueryValueExA(key, stresser.name(t).c_str(), nullptr, nullptr,
                                       reinterpret_cast<BYTE*>(&value), &size),
                      ERROR_SUCCESS);
            EXPECT_GE(value, stresser.reported(t)) << stresser.name(t);
            EXPECT_LE(value, stresser.reported(t) + 1) << stresser.name(t);
            EXPECT_GT(stresser.reported(t), 0u) << stresser.name(t) << " never wrote";
        }
    }
    RegCloseKey(key);
    EXPECT_EQ(debugText(debug), "") << "the store reported failures";
}

}  // namespace
