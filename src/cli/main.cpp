#include <CLI/CLI.hpp>

int main(int argc, char** argv) {
    CLI::App app{"dirtally-cli: lists of ZIP, MP3 and shortcut collections"};
    app.require_subcommand(1);
    app.add_subcommand("list", "Write the list of a directory tree");
    CLI11_PARSE(app, argc, argv);
    return 0;
}
