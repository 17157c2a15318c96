#include "engines/snmp/Agent.h"

#include <net-snmp/library/large_fd_set.h>
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>

#include "engines/snmp/SnmpZep.h"
#include "module/engine/KorZep.h"

namespace snmpzep {
namespace {

// The most bindings one answer of a walk is read for.
const size_t kMostPerAnswer = 64;
// Requests one run keeps in flight to one agent address at a time.
const int kMostInFlightPerAgent = 8;

// net-snmp reads no configuration file, loads no MIB and keeps no state on disk for
// this engine: the targets file is the whole configuration, and every object is asked
// by number.
void InitLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Without a handler of its own net-snmp writes its complaints to stderr.
        snmp_disable_log();
        netsnmp_register_loghandler(NETSNMP_LOGHANDLER_NONE, LOG_EMERG);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
        netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIBDIRS, "");
        init_snmp("korzep");
    });
}

long VersionCode(Version version) {
    switch (version) {
        case Version::V1:
            return SNMP_VERSION_1;
        case Version::V2c:
            return SNMP_VERSION_2c;
        default:
            return SNMP_VERSION_3;
    }
}

// A USM key from a passphrase, as RFC 3414 derives it (SHA-1).
bool DeriveKey(const std::string& passphrase, u_char* key, size_t* length) {
    *length = USM_AUTH_KU_LEN;
    return generate_Ku(usmHMACSHA1AuthProtocol, OID_LENGTH(usmHMACSHA1AuthProtocol),
                       reinterpret_cast<const u_char*>(passphrase.data()), passphrase.size(), key,
                       length) == SNMPERR_SUCCESS;
}

void SetV3(const Target& target, netsnmp_session& session) {
    session.securityName = const_cast<char*>(target.user.c_str());
    session.securityNameLen = target.user.size();
    session.securityLevel = SNMP_SEC_LEVEL_NOAUTH;
    if (!target.context.empty()) {
        session.contextName = const_cast<char*>(target.context.c_str());
        session.contextNameLen = target.context.size();
    }
    if (!target.authPassphrase.empty()) {
        session.securityLevel = SNMP_SEC_LEVEL_AUTHNOPRIV;
        session.securityAuthProto = usmHMACSHA1AuthProtocol;
        session.securityAuthProtoLen = OID_LENGTH(usmHMACSHA1AuthProtocol);
        DeriveKey(target.authPassphrase, session.securityAuthKey, &session.securityAuthKeyLen);
    }
    if (!target.privPassphrase.empty()) {
        session.securityLevel = SNMP_SEC_LEVEL_AUTHPRIV;
        session.securityPrivProto = usmAESPrivProtocol;
        session.securityPrivProtoLen = OID_LENGTH(usmAESPrivProtocol);
        DeriveKey(target.privPassphrase, session.securityPrivKey, &session.securityPrivKeyLen);
    }
}

// The exchanges the running RunAll of this thread waits for, by the token each request
// carries. net-snmp can hand a callback an answer for a request of an earlier run (an
// answer that came after its time-out); such a token is no longer here and the answer
// is dropped.
thread_local std::map<uintptr_t, Exchange*>* t_waiting = nullptr;
uintptr_t NextToken() {
    static std::atomic<uintptr_t> last{0};
    return ++last;
}

int Callback(int operation, netsnmp_session*, int, netsnmp_pdu* pdu, void* magic) {
    if (t_waiting == nullptr) {
        return 1;
    }
    auto waiting = t_waiting->find(reinterpret_cast<uintptr_t>(magic));
    if (waiting != t_waiting->end()) {
        Exchange* exchange = waiting->second;
        t_waiting->erase(waiting);
        exchange->Answer(operation, pdu);
    }
    return 1;
}

netsnmp_pdu* MakePdu(int command, const std::vector<Oid>& objects) {
    netsnmp_pdu* pdu = snmp_pdu_create(command);
    for (const Oid& object : objects) {
        std::vector<oid> ids(object.begin(), object.end());
        snmp_add_null_var(pdu, ids.data(), ids.size());
    }
    return pdu;
}

}  // namespace

Agent::Agent(const Target& target) : target_(target) {}

Agent::~Agent() {
    if (read_ != nullptr) {
        snmp_sess_close(read_);
    }
    if (write_ != nullptr && write_ != read_) {
        snmp_sess_close(write_);
    }
}

void* Agent::Open(const std::string& community) {
    InitLibrary();
    netsnmp_session session;
    snmp_sess_init(&session);
    std::string peer = (target_.ipv6 ? "udp6:[" + target_.host + "]" : "udp:" + target_.host) +
                       ":" + std::to_string(target_.port);
    session.peername = const_cast<char*>(peer.c_str());
    session.version = VersionCode(target_.version);
    session.timeout = static_cast<long>(target_.timeoutMs) * 1000;
    session.retries = static_cast<int>(target_.retries);
    if (target_.version == Version::V3) {
        SetV3(target_, session);
    } else {
        session.community = reinterpret_cast<u_char*>(const_cast<char*>(community.c_str()));
        session.community_len = community.size();
    }
    session.callback = Callback;
    return snmp_sess_open(&session);
}

