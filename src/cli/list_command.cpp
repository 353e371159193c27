// dirtally-cli list: the list run of the window, driven by options instead of
// dialogs. Without -o the list goes to standard output, byte for byte what a
// list file would get.

#include "cli/list_command.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "archive/zip_archiver.h"
#include "cache/description_cache.h"
#include "cli/exit_codes.h"
#include "listmaker/list_run.h"
#include "platform/directory.h"
#include "platform/file_system.h"
#include "platform/join_path.h"
#include "platform/list_file.h"
#include "tags/mp3_tag_reader.h"
#include "text/text_lines.h"

namespace dirtally::cli {

namespace {

// The largest --max-depth: nine digits.
constexpr int kMaxDepthLimit = 999'999'999;

// Set only by the signal handler and read only in CliListHost::yield; it is never reset, so once
// Ctrl+C is pressed every later yield sees it.
volatile std::sig_atomic_t interruptPressed = 0;

// The handler only records the press: the abort itself runs later on the run's own path, at the
// next yield.
void onInterrupt(int) {
    interruptPressed = 1;
}

// Ctrl+C presses Abort: the run stops at its next yield and still runs its
// closing steps. The handler is one-shot, so a second Ctrl+C ends the
// program at once.
void catchInterrupt() {
    // Value-initialised, so every field left unset here is zero.
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
}

// Filled by CLI11 through the shared pointer in addListCommand, then copied into runList, which
// rewrites output to a full path. maxDepth keeps -1 only when --max-depth is absent, because the
// validator accepts digits alone.
struct ListCommandOptions {
    std::string dir = ".";
    std::string output;
    bool append = false;
    bool replace = false;
    std::optional<std::string> title;
    bool noSubdirs = false;
    bool longNames = false;
    bool multiLine = false;
    bool mp3Tags = false;
    bool noUppercase = false;

    ListFormat format = ListFormat::Text;
    bool utf8 = false;
    bool totals = false;
    std::vector<std::string> excludes;
    int maxDepth = -1;
    bool allFormats = false;
    bool descriptionFiles = false;
    // Threads reading descriptions; 0: one per core.
    unsigned jobs = 0;
    bool noCache = false;
};

// The front end of a run on the command line: answers from the options, the
// window's surface reduced to a progress line on a terminal.
class CliListHost : public ListRunHost {
  public:
    // Progress lines are drawn only when standard error is a terminal; redirected, it receives the
    // messages and no carriage returns or escape codes.
    CliListHost(ListRunContext& ctx, const ListCommandOptions& options)
        : ctx_(ctx), options_(options), progress_(isatty(STDERR_FILENO) == 1) {}

    bool errorShown() const { return errorShown_; }

    // There is no dialog to ask: the list file comes from -o, which runList has already checked
    // and accepted.
    std::optional<std::string> askListFile(const std::string&) override { return std::nullopt; }
    // runList has already refused an existing output given neither flag, so Replace here stands
    // for --replace or a file that does not exist yet.
    AppendAnswer confirmAppend(const std::string&) override {
        return options_.append ? AppendAnswer::Append : AppendAnswer::Replace;
    }
    // The command line names the list it writes: an existing page is
    // replaced, its backup kept, as an existing text list is without --append.
    bool confirmReplace(const std::string&, const std::string&) override { return true; }
    // Without --title this is nullopt, the same answer as a dialog that gave no title.
    std::optional<std::string> askTitle() override { return options_.title; }
    // Setting errorShown_ lets runList skip its own "incomplete" message, so a failure is reported
    // once.
    void showError(const std::string& message) override {
        clearProgress();
        std::cerr << "dirtally-cli: " << message << '\n';
        errorShown_ = true;
    }

    // aborted_ keeps abortListRun to a single call, even though interruptPressed stays set through
    // every later yield.
    void yield() override {
        if (interruptPressed && !aborted_) {
            aborted_ = true;
            abortListRun(ctx_, *this);
        }
    }
    void openViewer(const std::string&) override {}

