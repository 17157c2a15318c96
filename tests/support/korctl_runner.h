// Runs the built korctl as a user runs it, through the shell: the exit code, stdout and
// stderr of one run. KORCTL_PATH names the program.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/file_text.h"
#include "tests/support/temp_folder.h"

struct Outcome {
    int exit;
    std::string out;
    std::string err;
};

inline std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// environment: NAME=value words set for the run. stdout goes to a file that is read back,
// unless output names where it goes instead (then out is empty).
inline Outcome RunKorctl(const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment,
                         const std::string& input = "/dev/null", const std::string& output = "") {
    TempFolder folder;
    std::string command;
    for (const std::string& setting : environment) {
        size_t equals = setting.find('=');
        command += setting.substr(0, equals + 1) + Quote(setting.substr(equals + 1)) + " ";
    }
    command += Quote(KORCTL_PATH);
    for (const std::string& argument : arguments) {
        command += " " + Quote(argument);
    }
    std::string out = folder.str() + "/out";
    std::string err = folder.str() + "/err";
    command +=
        " >" + (output.empty() ? Quote(out) : output) + " 2>" + Quote(err) + " <" + Quote(input);
    int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
            output.empty() ? Slurp(out) : std::string(), Slurp(err)};
}
