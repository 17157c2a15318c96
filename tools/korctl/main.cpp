// korctl: the application's main jobs from a shell. Human tables by default, one JSON
// document on stdout with --json; errors on stderr, one line each; exit 0 on success, 1
// on a failure, 2 on a usage error.
#include <CLI/CLI.hpp>

#include <kordlls/kordlls.h>

#include <csignal>
#include <exception>
#include <iostream>
#include <vector>

#include "tools/korctl/CommandLine.h"
#include "tools/korctl/Commands.h"
#include "tools/korctl/Common.h"
#include "tools/korctl/Debug.h"
#include "tools/korctl/EngineChoice.h"

using namespace korctl;

namespace {

int RunParsed(const std::vector<std::pair<CLI::App*, Run>>& commands) {
    for (auto& [command, run] : commands) {
        if (!command->parsed()) {
            continue;
        }
        try {
            int exit = run();
            CheckOutput();
            return exit;
        } catch (const UsageError& error) {
            Report(error.what());
            return kUsage;
        } catch (const Failure& error) {
            Report(error.what());
            return kFailure;
        } catch (const std::exception& error) {
            Report(error.what());
            return kFailure;
        }
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    // A closed pipe ends korctl quietly, whatever the parent left SIGPIPE as.
    std::signal(SIGPIPE, SIG_DFL);
    CaptureOutputErrors();
    CLI::App app{"korctl - manage printers through the KORDLLS module", "korctl"};
    app.set_version_flag("-V,--version", "korctl " KORDLLS_VERSION);
    // The global options are accepted after the subcommand too.
    app.fallthrough();
    app.footer(
        "Examples:\n"
        "  korctl printers -o key,port-name,on-line\n"
        "  korctl status KOR_VOREL_4 --json");
    Options options;
    TableLayout layout;
    std::string engine;
    app.add_option("--engine", engine,
                   "The engine: sim (the default), snmp, or a folder or path of KorZep.DLL");

    std::vector<std::pair<CLI::App*, Run>> commands;
    for (auto add : {AddPrinters, AddStatus, AddNetInfo, AddAlerts, AddReg, AddLog, AddPorts,
                     AddFeatures, AddServe}) {
        Run run = add(app, options);
        commands.emplace_back(app.get_subcommands({}).back(), run);
    }
    AddSharedOptions(app, options, layout);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // CLI11 exits 0 for --help and --version, 106 and up for usage errors; ours is 2.
        if (error.get_exit_code() == 0) {
            app.exit(error);
            return OutputFailed() ? kFailure : kSuccess;
        }
        Report(UsageLine(app, error, argc, argv));
        return kUsage;
    }
    if (!engine.empty()) {
        try {
            SelectEngine(engine);
        } catch (const UsageError& error) {
            Report(error.what());
            return kUsage;
        }
    }
    SetTableLayout(layout);
    InitKorDLLs();
    DebugListener debug(options.debug);
    int exit = RunParsed(commands);
    if (exit >= 0) {
        return exit;
    }
    Report("a command is needed; 'korctl --help' lists them");
    return kUsage;
}