    void runStarted(const std::string&) override {}
    void runAborted() override {}
    // Only remembered here; the next showProgress call writes it on the progress line.
    void enteringFolder(const std::string& walkPath) override { currentDir_ = walkPath; }
    // Forced, so each new directory appears at once; fileListed below redraws at most every 100
    // ms.
    void folderEntered(const std::string&, const DirListing&, bool) override {
        ++directories_;
        showProgress(true);
    }
    void fileReached(int, const std::string&) override {}
    void fileListed(int) override {
        ++files_;
        showProgress(false);
    }
    void folderListed() override {}
    void progress(int) override {}
    // When the status carries no path of its own, the directory is put before its message so the
    // line still names what failed.
    void directoryUnreadable(const std::string& dir, const Status& why) override {
        clearProgress();
        std::cerr << "dirtally-cli: "
                  << (why.path().empty() ? dir + ": " + why.message() : why.toString())
                  << " (listed without entries)\n";
    }
    void shortcutUnreadable(const std::string&, const Status& why) override {
        clearProgress();
        std::cerr << "dirtally-cli: " << why.toString() << " (listed without a target)\n";
    }
    void descriptionFileUnreadable(const std::string&, const Status& why) override {
        clearProgress();
        std::cerr << "dirtally-cli: " << why.toString() << " (it describes nothing)\n";
    }
    void cacheWarning(const std::string& text) override {
        clearProgress();
        std::cerr << "dirtally-cli: " << text << '\n';
    }
    void tagsUnreadable(const std::string& text) override {
        clearProgress();
        std::cerr << "dirtally-cli: " << text << " (MP3 files listed under their own names)\n";
    }
    void walkEnded(const std::string&, const DirListing&, bool) override {}
    void runEnded(const std::string&) override { clearProgress(); }

  private:
    // With files listed every 30 ms, an unforced call redraws about every fourth time. "\r\033[K"
    // returns to column 0 and erases to the end of the line, so a shorter line leaves nothing of
    // the longer one behind.
    void showProgress(bool force) {
        if (!progress_) {
            return;
        }
        auto now = std::chrono::steady_clock::now();
        if (!force && now - lastShown_ < std::chrono::milliseconds(100)) {
            return;
        }
        lastShown_ = now;
        // The directory path goes through replaceControlChars before it is written to the
        // terminal.
        std::string dir = replaceControlChars(currentDir_);
        std::cerr << "\r\033[K" << directories_ << " directories, " << files_ << " files  " << dir
                  << std::flush;
        shown_ = true;
    }
    // Writes only when a line was drawn, so a non-terminal standard error never receives the erase
    // sequence.
    void clearProgress() {
        if (shown_) {
            std::cerr << "\r\033[K" << std::flush;
            shown_ = false;
        }
    }