void* Agent::Session(bool write) {
    if (target_.version == Version::V3) {
        write = false;
    }
    void*& session = write ? write_ : read_;
    if (session == nullptr) {
        session = Open(write ? target_.writeCommunity : target_.community);
    }
    return session;
}

Exchange Exchange::Get(Agent& agent, std::vector<Oid> objects) {
    Exchange exchange(agent, Kind::Get);
    exchange.original_ = objects;
    exchange.objects_ = std::move(objects);
    return exchange;
}

Exchange Exchange::Walk(Agent& agent, Oid prefix, size_t limit, int batch) {
    Exchange exchange(agent, Kind::Walk);
    exchange.batch_ = batch;
    exchange.cursor_ = prefix;
    exchange.objects_ = {std::move(prefix)};
    exchange.limit_ = limit;
    return exchange;
}

Exchange Exchange::Set(Agent& agent, Oid object, std::string bytes) {
    Exchange exchange(agent, Kind::Set);
    exchange.objects_ = {std::move(object)};
    exchange.bytes_ = std::move(bytes);
    return exchange;
}

void Exchange::Finish(int32_t result) {
    result_ = result;
    done_ = true;
    resend_ = false;
}

bool Exchange::Send() {
    resend_ = false;
    bool write = kind_ == Kind::Set;
    if (write && agent_->target().version != Version::V3 &&
        agent_->target().writeCommunity.empty()) {
        Finish(SNMPZEP_RC_READ_ONLY);
        return false;
    }
    session_ = agent_->Session(write);
    if (session_ == nullptr) {
        // A v3 agent that did not answer its discovery is as off line as one that does
        // not answer a request.
        Finish(agent_->target().version == Version::V3 ? KORZEP_RC_OFF_LINE
                                                       : SNMPZEP_RC_SEND_FAILED);
        return false;
    }
    netsnmp_pdu* pdu = nullptr;
    switch (kind_) {
        case Kind::Get:
            pdu = MakePdu(SNMP_MSG_GET, objects_);
            break;
        case Kind::Walk:
            if (agent_->target().version == Version::V1) {
                pdu = MakePdu(SNMP_MSG_GETNEXT, {cursor_});
            } else {
                pdu = MakePdu(SNMP_MSG_GETBULK, {cursor_});
                pdu->non_repeaters = 0;
                pdu->max_repetitions = batch_;
            }
            break;
        case Kind::Set: {
            pdu = snmp_pdu_create(SNMP_MSG_SET);
            std::vector<oid> ids(objects_[0].begin(), objects_[0].end());
            snmp_pdu_add_variable(pdu, ids.data(), ids.size(), ASN_OCTET_STR, bytes_.data(),
                                  bytes_.size());
            break;
        }
    }
    uintptr_t token = NextToken();
    if (snmp_sess_async_send(session_, pdu, Callback, reinterpret_cast<void*>(token)) == 0) {
        snmp_free_pdu(pdu);
        Finish(SNMPZEP_RC_SEND_FAILED);
        return false;
    }
    if (t_waiting != nullptr) {
        (*t_waiting)[token] = this;
    }
    return true;
}

void Exchange::Answer(int operation, const netsnmp_pdu* pdu) {
    switch (operation) {
        case NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE:
            break;
        case NETSNMP_CALLBACK_OP_SEND_FAILED:
            Finish(SNMPZEP_RC_SEND_FAILED);
            return;
        case NETSNMP_CALLBACK_OP_SEC_ERROR:
            Finish(SNMPZEP_RC_CREDENTIALS_REFUSED);
            return;
        default:
            Finish(KORZEP_RC_OFF_LINE);
            return;
    }
    // A v3 agent answers a request it does not accept (unknown user, wrong digest, a
    // security level it does not offer) with a report, not a response.
    if (pdu == nullptr || pdu->command != SNMP_MSG_RESPONSE) {
        Finish(SNMPZEP_RC_CREDENTIALS_REFUSED);
        return;
    }
    switch (kind_) {
        case Kind::Get:
            AnswerGet(pdu);
            break;
        case Kind::Walk:
            AnswerWalk(pdu);
            break;
        case Kind::Set:
            Finish(pdu->errstat == SNMP_ERR_NOERROR
                       ? 0
                       : SNMPZEP_RC_AGENT_ERROR - static_cast<int32_t>(pdu->errstat));
            break;
    }
}

