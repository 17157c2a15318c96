// korctl: the application's main jobs from a shell.
#include <CLI/CLI.hpp>

#include <kordlls/kordlls.h>
#include <iostream>

int main(int argc, char** argv) {
    CLI::App app{"korctl - manage printers through the KORDLLS module", "korctl"};
    app.set_version_flag("--version", "korctl " KORDLLS_VERSION);
    app.require_subcommand(0);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // CLI11 exits 0 for --help and --version, 106 and up for usage errors; ours is 2.
        int code = app.exit(error);
        return code == 0 ? 0 : 2;
    }
    InitKorDLLs();
    std::cerr << app.help();
    return 2;
}
