// korctl: the application's main jobs from a shell. Human tables by default, one JSON
// document on stdout with --json; errors on stderr, one line each; exit 0 on success, 1
// on a failure, 2 on a usage error.
#include <CLI/CLI.hpp>

#include <kordlls/kordlls.h>

#include <exception>
#include <iostream>
#include <vector>

#include "tools/korctl/Commands.h"
#include "tools/korctl/Common.h"
#include "tools/korctl/EngineChoice.h"

using namespace korctl;

int main(int argc, char** argv) {
    CLI::App app{"korctl - manage printers through the KORDLLS module", "korctl"};
    app.set_version_flag("--version", "korctl " KORDLLS_VERSION);
    // The global options are accepted after the subcommand too.
    app.fallthrough();
    Options options;
    app.add_flag("--json", options.json, "One JSON document on stdout instead of a table");
    app.add_flag("--debug", options.debug, "The module's debug output on stderr as it comes");
    std::string engine;
    app.add_option("--engine", engine,
                   "The engine: sim (the default), snmp, or a folder or path of KorZep.DLL");

    std::vector<std::pair<CLI::App*, Run>> commands;
    for (auto add : {AddPrinters, AddStatus, AddNetInfo, AddAlerts, AddPorts, AddFeatures}) {
        Run run = add(app, options);
        commands.emplace_back(app.get_subcommands({}).back(), run);
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // CLI11 exits 0 for --help and --version, 106 and up for usage errors; ours is 2.
        int code = app.exit(error);
        return code == 0 ? kSuccess : kUsage;
    }
    if (!engine.empty()) {
        try {
            SelectEngine(engine);
        } catch (const UsageError& error) {
            Report(error.what());
            return kUsage;
        }
    }
    InitKorDLLs();
    DebugToStderr debug(options.debug);
    for (auto& [command, run] : commands) {
        if (!command->parsed()) {
            continue;
        }
        try {
            return run();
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
    std::cerr << app.help();
    return kUsage;
}