// A version 1 agent refuses a whole GET for one object it does not have (noSuchName,
// with its position): that object is dropped and the rest asked again.
void Exchange::AnswerGet(const netsnmp_pdu* pdu) {
    if (pdu->errstat == SNMP_ERR_NOSUCHNAME && pdu->errindex >= 1 &&
        static_cast<size_t>(pdu->errindex) <= objects_.size()) {
        objects_.erase(objects_.begin() + (pdu->errindex - 1));
        if (objects_.empty()) {
            values_.clear();
            for (const Oid& object : original_) {
                values_.push_back(Value{object, Value::Kind::Missing, 0, {}, {}});
            }
            Finish(0);
            return;
        }
        resend_ = true;
        return;
    }
    if (pdu->errstat != SNMP_ERR_NOERROR) {
        Finish(SNMPZEP_RC_AGENT_ERROR - static_cast<int32_t>(pdu->errstat));
        return;
    }
    std::vector<Value> answered = DecodeVarbinds(pdu->variables, objects_.size());
    values_.clear();
    for (const Oid& object : original_) {
        Value value{object, Value::Kind::Missing, 0, {}, {}};
        for (const Value& got : answered) {
            if (got.name == object) {
                value = got;
                break;
            }
        }
        values_.push_back(std::move(value));
    }
    Finish(0);
}

// The walk ends at the first binding outside the prefix, at the end of the agent's
// view, at an error, at the limit, or where an agent does not move forward (a hostile
// or broken agent would otherwise keep it going).
void Exchange::AnswerWalk(const netsnmp_pdu* pdu) {
    const Oid& prefix = objects_[0];
    if (pdu->errstat != SNMP_ERR_NOERROR) {
        Finish(0);
        return;
    }
    std::vector<Value> answered = DecodeVarbinds(pdu->variables, kMostPerAnswer);
    if (answered.empty()) {
        Finish(0);
        return;
    }
    for (Value& value : answered) {
        if (value.kind == Value::Kind::Missing || !Under(value.name, prefix) ||
            !(cursor_ < value.name) || values_.size() >= limit_) {
            Finish(0);
            return;
        }
        cursor_ = value.name;
        values_.push_back(std::move(value));
    }
    if (values_.size() >= limit_) {
        Finish(0);
        return;
    }
    resend_ = true;
}

void RunAll(std::vector<Exchange>& exchanges) {
    std::vector<Agent*> agents;
    for (Exchange& exchange : exchanges) {
        agents.push_back(&exchange.agent());
    }
    std::sort(agents.begin(), agents.end());
    agents.erase(std::unique(agents.begin(), agents.end()), agents.end());
    std::vector<std::unique_lock<std::mutex>> held;
    for (Agent* agent : agents) {
        held.emplace_back(agent->lock());
    }

    std::map<uintptr_t, Exchange*> waiting;
    t_waiting = &waiting;
    // Requests in flight per agent address: targets that share one agent (a print server,
    // a proxy) are asked a few at a time, so that a burst does not outlast its own
    // time-outs and come back as retries.
    std::map<std::string, int> inFlight;
    std::vector<char> state(exchanges.size(), 0);  // 0 waiting to start, 1 in flight, 2 over
    auto address = [](const Exchange& exchange) {
        const Target& target = exchange.agent().target();
        return target.host + "/" + std::to_string(target.port);
    };
    auto startSome = [&] {
        for (size_t i = 0; i < exchanges.size(); ++i) {
            if (state[i] == 1 && exchanges[i].Done()) {
                state[i] = 2;
                --inFlight[address(exchanges[i])];
            }
        }
        for (size_t i = 0; i < exchanges.size(); ++i) {
            int& busy = inFlight[address(exchanges[i])];
            if (state[i] == 0 && busy < kMostInFlightPerAgent) {
                exchanges[i].Send();
                state[i] = exchanges[i].Done() ? 2 : 1;
                busy += state[i] == 1 ? 1 : 0;
            }
        }
    };
    startSome();
    netsnmp_large_fd_set fds;
    netsnmp_large_fd_set_init(&fds, FD_SETSIZE);
    for (;;) {
        std::vector<void*> sessions;
        for (size_t i = 0; i < exchanges.size(); ++i) {
            if (state[i] == 1) {
                sessions.push_back(exchanges[i].SessionHandle());
            }
        }
        if (sessions.empty()) {
            break;
        }
        std::sort(sessions.begin(), sessions.end());
        sessions.erase(std::unique(sessions.begin(), sessions.end()), sessions.end());
        int highest = 0;
        int block = 0;
        struct timeval wait = {1, 0};
        NETSNMP_LARGE_FD_ZERO(&fds);
        for (void* session : sessions) {
            snmp_sess_select_info2(session, &highest, &fds, &wait, &block);
        }
        int ready = netsnmp_large_fd_set_select(highest, &fds, nullptr, nullptr, &wait);
        for (void* session : sessions) {
            if (ready > 0) {
                snmp_sess_read2(session, &fds);
            }
            snmp_sess_timeout(session);
        }
        for (Exchange& exchange : exchanges) {
            if (!exchange.Done() && exchange.Resend()) {
                exchange.Send();
            }
        }
        startSome();
    }
    netsnmp_large_fd_set_cleanup(&fds);
    t_waiting = nullptr;
}

int32_t RunOne(Exchange& exchange) {
    std::vector<Exchange> one{std::move(exchange)};
    RunAll(one);
    exchange = std::move(one[0]);
    return exchange.result();
}

}  // namespace snmpzep
