// A helper program run as a child process, its standard output on a pipe; killed and
// reaped at the end of its scope if it still runs.
#pragma once

#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

class ChildProcess {
public:
    // uid other than 0: the child drops to that user (and group) before it starts.
    ChildProcess(const std::string& program, const std::vector<std::string>& args, uid_t uid = 0) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            if (uid != 0 && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)) {
                _exit(3);
            }
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(program.c_str()));
            for (const std::string& a : args) {
                argv.push_back(const_cast<char*>(a.c_str()));
            }
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(4);
        }
        close(fds[1]);
        out_ = fdopen(fds[0], "r");
    }
    ~ChildProcess() {
        if (out_ != nullptr) {
            fclose(out_);
        }
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line, without its end; false at the end of the output.
    bool line(std::string* text) {
        char buffer[256];
        if (fgets(buffer, sizeof buffer, out_) == nullptr) {
            return false;
        }
        *text = buffer;
        if (!text->empty() && text->back() == '\n') {
            text->pop_back();
        }
        return true;
    }
    // The exit status, as waitpid gives it.
    int wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }
    void killNow() { kill(pid_, SIGKILL); }
    int fd() const { return fileno(out_); }

private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
};
