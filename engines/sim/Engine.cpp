#include "engines/sim/Engine.h"

#include <algorithm>
#include <cstring>

#include "engines/sim/SimZep.h"
#include "module/engine/ZepWire.h"
#include "win32/debug.h"

namespace simzep {
namespace {

// The adapter block: the LAN address, then the UAA at its offset.
const size_t kAdapterBlockSize = 24;

bool Answers(const Printer& printer, uint32_t netType) {
    return std::find(printer.nets.begin(), printer.nets.end(), netType) != printer.nets.end();
}

bool DefaultBlock(const Printer& printer, uint16_t infoId, std::vector<unsigned char>& block) {
    if (infoId == zepwire::kNickNameInfo) {
        block.assign(printer.nickname.begin(), printer.nickname.end());
        block.push_back(0);
        return true;
    }
    if (infoId == zepwire::kAdapterInfo) {
        block.assign(kAdapterBlockSize, 0);
        std::memcpy(block.data(), printer.record.LanAddress, 6);
        std::memcpy(block.data() + zepwire::kUaaOffset, printer.uaa, zepwire::kUaaSize);
        return true;
    }
    return false;
}

}  // namespace

Engine& Engine::Instance() {
    static Engine engine;
    return engine;
}

int32_t Engine::OffLineCode(const Printer& printer) const {
    if (printer.offlineAfterMs == 0) {
        return printer.offlineCode;
    }
    // The layer's tick, so that a test can fix the moment; it wraps, and so does the
    // difference, for the 49 days a tick spans.
    const DWORD answered = GetTickCount() - loadedTick_;
    if (answered < printer.offlineAfterMs) {
        return 0;
    }
    return printer.offlineCode != 0 ? printer.offlineCode : KORZEP_RC_OFF_LINE;
}

bool Engine::FailsWith(int32_t code) const {
    return std::any_of(fleet_.printers.begin(), fleet_.printers.end(), [&](const Printer& p) {
        return p.offlineCode == code ||
               std::any_of(p.refusals.begin(), p.refusals.end(),
                           [&](const auto& refusal) { return refusal.second == code; });
    });
}

Engine::Engine() : fleet_(LoadFleet()) {
    if (!fleet_.error.empty()) {
        std::string text = "KorZep: fleet refused: " + fleet_.error + "\n";
        OutputDebugStringA(text.c_str());
    }
    for (size_t i = 0; i < fleet_.printers.size(); ++i) {
        blocks_.push_back(std::make_unique<Blocks>());
    }
}

Engine::~Engine() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (poster_.joinable()) {
        poster_.join();
    }
}

int32_t Engine::RegisterApp() {
    return apps_.Register();
}

int32_t Engine::UnregisterApp(int16_t id) {
    // Under the engine's lock, so that no subscription of id is made after its drop.
    std::lock_guard<std::mutex> hold(lock_);
    if (int32_t refused = apps_.Unregister(id)) {
        return refused;
    }
    DropSubscriptions(id);
    return 0;
}

bool Engine::Registered(int16_t id) {
    return apps_.Holds(id);
}

const Printer* Engine::Find(uint16_t handle) const {
    if (handle == 0 || handle > fleet_.printers.size()) {
        return nullptr;
    }
    return &fleet_.printers[handle - 1];
}

int32_t Engine::ReadBlock(const Printer& printer, uint32_t netType, uint16_t infoId,
                          std::vector<unsigned char>& block) {
    if (!Answers(printer, netType)) {
        return KORZEP_RC_NET_UNREACHABLE;
    }
    Blocks& blocks = *blocks_[printer.record.hPrinter - 1];
    std::lock_guard<std::mutex> hold(blocks.lock);
    auto written = blocks.written.find({netType, infoId});
    if (written != blocks.written.end()) {
        block = written->second;
        return 0;
    }
    return DefaultBlock(printer, infoId, block) ? 0 : KORZEP_RC_NO_SUCH_INFO;
}

int32_t Engine::WriteBlock(const Printer& printer, uint32_t netType, uint16_t infoId,
                           const unsigned char* data, uint16_t length) {
    if (!Answers(printer, netType)) {
        return KORZEP_RC_NET_UNREACHABLE;
    }
    Blocks& blocks = *blocks_[printer.record.hPrinter - 1];
    std::lock_guard<std::mutex> hold(blocks.lock);
    blocks.written[{netType, infoId}].assign(data, data + length);
    return 0;
}

int32_t Engine::Capture(int16_t id, const Printer& printer, uint32_t selected, HWND window) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!apps_.Holds(id)) {
            return KORZEP_RC_UNKNOWN_APP;
        }
        // Started with the first subscription: a process that never subscribes has no
        // thread of the engine's.
        if (!poster_.joinable()) {
            poster_ = std::thread([this] { PostAlerts(); });
        }
        auto due =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(printer.alertIntervalMs);
        Subscription fresh{id, &printer, window, selected, 0, due};
        auto same = std::find_if(
            subscriptions_.begin(), subscriptions_.end(),
            [&](const Subscription& s) { return s.app == id && s.printer == &printer; });
        if (same != subscriptions_.end()) {
            *same = fresh;
        } else {
            subscriptions_.push_back(fresh);
        }
    }
    wake_.notify_all();
    return 0;
}

int32_t Engine::Release(int16_t id, const Printer& printer) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!apps_.Holds(id)) {
        return KORZEP_RC_UNKNOWN_APP;
    }
    size_t before = subscriptions_.size();
    subscriptions_.erase(
        std::remove_if(subscriptions_.begin(), subscriptions_.end(),
                       [&](const Subscription& s) { return s.app == id && s.printer == &printer; }),
        subscriptions_.end());
    return subscriptions_.size() == before ? KORZEP_RC_NOT_SUBSCRIBED : 0;
}

void Engine::DropSubscriptions(int16_t id) {
    subscriptions_.erase(std::remove_if(subscriptions_.begin(), subscriptions_.end(),
                                        [&](const Subscription& s) { return s.app == id; }),
                         subscriptions_.end());
}

// Each subscription posts its printer's selected alerts in turn, one per interval, over
// and over until it is released, its application unregisters or its window goes.
void Engine::PostAlerts() {
    std::unique_lock<std::mutex> hold(lock_);
    while (!stopping_) {
        auto now = std::chrono::steady_clock::now();
        auto next = now + std::chrono::hours(1);
        for (auto s = subscriptions_.begin(); s != subscriptions_.end();) {
            const std::vector<uint32_t>& alerts = s->printer->alerts;
            if (s->due <= now) {
                s->due = now + std::chrono::milliseconds(s->printer->alertIntervalMs);
                bool gone = false;
                for (size_t tried = 0; tried < alerts.size(); ++tried) {
                    uint32_t word = alerts[s->next];
                    s->next = (s->next + 1) % alerts.size();
                    if ((word & s->selected) != 0) {
                        gone =
                            !PostMessageA(s->window, SIMZEP_WM_ALERT, s->printer->record.hPrinter,
                                          static_cast<LPARAM>(word));
                        break;
                    }
                }
                if (gone) {
                    s = subscriptions_.erase(s);
                    continue;
                }
            }
            next = std::min(next, s->due);
            ++s;
        }
        wake_.wait_until(hold, next);
    }
}

}  // namespace simzep
