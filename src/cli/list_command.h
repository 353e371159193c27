#pragma once

#include <CLI/CLI.hpp>

namespace dirtally::cli {

// The list subcommand. It adds itself to the app; its callback runs the
// command and stores the program's exit code.
void addListCommand(CLI::App& app, int& exitCode);

}  // namespace dirtally::cli
