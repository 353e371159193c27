#pragma once

// The subcommands of dirtally-cli. Each adds itself to the app; its callback
// runs the command and stores the program's exit code.

#include <CLI/CLI.hpp>

namespace dirtally::cli {

// Exit codes shared by every subcommand.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130;

void addListCommand(CLI::App& app, int& exitCode);
// get-diz and set-diz: a description out of an archive, or into archives.
void addDizCommands(CLI::App& app, int& exitCode);

}  // namespace dirtally::cli
