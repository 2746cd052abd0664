// SPDX-License-Identifier: MIT
// ruvedaz scan: the scanner from the command line.
#ifndef RUVEDAZ_TOOLS_SCAN_COMMAND_H
#define RUVEDAZ_TOOLS_SCAN_COMMAND_H

#include <functional>

#include <CLI/CLI.hpp>

namespace ruvedaz::cli {

// Exit status of a scan that found nothing.
constexpr int kExitNothingFound = 6;

struct ScanCommand {
    CLI::App *parser;
    std::function<void()> run;
};

// Adds the subcommand to app.
ScanCommand addScanCommand(CLI::App &app);

} // namespace ruvedaz::cli

#endif
