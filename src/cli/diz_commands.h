#pragma once

#include <CLI/CLI.hpp>

namespace dirtally::cli {

// get-diz and set-diz: a description out of an archive, or into archives.
// They add themselves to the app; their callbacks run the command and store
// the program's exit code.
void addDizCommands(CLI::App& app, int& exitCode);

}  // namespace dirtally::cli
