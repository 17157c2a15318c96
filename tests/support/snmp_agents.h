// Real SNMP agents for the SNMP engine's tests and benchmark, started on 127.0.0.1 only
// and stopped when their object goes: snmpsim serving recordings from tests/data/snmp,
// and net-snmp's snmpd with a configuration of its own. Each says whether its programs are
// installed and, when it did not start, why.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/support/file_text.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"

extern char** environ;

namespace snmptest {

// A UDP socket of the test's own, on a port of 127.0.0.1 the kernel chose, that never
// answers: an address where no agent is, held while the object lives so that no agent of
// a test running alongside can come to be there.
class SilentUdpPort {
public:
    SilentUdpPort() {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~SilentUdpPort() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    SilentUdpPort(const SilentUdpPort&) = delete;
    SilentUdpPort& operator=(const SilentUdpPort&) = delete;

    uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// Whether a UDP port of the loopback address is held by someone now.
inline bool UdpPortTaken(uint16_t port, bool ipv6 = false) {
    int s = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
    if (s < 0) {
        return false;
    }
    int bound = -1;
    if (ipv6) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        address.sin6_port = htons(port);
        bound = bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        bound = bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    const bool taken = bound != 0 && errno == EADDRINUSE;
    close(s);
    return taken;
}

// Runs startOn(port) on ports picked at random until it succeeds or fails while its port
// is free (another cause, which a new port would not cure); *port is the last one tried.
// A program that binds a port it is told cannot be asked to take one the kernel chooses,
// and a port found free and handed on could be taken before the program binds it: so the
// program tries, and a port someone holds is given up for another. The ports are below
// the kernel's ephemeral range (32768 and up), where client sockets land, so that only
// another test's server can hold one, and a few tries are plenty.
template <class StartOn>
bool StartOnAFreeUdpPort(StartOn startOn, uint16_t* port, bool ipv6 = false) {
    std::mt19937 random(std::random_device{}());  // each caller its own: agents start in threads
    std::uniform_int_distribution<int> belowEphemeral(20000, 32767);
    for (int tries = 0; tries < 8; ++tries) {
        *port = static_cast<uint16_t>(belowEphemeral(random));
        // A port held already is not tried: a server there could answer for the program.
        if (UdpPortTaken(*port, ipv6)) {
            continue;
        }
        if (startOn(*port)) {
            return true;
        }
        if (!UdpPortTaken(*port, ipv6)) {
            return false;
        }
    }
    return false;
}

inline bool OnPath(const std::string& program) {
    std::string command = "command -v " + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

inline std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// net-snmp's snmpget, as an operator runs it, for the value of one object: the text
// after "STRING: " or the whole line; empty when it failed. It waits seconds for the
// answer: long enough by default for an agent starved on a loaded machine, so that a check
// of a value never fails for time; a probe of an agent that may not listen yet asks briefly
// and again.
inline std::string SnmpGet(uint16_t port, const std::string& community, const std::string& object,
                           bool ipv6 = false, int seconds = 10) {
    std::string agent = (ipv6 ? "udp6:[::1]:" : "127.0.0.1:") + std::to_string(port);
    std::string command = "snmpget -v2c -c " + Quote(community) + " -r0 -t" +
                          std::to_string(seconds) + " -Ovq -m '' " + agent + " " + object +
                          " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return "";
    }
    std::string out;
    char chunk[256];
    while (fgets(chunk, sizeof chunk, pipe) != nullptr) {
        out += chunk;
    }
    if (pclose(pipe) != 0) {
        return "";
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '"')) {
        out.pop_back();
    }
    if (!out.empty() && out.front() == '"') {
        out.erase(0, 1);
    }
    return out;
}

// A program run in the background until the object goes, its output in a log file.
class Process {
public:
    Process() = default;
    ~Process() { Stop(); }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool Start(const std::vector<std::string>& argv, const std::string& log) {
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        int failed = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) {
            pid_ = -1;
        }
        return pid_ > 0;
    }
    // Reaps a program that has ended, so that its id, free for reuse, is never signalled.
    bool Running() {
        if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) != 0) {
            pid_ = -1;
        }
        return pid_ > 0;
    }
    // A second to end cleanly, then it is killed.
    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            if (!WaitUntil([this] { return !Running(); }, std::chrono::seconds(1))) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
                pid_ = -1;
            }
        }
    }

private:
    pid_t pid_ = -1;
};

// Waits until the agent on port answers sysDescr for community; false once it has ended.
inline bool WaitForAgent(Process& process, uint16_t port, const std::string& community,
                         bool ipv6 = false) {
    return WaitUntil([&] {
               return !process.Running() ||
                      !SnmpGet(port, community, "1.3.6.1.2.1.1.1.0", ipv6, 1).empty();
           }) &&
           process.Running();
}

// What an agent's start came to. A test skips only when the programs are not installed;
// when they are, an agent that did not start fails it, with the agent's output.
class Agent {
public:
    bool installed() const { return installed_; }
    bool started() const { return started_; }
    const std::string& why() const { return why_; }
    uint16_t port() const { return port_; }

protected:
    // Starts argvFor(port) on a free port, answering community, logging to log.
    template <class ArgvFor>
    void Start(const std::string& name, ArgvFor argvFor, const std::string& community,
               const std::string& log, bool ipv6 = false) {
        installed_ = true;
        started_ = StartOnAFreeUdpPort(
            [&](uint16_t port) {
                if (process_.Start(argvFor(port), log) &&
                    WaitForAgent(process_, port, community, ipv6)) {
                    return true;
                }
                process_.Stop();
                return false;
            },
            &port_, ipv6);
        if (!started_) {
            why_ = name + " did not start on port " + std::to_string(port_) + "; it said:\n" +
                   Slurp(log);
        }
    }
    void NotInstalled(const std::string& why) { why_ = why; }

