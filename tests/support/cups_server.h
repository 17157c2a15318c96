// A CUPS server of the test's own: Debian's cupsd, listening only on a socket in a
// temporary folder, with its configuration, state and backends there, stopped when the
// object goes. The backends are placeholder programs, one per scheme a test names, since
// cupsd accepts a queue only for a scheme it has a backend for; no job is ever printed.
//
//     CupsServer cups({"socket", "usb"});
//     REQUIRE_STARTED(cups);
//     cups.AddQueue("office", "socket://printer:9100");
//     setenv("CUPS_SERVER", cups.socket().c_str(), 1);
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/file_text.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"

class CupsServer {
public:
    explicit CupsServer(const std::vector<std::string>& schemes) {
        namespace fs = std::filesystem;
        const fs::path& root = folder_.path();
        socket_ = (root / "cups.sock").string();
        if (access(kCupsd, X_OK) != 0 || access(kLpadmin, X_OK) != 0 ||
            access(kLpstat, X_OK) != 0) {
            why_ = "cupsd, lpadmin or lpstat is not installed (Debian: cups-daemon, cups-client)";
            return;
        }
        for (const char* sub : {"conf", "bin/backend", "state", "cache", "spool", "log", "tmp"}) {
            fs::create_directories(root / sub);
        }
        for (const std::string& scheme : schemes) {
            fs::path backend = root / "bin/backend" / scheme;
            std::ofstream(backend) << "#!/bin/sh\nexit 1\n";
            chmod(backend.c_str(), 0755);
        }
        std::ofstream(root / "conf/cupsd.conf")
            << "Listen " << socket_ << "\nLogLevel warn\nBrowsing No\nWebInterface No\n"
            << "DefaultAuthType None\n<Location />\nOrder allow,deny\nAllow all\n</Location>\n"
            << "<Policy default>\n<Limit All>\nOrder allow,deny\nAllow all\n</Limit>\n"
            << "</Policy>\n";
        std::ofstream(root / "conf/cups-files.conf")
            << "ServerRoot " << (root / "conf").string() << "\nStateDir "
            << (root / "state").string() << "\nCacheDir " << (root / "cache").string()
            << "\nRequestRoot " << (root / "spool").string() << "\nTempDir "
            << (root / "tmp").string() << "\nErrorLog " << (root / "log/error_log").string()
            << "\nAccessLog " << (root / "log/access_log").string() << "\nPageLog "
            << (root / "log/page_log").string() << "\nServerBin " << (root / "bin").string()
            << "\nDataDir /usr/share/cups\n";
        installed_ = true;
        pid_ = fork();
        if (pid_ == 0) {
            // It goes with the test, even one that is killed.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            std::string conf = (root / "conf/cupsd.conf").string();
            std::string files = (root / "conf/cups-files.conf").string();
            execl(kCupsd, kCupsd, "-f", "-c", conf.c_str(), "-s", files.c_str(), nullptr);
            _exit(127);
        }
        // Ready once it answers a listing.
        bool ended = false;
        const bool answered = WaitUntil([&] {
            int status;
            ended = waitpid(pid_, &status, WNOHANG) == pid_;
            return ended || run({kLpstat, "-h", socket_, "-r"});
        });
        if (ended) {
            pid_ = -1;
        }
        started_ = answered && !ended;
        if (!started_) {
            why_ = std::string(ended ? "cupsd ended" : "cupsd did not answer") +
                   " at its start; its error log:\n" + Slurp((root / "log/error_log").string());
        }
    }
    ~CupsServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status;
            waitpid(pid_, &status, 0);
        }
    }
    CupsServer(const CupsServer&) = delete;
    CupsServer& operator=(const CupsServer&) = delete;

    bool installed() const { return installed_; }
    bool started() const { return started_; }
    const std::string& why() const { return why_; }
    const std::string& socket() const { return socket_; }

    // A raw queue (no driver) named name that prints to uri; false when lpadmin refuses.
    // A freshly started cupsd now and then drops a connection ("Bad file descriptor"):
    // lpadmin is asked again until it succeeds.
    bool AddQueue(const std::string& name, const std::string& uri) {
        return WaitUntil([&] {
            return run({kLpadmin, "-h", socket_, "-p", name, "-v", uri, "-E", "-m", "raw"});
        });
    }

private:
    static constexpr const char* kCupsd = "/usr/sbin/cupsd";
    static constexpr const char* kLpadmin = "/usr/sbin/lpadmin";
    static constexpr const char* kLpstat = "/usr/bin/lpstat";

    // Runs a program with its output discarded; true when it exits 0.
    static bool run(const std::vector<std::string>& args) {
        pid_t child = fork();
        if (child == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            std::vector<char*> argv;
            for (const std::string& a : args) {
                argv.push_back(const_cast<char*>(a.c_str()));
            }
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
    }

    TempFolder folder_;
    std::string socket_;
    bool installed_ = false;
    bool started_ = false;
    std::string why_;
    pid_t pid_ = -1;
};
