// Real SNMP agents for the SNMP engine's tests and benchmark, started on 127.0.0.1 only
// and stopped when their object goes: snmpsim serving recordings from tests/data/snmp,
// and net-snmp's snmpd with a configuration of its own. Each reports why it could not
// start, for GTEST_SKIP.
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

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_folder.h"

extern char** environ;

namespace snmptest {

// A UDP port of 127.0.0.1 that nothing holds now.
inline uint16_t FreeUdpPort() {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    if (s >= 0) {
        close(s);
    }
    return port;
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
// after "STRING: " or the whole line; empty when it failed.
inline std::string SnmpGet(uint16_t port, const std::string& community, const std::string& object,
                           bool ipv6 = false) {
    std::string agent = (ipv6 ? "udp6:[::1]:" : "127.0.0.1:") + std::to_string(port);
    std::string command = "snmpget -v2c -c " + Quote(community) + " -r0 -t1 -Ovq -m '' " + agent +
                          " " + object + " 2>/dev/null";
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

// A program run in the background until the object goes.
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
    bool Running() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            for (int i = 0; i < 50 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
};

// Waits, bounded, until the agent on port answers sysDescr for community.
inline bool WaitForAgent(Process& process, uint16_t port, const std::string& community,
                         bool ipv6 = false) {
    for (int i = 0; i < 100; ++i) {
        if (!process.Running()) {
            return false;
        }
        if (!SnmpGet(port, community, "1.3.6.1.2.1.1.1.0", ipv6).empty()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// snmpsim serving the given recordings of tests/data/snmp, each under its own name as
// community (v1, v2c) and as context (v3, user "tester", SHA "authpass123", AES
// "privpass123"). copies lists extra communities served from a recording:
// {community, recording}. snmpsim does not run as root: as root it is started as
// nobody/nogroup, with its data and cache in folders that user can read. With ipv6 it
// listens on [::1] instead of 127.0.0.1.
class SnmpSim {
public:
    explicit SnmpSim(const std::vector<std::string>& recordings,
                     const std::vector<std::pair<std::string, std::string>>& copies = {},
                     bool ipv6 = false) {
        if (!OnPath("snmpsimd") || !OnPath("snmpget")) {
            why_ = "snmpsim or net-snmp's snmpget is not installed (Debian: snmpsim, snmp)";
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
                why_ = "snmpsim does not run as root and there is no nobody/nogroup";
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
        port_ = FreeUdpPort();
        std::string endpoint = (ipv6 ? "[::1]:" : "127.0.0.1:") + std::to_string(port_);
        argv.push_back(std::string(ipv6 ? "--agent-udpv6-endpoint=" : "--agent-udpv4-endpoint=") +
                       endpoint);
        std::string log = folder_.str() + "/snmpsim.log";
        std::string first = recordings.empty() ? copies.front().first : recordings.front();
        if (!process_.Start(argv, log) || !WaitForAgent(process_, port_, first, ipv6)) {
            why_ = "snmpsim did not start on " + endpoint;
            process_.Stop();
            return;
        }
        started_ = true;
    }

    bool started() const { return started_; }
    const std::string& why() const { return why_; }
    uint16_t port() const { return port_; }

private:
    TempFolder folder_;
    Process process_;
    uint16_t port_ = 0;
    bool started_ = false;
    std::string why_;
};

// net-snmp's snmpd on a free port of 127.0.0.1, with a configuration of its own: "public"
// reads, "private" reads and writes, both for 127.0.0.1 only. sysName is left out of the
// configuration so that it can be SET.
class Snmpd {
public:
    Snmpd() {
        const char* program = "/usr/sbin/snmpd";
        if (access(program, X_OK) != 0 || !OnPath("snmpget")) {
            why_ = "net-snmp's snmpd or snmpget is not installed (Debian: snmpd, snmp)";
            return;
        }
        port_ = FreeUdpPort();
        std::string config = folder_.str() + "/snmpd.conf";
        std::ofstream(config) << "agentaddress udp:127.0.0.1:" << port_ << "\n"
                              << "rocommunity public 127.0.0.1\n"
                              << "rwcommunity private 127.0.0.1\n"
                              << "sysLocation test bench\n";
        setenv("SNMP_PERSISTENT_DIR", folder_.str().c_str(), 1);
        std::vector<std::string> argv{program,     "-f",   "-C",
                                      "-c",        config, "-Lf",
                                      "/dev/null", "-p",   folder_.str() + "/snmpd.pid"};
        if (!process_.Start(argv, folder_.str() + "/snmpd.log") ||
            !WaitForAgent(process_, port_, "public")) {
            why_ = "snmpd did not start on 127.0.0.1:" + std::to_string(port_);
            process_.Stop();
            return;
        }
        started_ = true;
    }

    bool started() const { return started_; }
    const std::string& why() const { return why_; }
    uint16_t port() const { return port_; }

private:
    TempFolder folder_;
    Process process_;
    uint16_t port_ = 0;
    bool started_ = false;
    std::string why_;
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
