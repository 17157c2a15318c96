#include "engines/snmp/Engine.h"

#include <net-snmp/library/large_fd_set.h>
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <algorithm>
#include <cstring>

#include "engines/snmp/Oids.h"
#include "engines/snmp/SnmpZep.h"
#include "engines/snmp/Traps.h"
#include "module/engine/ZepWire.h"
#include "win32/debug.h"

namespace snmpzep {
namespace {

// Interfaces looked at for a 6-byte address, how many are asked per request (printers
// have one or two), and bindings of one alert-table walk.
const size_t kInterfaceLimit = 32;
const int kInterfaceBatch = 4;
const size_t kAlertBindingLimit = 1024;

void Say(const std::string& text) {
    OutputDebugStringA(("KorZep: " + text + "\n").c_str());
}

}  // namespace

Engine& Engine::Instance() {
    static Engine engine;
    return engine;
}

Engine::Engine() : targets_(LoadTargets()) {
    if (!targets_.error.empty()) {
        Say("targets refused: " + targets_.error);
    }
    for (const Target& target : targets_.printers) {
        agents_.push_back(std::make_unique<Agent>(target));
    }
}

Engine::~Engine() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (poller_.joinable()) {
        poller_.join();
    }
    if (trapReceiver_.joinable()) {
        trapReceiver_.join();
    }
    if (trapSession_ != nullptr) {
        snmp_sess_close(trapSession_);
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
    subscriptions_.erase(std::remove_if(subscriptions_.begin(), subscriptions_.end(),
                                        [&](const Subscription& s) { return s.app == id; }),
                         subscriptions_.end());
    return 0;
}

bool Engine::Registered(int16_t id) {
    return apps_.Holds(id);
}

Agent* Engine::Find(uint16_t handle) const {
    if (handle == 0 || handle > agents_.size()) {
        return nullptr;
    }
    return agents_[handle - 1].get();
}

std::vector<std::pair<uint16_t, Agent*>> Engine::Agents(uint32_t host) const {
    std::vector<std::pair<uint16_t, Agent*>> found;
    for (size_t i = 0; i < agents_.size(); ++i) {
        if (host == 0 || agents_[i]->target().hostNumber == host) {
            found.emplace_back(static_cast<uint16_t>(i + 1), agents_[i].get());
        }
    }
    return found;
}

std::vector<int32_t> Engine::Identify(const std::vector<Agent*>& agents,
                                      std::vector<Identity>& identities) {
    auto now = std::chrono::steady_clock::now();
    std::vector<int32_t> results(agents.size(), 0);
    identities.assign(agents.size(), Identity{});
    std::vector<size_t> asked;
    {
        std::lock_guard<std::mutex> hold(identitiesLock_);
        for (size_t i = 0; i < agents.size(); ++i) {
            auto known = identities_.find(agents[i]);
            auto age = std::chrono::milliseconds(agents[i]->target().identityCacheMs);
            if (known != identities_.end() && now - known->second.at < age) {
                identities[i] = known->second.identity;
            } else {
                asked.push_back(i);
            }
        }
    }
    std::vector<Exchange> exchanges;
    for (size_t i : asked) {
        Agent& agent = *agents[i];
        exchanges.push_back(Exchange::Get(agent, IdentityObjects(agent.target().device)));
        exchanges.push_back(
            Exchange::Walk(agent, oids::kIfPhysAddress, kInterfaceLimit, kInterfaceBatch));
    }
    RunAll(exchanges);
    std::lock_guard<std::mutex> hold(identitiesLock_);
    for (size_t k = 0; k < asked.size(); ++k) {
        size_t i = asked[k];
        const Exchange& scalars = exchanges[2 * k];
        const Exchange& interfaces = exchanges[2 * k + 1];
        results[i] = scalars.result();
        identities[i] =
            IdentityFrom(scalars.values(), interfaces.values(), agents[i]->target().device);
        if (results[i] == 0) {
            identities_[agents[i]] = Remembered{identities[i], now};
        }
    }
    return results;
}

void Engine::Forget(const Agent* agent) {
    std::lock_guard<std::mutex> hold(identitiesLock_);
    identities_.erase(agent);
}

PRTINFO Engine::Record(uint16_t handle, const Agent& agent, const Identity& identity) {
    PRTINFO record{};
    if (identity.lanAddress) {
        std::memcpy(record.LanAddress, identity.lanAddress->data(), sizeof record.LanAddress);
    }
    record.hPrinter = handle;
    record.PortFlags = PRTINFO_BIDI | PRTINFO_NPA;
    record.NetworkType = zepwire::kNetTcpIp;
    record.AdapterType = agent.target().adapterType;
    record.PortType = agent.target().portType;
    return record;
}

int32_t Engine::Capture(int16_t id, uint16_t handle, uint32_t selected, HWND window) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!apps_.Holds(id)) {
            return KORZEP_RC_UNKNOWN_APP;
        }
        // Started with the first subscription: a process that never subscribes has no
        // thread and no trap port of the engine's.
        if (!poller_.joinable()) {
            poller_ = std::thread([this] { Poll(); });
        }
        if (!targets_.trapListen.empty() && !trapTried_) {
            trapTried_ = true;
            if (OpenTrapListener()) {
                trapReceiver_ = std::thread([this] { ReceiveTraps(); });
            }
        }
        // The first poll is due at once: the rows the table holds now are news to the
        // subscriber.
        Subscription fresh{id, handle, window, selected, {}, std::chrono::steady_clock::now()};
        auto same =
            std::find_if(subscriptions_.begin(), subscriptions_.end(),
                         [&](const Subscription& s) { return s.app == id && s.handle == handle; });
        if (same != subscriptions_.end()) {
            *same = fresh;
        } else {
            subscriptions_.push_back(fresh);
        }
    }
    wake_.notify_all();
    return 0;
}