    TempFolder folder_;

private:
    Process process_;
    uint16_t port_ = 0;
    bool installed_ = false;
    bool started_ = false;
    std::string why_;
};

// snmpsim serving the given recordings of tests/data/snmp, each under its own name as
// community (v1, v2c) and as context (v3, user "tester", SHA "authpass123", AES
// "privpass123"). copies lists extra communities served from a recording:
// {community, recording}. snmpsim does not run as root: as root it is started as
// nobody/nogroup, with its data and cache in folders that user can read. With ipv6 it
// listens on [::1] instead of 127.0.0.1.
class SnmpSim : public Agent {
public:
    explicit SnmpSim(const std::vector<std::string>& recordings,
                     const std::vector<std::pair<std::string, std::string>>& copies = {},
                     bool ipv6 = false) {
        if (!OnPath("snmpsimd") || !OnPath("snmpget")) {
            NotInstalled("snmpsim or net-snmp's snmpget is not installed (Debian: snmpsim, snmp)");
            return;
        }
        namespace fs = std::filesystem;
        fs::path data = folder_.path() / "data";
        fs::path cache = folder_.path() / "cache";
        fs::create_directories(data);
        fs::create_directories(cache);
        for (const std::string& name : recordings) {
            fs::copy_file(fs::path(KORDLLS_SNMP_DATA) / (name + ".snmprec"),
                          data / (name + ".snmprec"));
        }
        for (const auto& [community, recording] : copies) {
            fs::copy_file(fs::path(KORDLLS_SNMP_DATA) / (recording + ".snmprec"),
                          data / (community + ".snmprec"));
        }
        std::vector<std::string> argv{"snmpsimd",
                                      "--data-dir=" + data.string(),
                                      "--cache-dir=" + cache.string(),
                                      "--logging-method=null",
                                      "--v3-user=tester",
                                      "--v3-auth-key=authpass123",
                                      "--v3-auth-proto=SHA",
                                      "--v3-priv-key=privpass123",
                                      "--v3-priv-proto=AES"};
        if (geteuid() == 0) {
            passwd* nobody = getpwnam("nobody");
            group* nogroup = getgrnam("nogroup");
            if (nobody == nullptr || nogroup == nullptr) {
                NotInstalled("snmpsim does not run as root and there is no nobody/nogroup");
                return;
            }
            chmod(folder_.str().c_str(), 0755);
            for (const fs::path& p : fs::recursive_directory_iterator(folder_.path())) {
                lchown(p.c_str(), nobody->pw_uid, nogroup->gr_gid);
            }
            lchown(data.c_str(), nobody->pw_uid, nogroup->gr_gid);
            lchown(cache.c_str(), nobody->pw_uid, nogroup->gr_gid);
            argv.push_back("--process-user=nobody");
            argv.push_back("--process-group=nogroup");
        }
        auto argvFor = [&](uint16_t port) {
            std::vector<std::string> all = argv;
            all.push_back(std::string(ipv6 ? "--agent-udpv6-endpoint=[::1]:"
                                           : "--agent-udpv4-endpoint=127.0.0.1:") +
                          std::to_string(port));
            return all;
        };
        std::string first = recordings.empty() ? copies.front().first : recordings.front();
        Start("snmpsim", argvFor, first, folder_.str() + "/snmpsim.log", ipv6);
    }
};

// net-snmp's snmpd on a free port of 127.0.0.1, with a configuration of its own: "public"
// reads, "private" reads and writes, both for 127.0.0.1 only. sysName is left out of the
// configuration so that it can be SET.
class Snmpd : public Agent {
public:
    Snmpd() {
        const char* program = "/usr/sbin/snmpd";
        if (access(program, X_OK) != 0 || !OnPath("snmpget")) {
            NotInstalled("net-snmp's snmpd or snmpget is not installed (Debian: snmpd, snmp)");
            return;
        }
        setenv("SNMP_PERSISTENT_DIR", folder_.str().c_str(), 1);
        const std::string config = folder_.str() + "/snmpd.conf";
        auto argvFor = [&](uint16_t port) {
            std::ofstream(config) << "agentaddress udp:127.0.0.1:" << port << "\n"
                                  << "rocommunity public 127.0.0.1\n"
                                  << "rwcommunity private 127.0.0.1\n"
                                  << "sysLocation test bench\n";
            return std::vector<std::string>{program, "-f",  "-C", "-c",
                                            config,  "-Le", "-p", folder_.str() + "/snmpd.pid"};
        };
        Start("snmpd", argvFor, "public", folder_.str() + "/snmpd.log");
    }
};

// Writes a targets file of mode 0600 and points $KORZEP_SNMP_TARGETS at it.
inline std::string WriteTargets(const TempFolder& folder, const std::string& text) {
    std::string path = folder.str() + "/targets";
    std::ofstream(path) << text;
    chmod(path.c_str(), 0600);
    setenv("KORZEP_SNMP_TARGETS", path.c_str(), 1);
    return path;
}

}  // namespace snmptest
