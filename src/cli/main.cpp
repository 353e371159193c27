#include <clocale>
#include <exception>
#include <iostream>

#include "cli/diz_commands.h"
#include "cli/exit_codes.h"
#include "cli/list_command.h"

int main(int argc, char** argv) {
    // Month names and the thousands separator follow the user's locale.
    std::setlocale(LC_ALL, "");

    try {
        CLI::App app{"dirtally-cli: lists of ZIP, MP3 and shortcut collections"};
        app.set_version_flag("--version", "dirtally-cli " DIRTALLY_VERSION,
                             "Show the version and exit");
        app.require_subcommand(1);
        int exitCode = dirtally::cli::kExitOk;
        dirtally::cli::addListCommand(app, exitCode);
        dirtally::cli::addDizCommands(app, exitCode);

        try {
            app.parse(argc, argv);
        } catch (const CLI::ParseError& e) {
            int printed = app.exit(e);  // prints help, or the usage error
            return printed == 0 ? dirtally::cli::kExitOk : dirtally::cli::kExitUsage;
        }
        return exitCode;
    } catch (const std::exception& e) {
        // DirTally itself throws nothing; what a library throws (memory
        // running out) ends the run as an error, not as an abort.
        std::cerr << "dirtally-cli: " << e.what() << "\n";
        return dirtally::cli::kExitFailed;
    }
}