int32_t Engine::Release(int16_t id, uint16_t handle) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!apps_.Holds(id)) {
        return KORZEP_RC_UNKNOWN_APP;
    }
    size_t before = subscriptions_.size();
    subscriptions_.erase(
        std::remove_if(subscriptions_.begin(), subscriptions_.end(),
                       [&](const Subscription& s) { return s.app == id && s.handle == handle; }),
        subscriptions_.end());
    return subscriptions_.size() == before ? KORZEP_RC_NOT_SUBSCRIBED : 0;
}

void Engine::Deliver(uint16_t handle, const std::vector<AlertRow>& rows) {
    for (auto s = subscriptions_.begin(); s != subscriptions_.end();) {
        bool gone = false;
        if (s->handle == handle) {
            for (const AlertRow& row : rows) {
                if (!s->seen.insert(row.index).second) {
                    continue;
                }
                uint32_t word = AlertWord(row);
                if ((word & s->selected) != 0 &&
                    !PostMessageA(s->window, SNMPZEP_WM_ALERT, handle, static_cast<LPARAM>(word))) {
                    gone = true;
                    break;
                }
            }
        }
        s = gone ? subscriptions_.erase(s) : s + 1;
    }
}

// Each subscribed printer's alert table is walked once per its interval, all due
// printers at once, outside the lock.
void Engine::Poll() {
    std::unique_lock<std::mutex> hold(lock_);
    while (!stopping_) {
        auto now = std::chrono::steady_clock::now();
        std::vector<uint16_t> due;
        for (Subscription& s : subscriptions_) {
            if (s.due <= now) {
                s.due = now + std::chrono::milliseconds(Find(s.handle)->target().pollMs);
                due.push_back(s.handle);
            }
        }
        std::sort(due.begin(), due.end());
        due.erase(std::unique(due.begin(), due.end()), due.end());
        if (!due.empty()) {
            hold.unlock();
            std::vector<Exchange> walks;
            for (uint16_t handle : due) {
                walks.push_back(
                    Exchange::Walk(*Find(handle), oids::kPrtAlertEntry, kAlertBindingLimit));
            }
            RunAll(walks);
            hold.lock();
            for (size_t i = 0; i < due.size(); ++i) {
                if (walks[i].result() == 0) {
                    Deliver(due[i],
                            AlertRowsFrom(walks[i].values(), Find(due[i])->target().device));
                }
            }
            continue;
        }
        auto next = now + std::chrono::hours(1);
        for (const Subscription& s : subscriptions_) {
            next = std::min(next, s.due);
        }
        wake_.wait_until(hold, next);
    }
}

bool Engine::OpenTrapListener() {
    netsnmp_transport* transport =
        netsnmp_transport_open_server("korzep", targets_.trapListen.c_str());
    if (transport == nullptr) {
        Say("the trap port " + targets_.trapListen + " cannot be opened; alerts come by polling");
        return false;
    }
    netsnmp_session session;
    snmp_sess_init(&session);
    session.callback = OnTrap;
    session.callback_magic = this;
    session.isAuthoritative = SNMP_SESS_UNKNOWNAUTH;
    trapSession_ = snmp_sess_add(&session, transport, nullptr, nullptr);
    if (trapSession_ == nullptr) {
        Say("the trap port " + targets_.trapListen + " cannot be opened; alerts come by polling");
        return false;
    }
    return true;
}

void Engine::ReceiveTraps() {
    netsnmp_large_fd_set fds;
    netsnmp_large_fd_set_init(&fds, FD_SETSIZE);
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (stopping_) {
                break;
            }
        }
        int highest = 0;
        int block = 0;
        struct timeval wait = {0, 200000};  // how soon the engine's end is noticed
        NETSNMP_LARGE_FD_ZERO(&fds);
        snmp_sess_select_info2(trapSession_, &highest, &fds, &wait, &block);
        wait = {0, 200000};
        if (netsnmp_large_fd_set_select(highest, &fds, nullptr, nullptr, &wait) > 0) {
            snmp_sess_read2(trapSession_, &fds);
        }
    }
    netsnmp_large_fd_set_cleanup(&fds);
}

// A printerV2Alert notification (v2c trap or inform) is the alert of every target whose
// community it carries; its prtAlertCode and prtAlertGroup bindings make the row.
int Engine::OnTrap(int operation, netsnmp_session*, int, netsnmp_pdu* pdu, void* magic) {
    if (operation != NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE || pdu == nullptr) {
        return 1;
    }
    std::optional<PrinterAlertNotice> notice = PrinterAlertOf(*pdu);
    if (!notice) {
        return 1;
    }
    Engine* engine = static_cast<Engine*>(magic);
    std::lock_guard<std::mutex> hold(engine->lock_);
    for (size_t i = 0; i < engine->agents_.size(); ++i) {
        const Target& target = engine->agents_[i]->target();
        if (target.version != Version::V3 && target.community == notice->community) {
            engine->Deliver(static_cast<uint16_t>(i + 1),
                            AlertRowsFrom(notice->values, target.device));
        }
    }
    return 1;
}

}  // namespace snmpzep