    ListRunContext& ctx_;
    const ListCommandOptions& options_;
    const bool progress_;
    bool shown_ = false;
    bool errorShown_ = false;
    bool aborted_ = false;
    long directories_ = 0;
    long files_ = 0;
    std::string currentDir_;
    // Starts at the clock's epoch, so the first unforced call is far past 100 ms and draws.
    std::chrono::steady_clock::time_point lastShown_{};
};

// A path as the window would give it: absolute, no final "/".
std::string fullPathOf(const std::string& dir) {
    std::error_code ec;
    // With the current directory /tmp, "." becomes "/tmp/." and then "/tmp/";
    // withoutTrailingSlashes gives "/tmp". If absolute fails, the argument is returned as given.
    std::filesystem::path p = std::filesystem::absolute(dir, ec).lexically_normal();
    return withoutTrailingSlashes(ec ? dir : p.string());
}

// Every usage check below returns kExitUsage before any list file is opened or written.
int runList(ListCommandOptions options) {
    std::string startDir = fullPathOf(options.dir);
    if (!directoryExists(startDir)) {
        std::cerr << "dirtally-cli: " << options.dir << ": not a directory\n";
        return kExitUsage;
    }
    // Made absolute before fileExists and before the run gets it, so both see the same file
    // whatever the working directory.
    if (!options.output.empty()) {
        options.output = fullPathOf(options.output);
    }
    if (options.append && options.format == ListFormat::Html) {
        std::cerr << "dirtally-cli: a web page cannot be appended to: give --replace\n";
        return kExitUsage;
    }
    // Given neither --append nor --replace, an existing list is never touched; the message names
    // the backup path that --replace would keep.
    if (!options.output.empty() && fileExists(options.output) && !options.append &&
        !options.replace) {
        std::cerr << "dirtally-cli: " << options.output
                  << " exists: give --append to add to it, or --replace to start it anew"
                     " (the old list is kept as "
                  << backupPathOf(options.output) << ")\n";
        return kExitUsage;
    }

    MainState state;
    state.options.noSubdirs = options.noSubdirs;
    // The two exclude each other; the parser has refused them together.
    setLongNames(state.options, options.longNames);
    setMultiLine(state.options, options.multiLine);
    state.options.mp3Tags = options.mp3Tags;
    state.options.upperCase = !options.noUppercase;
    state.options.format = options.format;
    state.options.utf8 = options.utf8;
    state.options.totals = options.totals;
    state.options.excludes = options.excludes;
    state.options.maxDepth = options.maxDepth;
    state.options.allFormats = options.allFormats;
    state.options.descriptionFiles = options.descriptionFiles;
    // hardware_concurrency may return 0, so at least one thread is used; on 8 cores without -j
    // this is 8.
    state.options.jobs =
        options.jobs != 0 ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
    ZipArchiver archiver;
    Mp3TagReader tags;
    ListRunContext ctx{state, archiver, tags, applicationFolder()};
    state.options.useCache = !options.noCache;
    ctx.cacheFile = DescriptionCache::defaultPath();
    CliListHost host(ctx, options);

    // Installed only now, so Ctrl+C during the checks above ends the program at once under the
    // default handler.
    catchInterrupt();
    ListRunResult result;
    // Without -o the walk writes straight to standard output; with -o, acceptListFile opens the
    // file first, and a refusal ends the command with kExitFailed before the walk starts.
    if (options.output.empty()) {
        ListFile out;
        out.attach(STDOUT_FILENO, "standard output");
        result = runListWalk(ctx, host, startDir, out);
    } else {
        if (!acceptListFile(ctx, host, options.output)) {
            return kExitFailed;
        }
        result = startListRun(ctx, host, startDir);
    }

    // Complete gives 0 and Aborted gives 130; NotStarted and Failed fall through to 1 below.
    switch (result.outcome) {
        case ListRunResult::Outcome::Complete:
            return kExitOk;
        case ListRunResult::Outcome::Aborted:
            std::cerr << "dirtally-cli: interrupted; the list keeps what was written\n";
            return kExitInterrupted;
        case ListRunResult::Outcome::NotStarted:
        case ListRunResult::Outcome::Failed:
            break;
    }
    // Printed only when the host has shown no error of its own for this run.
    if (!host.errorShown()) {
        std::cerr << "dirtally-cli: the list is incomplete: " << result.error.toString() << '\n';
    }
    return kExitFailed;
}

}  // namespace

void addListCommand(CLI::App& app, int& exitCode) {
    // Held by shared pointer, because the options and the callback are bound to it and must
    // outlive this function.
    auto options = std::make_shared<ListCommandOptions>();
    CLI::App* list = app.add_subcommand("list", "Write the list of a directory tree");
    list->add_option("DIR", options->dir, "Directory to list (default: the current one)");
    CLI::Option* output =
        list->add_option("-o,--output", options->output, "Write the list to FILE, not stdout");
    CLI::Option* append =
        list->add_flag("--append", options->append, "Add to an existing list file");
    CLI::Option* replace = list->add_flag("--replace", options->replace,
                                          "Start an existing list file anew, keeping a backup");
    // CLI11 rejects --append or --replace without -o, and --append together with --replace, before
    // runList is called.
    append->needs(output)->excludes(replace);
    replace->needs(output);
    list->add_option_function<std::string>(
        "--title", [options](const std::string& text) { options->title = text; },
        "Text before the date on the title line");
    list->add_flag("--no-subdirs", options->noSubdirs, "List only DIR, not below it");
    CLI::Option* longNames =
        list->add_flag("--long-names", options->longNames, "Long file name layout");
    CLI::Option* multiLine =
        list->add_flag("--multi-line", options->multiLine, "Every line of a description");
    // runList relies on this: setLongNames and setMultiLine are never both given true.
    longNames->excludes(multiLine);
    list->add_flag("--mp3-tags", options->mp3Tags, "Name MP3 files by their tags");
    list->add_flag("--no-uppercase", options->noUppercase, "Names with an initial capital");
    const std::map<std::string, ListFormat> formats = {
        {"text", ListFormat::Text}, {"html", ListFormat::Html}, {"json", ListFormat::Json}};
    list->add_option("--format", options->format,
                     "text (the fixed-column list), html (a web page) or json (JSON Lines)")
        ->transform(CLI::Validator(
            [formats](std::string& value) -> std::string {
                const auto found = formats.find(value);
                if (found == formats.end()) {
                    return "the format is text, html or json, not \"" + value + "\"";
                }
                // The transform turns the name into the enum's integer as text, which CLI11 then
                // converts into ListFormat; any other name is rejected with the message above.
                value = std::to_string(static_cast<int>(found->second));
                return {};
            },
            ""))
        ->option_text("text|html|json");
    list->add_flag("--utf8", options->utf8, "Text list: descriptions in UTF-8, not code page 437");
    list->add_flag("--totals", options->totals,
                   "Text list: files and bytes after each folder, and a total");
    list->add_option("--exclude", options->excludes,
                     "Leave out files and folders whose name matches GLOB (repeatable)")
        ->type_name("GLOB")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    list->add_option("--max-depth", options->maxDepth, "Go at most N folders below DIR")
        ->check(CLI::Validator(
            [](const std::string& value) -> std::string {
                // Nine digits at most, leading zeros aside: the depth is an
                // int, and no tree is that deep anyway.
                const std::size_t digits = value.find_first_not_of('0');
                // "0000012" has its first non-zero at index 5, so 7 - 5 = 2 digits count and it is
                // accepted; "1000000000" has ten and is refused. "000" has no non-zero digit and
                // passes as 0, and "-1" fails on the '-'.
                if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos ||
                    (digits != std::string::npos && value.size() - digits > 9)) {
                    return "N is a number of folders from 0 to " + std::to_string(kMaxDepthLimit) +
                           ", not \"" + value + "\"";
                }
                return {};
            },
            ""))
        ->option_text("N");
    list->add_flag(
        "--all-formats", options->allFormats,
        "Descriptions of 7z, RAR, LHA, CAB, tar and ISO 9660 archives too, and DESC.SDI");
    list->add_flag("--description-files", options->descriptionFiles,
                   "Describe files by their folder's DESCRIPT.ION and FILES.BBS");
    // Range keeps 0 off the command line, so jobs stays 0 only when -j is absent, and runList
    // reads that as one thread per core.
    list->add_option("-j,--jobs", options->jobs,
                     "Threads reading descriptions (default: one per core; 1 reads in turn)")
        ->check(CLI::Range(1u, 256u))
        ->option_text("N");
    list->add_flag("--no-cache", options->noCache,
                   "Read every description again; leave the description cache alone");
    // runList already returns one of the shared exit codes, so it is stored unchanged.
    list->callback([options, &exitCode] { exitCode = runList(*options); });
}

}  // namespace dirtally::cli
