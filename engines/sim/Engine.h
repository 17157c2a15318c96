// The engine's state over the fleet: registrations, the network-information blocks that
// writes change, and the alert subscriptions with the thread that posts their alerts.
//
// Threads: every entry point may be called from any thread at once. The fleet is read
// once, at the first call, and not changed after; each printer's blocks have a lock of
// their own, so that queries of different printers do not wait for each other; the
// registrations have the ids' own lock, the subscriptions another, which unregistering
// holds too. Delays are slept outside every lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "engines/kit/AppIds.h"
#include "engines/sim/Fleet.h"
#include "module/engine/KorZep.h"
#include "win32/tick.h"

namespace simzep {

class Engine {
public:
    static Engine& Instance();
    ~Engine();

    int32_t RegisterApp();
    int32_t UnregisterApp(int16_t id);
    bool Registered(int16_t id);

    // Without printers when the fleet was refused (its error went to the debug output).
    const Fleet& GetFleet() const { return fleet_; }
    const Printer* Find(uint16_t handle) const;
    // The code every bidi request of printer fails with now, 0 while it is on line.
    int32_t OffLineCode(const Printer& printer) const;
    // Whether the fleet makes a printer fail with code (a refusal, an off-line code).
    bool FailsWith(int32_t code) const;

    // A copy of the block, or a code: KORZEP_RC_NET_UNREACHABLE, KORZEP_RC_NO_SUCH_INFO.
    int32_t ReadBlock(const Printer& printer, uint32_t netType, uint16_t infoId,
                      std::vector<unsigned char>& block);
    int32_t WriteBlock(const Printer& printer, uint32_t netType, uint16_t infoId,
                       const unsigned char* data, uint16_t length);

    int32_t Capture(int16_t id, const Printer& printer, uint32_t selected, HWND window);
    int32_t Release(int16_t id, const Printer& printer);

private:
    Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    struct Blocks {
        std::mutex lock;
        std::map<std::pair<uint32_t, uint16_t>, std::vector<unsigned char>> written;
    };
    struct Subscription {
        int16_t app;
        const Printer* printer;
        HWND window;
        uint32_t selected;
        size_t next;  // the position in the printer's alerts to try next
        std::chrono::steady_clock::time_point due;
    };

    void PostAlerts();
    void DropSubscriptions(int16_t id);

    Fleet fleet_;
    DWORD loadedTick_ = GetTickCount();
    std::vector<std::unique_ptr<Blocks>> blocks_;

    std::mutex lock_;
    std::condition_variable wake_;
    zepkit::AppIds apps_;
    std::vector<Subscription> subscriptions_;
    bool stopping_ = false;
    std::thread poster_;
};

}  // namespace simzep
