// korctl serve's hold on the fleet: the ports of every printer the engine enumerated at
// start (made and destroyed on the main thread, queried under one lock each), the
// documents of the API, and the events: each alert the engine posts and each change of
// a printer's on-line state, panel or DSA found by polling, numbered from 1 and kept in
// a bounded buffer for clients that reconnect.
//
// The fleet is enumerated once: a printer added to the engine later is not seen until
// the server restarts, so that names and event streams stay stable while it runs.
#pragma once

#include <kordlls/kordlls.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/korctl/Documents.h"
#include "tools/korctl/Session.h"

namespace korctl {

struct ServerEvent {
    uint64_t id;
    std::string type;  // "alert" or "printer"
    std::string data;  // one JSON document on one line
};

class FleetHub {
public:
    static constexpr size_t kKeptEvents = 1024;
    // Event streams open at once: each holds a connection thread, and some threads must
    // stay free for the API.
    static constexpr int kMaxStreams = 256;

    // Enumerates the fleet and subscribes to every printer's alerts; Failure when the
    // engine cannot be loaded or enumerated.
    FleetHub(std::chrono::milliseconds interval);
    // Releases the subscriptions and ends the threads.
    ~FleetHub();
    FleetHub(const FleetHub&) = delete;
    FleetHub& operator=(const FleetHub&) = delete;

    size_t Count() const { return ports_.size(); }
    const std::string& Name(int printer) const { return names_[static_cast<size_t>(printer)]; }
    // The printer by key, LAN address (the first that has it) or port name (without
    // regard to case), as korctl's other subcommands name printers; -1 when none.
    int Find(const std::string& name) const;

    nlohmann::ordered_json Printers();
    nlohmann::ordered_json Status(int printer);
    NetInfoReading NetInfo(int printer, USHORT id);
    // The nickname with its closing zero; the engine's code.
    LONG SetNickname(int printer, const std::string& nickname, UINT& netType);

    // Events after id after, waiting up to wait for one when there is none yet; empty on
    // time-out or once stopping. after beyond the newest is read as the newest.
    std::vector<ServerEvent> EventsAfter(uint64_t after, std::chrono::milliseconds wait);
    uint64_t NewestEvent();
    // A place for one more event stream, false when kMaxStreams are open; each taken
    // place is given back with ReleaseStream.
    bool TakeStream();
    void ReleaseStream();

    // Wakes every waiting reader and makes later reads return at once.
    void Stop();
    bool Stopping();
    // How many alert subscriptions the engine accepted.
    size_t Subscribed() const { return subscribed_; }

private:
    void Publish(const std::string& type, const nlohmann::ordered_json& document);
    void Poll();
    void PumpAlerts();

    std::chrono::milliseconds interval_;
    Session session_;
    std::vector<PRTINFO> records_;
    std::vector<std::unique_ptr<CZEPVLport>> ports_;
    std::vector<std::string> names_;
    std::vector<std::mutex> locks_;

    std::mutex eventsLock_;
    std::condition_variable eventsChanged_;
    std::deque<ServerEvent> events_;
    uint64_t lastId_ = 0;
    bool stopping_ = false;
    int streams_ = 0;

    std::mutex windowLock_;
    std::condition_variable windowReady_;
    HWND window_ = nullptr;
    bool pumpReady_ = false;
    size_t subscribed_ = 0;
    std::thread poller_;
    std::thread pump_;
};

}  // namespace korctl
