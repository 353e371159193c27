#pragma once

namespace CLI {
class App;
}

namespace dirtally {

// Adds "get-diz" and "set-diz" to the command line. A command that fails
// makes the program exit with 1 through CLI11's exit-code mechanism.
void registerDizCommands(CLI::App& app);

}  // namespace dirtally
