// The subcommands. Each Add function declares its subcommand and its options on app and
// returns what runs it once the command line is parsed; a run returns the exit code and
// may throw UsageError or Failure.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>

#include "tools/korctl/Common.h"

namespace korctl {

using Run = std::function<int()>;

Run AddPrinters(CLI::App& app, const Options& options);
Run AddStatus(CLI::App& app, const Options& options);
Run AddNetInfo(CLI::App& app, const Options& options);
Run AddAlerts(CLI::App& app, const Options& options);
Run AddReg(CLI::App& app, const Options& options);
Run AddLog(CLI::App& app, const Options& options);
Run AddPorts(CLI::App& app, const Options& options);
Run AddFeatures(CLI::App& app, const Options& options);
Run AddServe(CLI::App& app, const Options& options);

}  // namespace korctl
