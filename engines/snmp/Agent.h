// The engine's conversations with agents over net-snmp. An Agent holds one target's
// sessions (net-snmp's single-session API, one thread at a time per session); an
// Exchange is one request to one agent, a GET, a walk of a subtree or a SET. RunAll
// sends every exchange it is given at once and waits for all of them in one loop, so
// that many agents are asked in the time of the slowest; each agent's time-out and
// retries are its own.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engines/snmp/Targets.h"
#include "engines/snmp/Values.h"

struct snmp_pdu;

namespace snmpzep {

class Agent {
public:
    explicit Agent(const Target& target);
    ~Agent();
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    const Target& target() const { return target_; }
    // Held by RunAll while it uses the sessions.
    std::mutex& lock() { return lock_; }
    // The session for reads, or for writes (the write community on v1 and v2c; the same
    // session on v3); opened at first use. Null when it cannot be opened (a v3 agent that
    // does not answer its engine-id discovery, a host that does not resolve). Call with
    // lock() held.
    void* Session(bool write);

private:
    void* Open(const std::string& community);

    Target target_;
    std::mutex lock_;
    void* read_ = nullptr;
    void* write_ = nullptr;
};

class Exchange {
public:
    enum class Kind { Get, Walk, Set };

    static Exchange Get(Agent& agent, std::vector<Oid> objects);
    // Every binding under prefix, at most limit of them, in the agent's order; on v2c and
    // v3 up to batch of them per GETBULK (an agent does the work of a whole batch for
    // each request, so a short table is walked with a small one).
    static Exchange Walk(Agent& agent, Oid prefix, size_t limit, int batch = 16);
    // One OCTET STRING value.
    static Exchange Set(Agent& agent, Oid object, std::string bytes);

    Agent& agent() const { return *agent_; }
    // 0, KORZEP_RC_OFF_LINE (no answer), SNMPZEP_RC_SEND_FAILED, SNMPZEP_RC_READ_ONLY,
    // SNMPZEP_RC_CREDENTIALS_REFUSED,
    // or SNMPZEP_RC_AGENT_ERROR - error-status.
    int32_t result() const { return result_; }
    // A GET's bindings, in the order asked (Missing where the agent has none); a walk's.
    const std::vector<Value>& values() const { return values_; }

    // For RunAll.
    bool Send();
    void Answer(int operation, const snmp_pdu* pdu);
    bool Done() const { return done_; }
    bool Resend() const { return resend_; }
    void* SessionHandle() const { return session_; }

private:
    Exchange(Agent& agent, Kind kind) : agent_(&agent), kind_(kind) {}
    void Finish(int32_t result);
    void AnswerGet(const snmp_pdu* pdu);
    void AnswerWalk(const snmp_pdu* pdu);

    Agent* agent_;
    Kind kind_;
    std::vector<Oid> objects_;  // Get: still to ask; Walk: the prefix; Set: the object
    std::vector<Oid> original_;
    std::string bytes_;
    size_t limit_ = 0;
    int batch_ = 16;
    Oid cursor_;
    void* session_ = nullptr;
    std::vector<Value> values_;
    int32_t result_ = 0;
    bool done_ = false;
    bool resend_ = false;
};

// Runs the exchanges at once and returns when each has its result. Locks each agent
// involved, in ascending address order, for the whole run.
void RunAll(std::vector<Exchange>& exchanges);
// One exchange, the same way.
int32_t RunOne(Exchange& exchange);

}  // namespace snmpzep
