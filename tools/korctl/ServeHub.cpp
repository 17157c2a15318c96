#include "tools/korctl/ServeHub.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "tools/korctl/Debug.h"
#include "tools/korctl/PrinterName.h"

namespace korctl {
namespace {

// Posted to the alert window to end its pump; the engines post alerts with other codes.
const UINT kStopPump = WM_USER + 0x7F00;
// Every alert class: the selection byte's bits and the first option byte's.
const UCHAR kEverySelection = 0xFF;
const UCHAR kEveryFirstOption = 1;

struct Seen {
    LONG online;
    std::string panel;
    ULONG dsa;
};

nlohmann::ordered_json OrNullDsa(ULONG dsa) {
    return dsa == ZEPVL_DSA_FAILURE ? nlohmann::ordered_json() : nlohmann::ordered_json(dsa);
}

}  // namespace

FleetHub::FleetHub(std::chrono::milliseconds interval) : interval_(interval) {
    records_ = session_.Enumerate(0);
    for (PRTINFO& record : records_) {
        ports_.push_back(std::make_unique<CZEPVLport>(&record));
        names_.push_back(static_cast<const char*>(ports_.back()->PortName(0)));
    }
    locks_ = std::vector<std::mutex>(ports_.size());
    pump_ = std::thread([this] { PumpAlerts(); });
    std::unique_lock<std::mutex> hold(windowLock_);
    windowReady_.wait(hold, [this] { return pumpReady_; });
    hold.unlock();
    poller_ = std::thread([this] { Poll(); });
}

FleetHub::~FleetHub() {
    Stop();
    poller_.join();
    {
        std::lock_guard<std::mutex> hold(windowLock_);
        if (window_ != nullptr) {
            PostMessageA(window_, kStopPump, 0, 0);
        }
    }
    pump_.join();
}

int FleetHub::Find(const std::string& name) const {
    PrinterName parsed = ParsePrinterName(name);
    for (size_t i = 0; i < ports_.size(); ++i) {
        CZEPVLport& port = *ports_[i];
        bool match = parsed.byKey       ? port.Key() == parsed.key
                     : parsed.byAddress ? std::memcmp(port.LanAddress(), parsed.lan.data(), 6) == 0
                                        : strcasecmp(names_[i].c_str(), name.c_str()) == 0;
        if (match) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

nlohmann::ordered_json FleetHub::Printers() {
    return PrintersDocument(ports_, QueryPrinters(ports_, &locks_, false));
}

nlohmann::ordered_json FleetHub::Status(int printer) {
    const auto at = static_cast<size_t>(printer);
    std::lock_guard<std::mutex> hold(locks_[at]);
    CZEPVLport& port = *ports_[at];
    return StatusDocument(port, ReadStatus(port, names_[at]));
}

NetInfoReading FleetHub::NetInfo(int printer, USHORT id) {
    const auto at = static_cast<size_t>(printer);
    std::lock_guard<std::mutex> hold(locks_[at]);
    return ReadNetInfo(*ports_[at], names_[at], id, 0);
}

LONG FleetHub::SetNickname(int printer, const std::string& nickname, UINT& netType) {
    const auto at = static_cast<size_t>(printer);
    std::lock_guard<std::mutex> hold(locks_[at]);
    // Text blocks, as the nickname, carry their closing zero.
    CBuffer block(reinterpret_cast<const unsigned char*>(nickname.c_str()),
                  static_cast<ULONG>(nickname.size() + 1));
    LONG result = ports_[at]->ZEPSetNetInfo(zepwire::kNickNameInfo, block, 0);
    netType = ports_[at]->MostRecentlyUsedNetType();
    return result;
}

void FleetHub::Publish(const std::string& type, const nlohmann::ordered_json& document) {
    std::lock_guard<std::mutex> hold(eventsLock_);
    events_.push_back({++lastId_, type, JsonText(document, -1)});
    if (events_.size() > kKeptEvents) {
        events_.pop_front();
    }
    eventsChanged_.notify_all();
}

std::vector<ServerEvent> FleetHub::EventsAfter(uint64_t after, std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> hold(eventsLock_);
    after = std::min(after, lastId_);
    eventsChanged_.wait_for(hold, wait, [&] { return stopping_ || lastId_ > after; });
    std::vector<ServerEvent> found;
    if (stopping_) {
        return found;
    }
    for (const ServerEvent& event : events_) {
        if (event.id > after) {
            found.push_back(event);
        }
    }
    return found;
}

uint64_t FleetHub::NewestEvent() {
    std::lock_guard<std::mutex> hold(eventsLock_);
    return lastId_;
}

bool FleetHub::TakeStream() {
    std::lock_guard<std::mutex> hold(eventsLock_);
    if (streams_ >= kMaxStreams) {
        return false;
    }
    ++streams_;
    return true;
}

void FleetHub::ReleaseStream() {
    std::lock_guard<std::mutex> hold(eventsLock_);
    --streams_;
}

void FleetHub::Stop() {
    std::lock_guard<std::mutex> hold(eventsLock_);
    stopping_ = true;
    eventsChanged_.notify_all();
}

bool FleetHub::Stopping() {
    std::lock_guard<std::mutex> hold(eventsLock_);
    return stopping_;
}

void FleetHub::Poll() {
    std::vector<Seen> seen;
    for (;;) {
        std::vector<std::string> panels(ports_.size());
        std::vector<PrinterRow> rows = QueryPrinters(ports_, &locks_, false, [&](size_t i) {
            CBuffer panel;
            if (ports_[i]->GetPanel(panel) == 0) {
                panels[i] = PanelText(panel);
            }
        });
        for (size_t i = 0; i < rows.size(); ++i) {
            Seen now{rows[i].online, panels[i], rows[i].dsa};
            if (seen.size() == rows.size() &&
                (now.online != seen[i].online || now.panel != seen[i].panel ||
                 now.dsa != seen[i].dsa)) {
                Publish("printer", {{"port_name", names_[i]},
                                    {"online", now.online == 0},
                                    {"online_code", now.online},
                                    {"panel", now.panel},
                                    {"dsa", OrNullDsa(now.dsa)}});
            }
            if (seen.size() == rows.size()) {
                seen[i] = now;
            }
        }
        if (seen.size() != rows.size()) {
            for (size_t i = 0; i < rows.size(); ++i) {
                seen.push_back({rows[i].online, panels[i], rows[i].dsa});
            }
        }
        std::unique_lock<std::mutex> hold(eventsLock_);
        if (eventsChanged_.wait_for(hold, interval_, [this] { return stopping_; })) {
            return;
        }
    }
}

void FleetHub::PumpAlerts() {
    // The engine posts to the window from its own thread; the window's messages are read
    // on the thread that made it, so this thread makes it and pumps it.
    HWND window = CreateWindowExA(0, "korctl", "serve", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  nullptr, nullptr);
    std::vector<bool> registered(ports_.size(), false);
    size_t subscribed = 0;
    if (window != nullptr) {
        for (size_t i = 0; i < ports_.size(); ++i) {
            std::lock_guard<std::mutex> hold(locks_[i]);
            DebugContext about(names_[i]);
            registered[i] =
                ports_[i]->RegisterForVLSAlerts(window, kEveryFirstOption, kEverySelection, 0) == 0;
            subscribed += registered[i] ? 1u : 0u;
        }
    }
    {
        std::lock_guard<std::mutex> hold(windowLock_);
        window_ = window;
        subscribed_ = subscribed;
        pumpReady_ = true;
        windowReady_.notify_all();
    }
    MSG message;
    while (window != nullptr && GetMessageA(&message, window, 0, 0) > 0 &&
           message.message != kStopPump) {
        std::string name;
        for (size_t i = 0; i < ports_.size(); ++i) {
            if (ports_[i]->PrinterHandle() == message.wParam) {
                name = names_[i];
            }
        }
        Publish("alert", {{"port_name", name},
                          {"message", message.message},
                          {"handle", message.wParam},
                          {"alert", static_cast<uint32_t>(message.lParam)}});
    }
    for (size_t i = 0; i < ports_.size(); ++i) {
        if (registered[i]) {
            std::lock_guard<std::mutex> hold(locks_[i]);
            ports_[i]->DeRegisterForDSA();
        }
    }
    std::lock_guard<std::mutex> hold(windowLock_);
    if (window_ != nullptr) {
        DestroyWindow(window_);
        window_ = nullptr;
    }
}

}  // namespace korctl
