// The engine's state over its targets: registrations, one Agent per target, and the
// alert subscriptions with the thread that polls the agents' alert tables and the one
// that receives traps.
//
// Threads: every entry point may be called from any thread at once. The targets are read
// once, at the first call, and not changed after; each agent's sessions are used by one
// thread at a time (Agent::lock); registrations have the ids' own lock, subscriptions
// another, which unregistering holds too and which is never held while an agent is asked.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "engines/kit/AppIds.h"
#include "engines/snmp/Agent.h"
#include "engines/snmp/Mapping.h"
#include "engines/snmp/Targets.h"
#include "module/engine/KorZep.h"

struct snmp_pdu;
struct snmp_session;

namespace snmpzep {

class Engine {
public:
    static Engine& Instance();
    ~Engine();

    int32_t RegisterApp();
    int32_t UnregisterApp(int16_t id);
    bool Registered(int16_t id);

    // Empty when the targets file was accepted.
    const std::string& Error() const { return targets_.error; }
    // The agent of a printer handle (its position in the targets from 1), or null.
    Agent* Find(uint16_t handle) const;
    // The agents of host (0: all), with their handles.
    std::vector<std::pair<uint16_t, Agent*>> Agents(uint32_t host) const;

    // What each agent says of itself: from what it said within its identity-cache time,
    // else asked now, all agents at once. results[i] is 0 or the code of agents[i]'s GET.
    std::vector<int32_t> Identify(const std::vector<Agent*>& agents,
                                  std::vector<Identity>& identities);
    // The next Identify asks the agent (after a write that changed its identity).
    void Forget(const Agent* agent);
    // The record of a printer; the LAN address stays zero when the agent gave none.
    static PRTINFO Record(uint16_t handle, const Agent& agent, const Identity& identity);

    int32_t Capture(int16_t id, uint16_t handle, uint32_t selected, HWND window);
    int32_t Release(int16_t id, uint16_t handle);

private:
    Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    struct Subscription {
        int16_t app;
        uint16_t handle;
        HWND window;
        uint32_t selected;
        std::set<uint32_t> seen;  // prtAlertIndex values already posted or passed over
        std::chrono::steady_clock::time_point due;
    };

    void Poll();
    void ReceiveTraps();
    bool OpenTrapListener();
    static int OnTrap(int operation, snmp_session* session, int id, snmp_pdu* pdu, void* magic);
    // Posts the rows of handle's printer that a subscription has not seen. Call with
    // lock_ held.
    void Deliver(uint16_t handle, const std::vector<AlertRow>& rows);

    Targets targets_;
    std::vector<std::unique_ptr<Agent>> agents_;

    struct Remembered {
        Identity identity;
        std::chrono::steady_clock::time_point at;
    };
    std::mutex identitiesLock_;
    std::map<const Agent*, Remembered> identities_;

    std::mutex lock_;
    std::condition_variable wake_;
    zepkit::AppIds apps_;
    std::vector<Subscription> subscriptions_;
    bool stopping_ = false;
    std::thread poller_;
    bool trapTried_ = false;  // the listener is opened once, at the first subscription
    void* trapSession_ = nullptr;
    std::thread trapReceiver_;
};

}  // namespace snmpzep
