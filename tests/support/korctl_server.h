// korctl serve run as a program against the simulated fleet: started on a free loopback
// port, its address read from its first lines, and stopped by a signal. KORCTL_PATH and
// KORDLLS_SIM_ENGINE_DIR name the program and the engine.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/korctl_runner.h"
#include "tests/support/temp_folder.h"

class KorctlServer {
public:
    // fleet: a fleet file, or empty for the built-in fleet. Started() tells whether the
    // server came up; Port() is then its port.
    explicit KorctlServer(std::vector<std::string> arguments, const std::string& fleet = "") {
        int ends[2];
        if (pipe(ends) != 0) {
            ADD_FAILURE() << "no pipe";
            return;
        }
        err_ = folder_.str() + "/err";
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_adddup2(&files, ends[1], 1);
        posix_spawn_file_actions_addclose(&files, ends[0]);
        posix_spawn_file_actions_addopen(&files, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        setenv("KORDLLS_DLL_PATH", KORDLLS_SIM_ENGINE_DIR, 1);
        setenv("KORZEP_FLEET", fleet.c_str(), 1);
        arguments.insert(arguments.begin(), {KORCTL_PATH, "serve"});
        if (std::find(arguments.begin(), arguments.end(), "--listen") == arguments.end()) {
            arguments.insert(arguments.end(), {"--listen", "127.0.0.1:0"});
        }
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        int spawned = posix_spawn(&pid_, KORCTL_PATH, &files, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&files);
        close(ends[1]);
        if (spawned != 0) {
            close(ends[0]);
            pid_ = 0;
            ADD_FAILURE() << "korctl could not be started";
            return;
        }
        out_ = fdopen(ends[0], "r");
        // "serving N printers, M with alerts", then "listening on http://127.0.0.1:PORT/".
        char line[256];
        while (std::fgets(line, sizeof line, out_) != nullptr) {
            std::string text = line;
            banner_ += text;
            size_t at = text.rfind(':');
            if (text.rfind("listening on ", 0) == 0 && at != std::string::npos) {
                port_ = std::atoi(text.c_str() + at + 1);
                break;
            }
        }
    }
    ~KorctlServer() {
        if (pid_ != 0) {
            Stop(SIGKILL);
        }
        if (out_ != nullptr) {
            std::fclose(out_);
        }
    }
    KorctlServer(const KorctlServer&) = delete;
    KorctlServer& operator=(const KorctlServer&) = delete;

    bool Started() const { return port_ > 0; }
    int Port() const { return port_; }
    int Pid() const { return pid_; }
    const std::string& Banner() const { return banner_; }
    std::string Err() const { return Slurp(err_); }

    // The exit code after signal, or 128 + the signal that ended it.
    int Stop(int signal = SIGTERM) {
        kill(pid_, signal);
        return Wait();
    }
    // Waits for the program to end by itself (a refusal at start).
    int Wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // What the program wrote on stdout after its banner, once it has ended.
    std::string RestOfOutput() {
        std::string rest;
        char line[256];
        while (out_ != nullptr && std::fgets(line, sizeof line, out_) != nullptr) {
            rest += line;
        }
        return rest;
    }

private:
    TempFolder folder_;
    std::string err_;
    pid_t pid_ = 0;
    FILE* out_ = nullptr;
    int port_ = 0;
    std::string banner_;
};
