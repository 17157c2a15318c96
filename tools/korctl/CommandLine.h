// What every subcommand's command line shares: the global options repeated in each
// subcommand's --help, the environment block at the end of each --help, and usage errors
// as one "korctl:" line with a "did you mean" for a mistyped subcommand.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

#include "tools/korctl/Common.h"

namespace korctl {

// Adds --json, --debug, -o/--columns and --no-headers to app and to every subcommand
// below it that lacks them (all bound to options and layout), and ends each subcommand's
// help with the environment variables korctl reads.
void AddSharedOptions(CLI::App& app, Options& options, TableLayout& layout);

// The one line for a usage error of CLI11's parser: what it says, joined to one line,
// or for a word no subcommand bears, the subcommands there are and the nearest of them.
std::string UsageLine(CLI::App& app, const CLI::ParseError& error, int argc, char** argv);

}  // namespace korctl
