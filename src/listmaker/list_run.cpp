#include "listmaker/list_run.h"

#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include "archive/reader_process.h"
#include "archive/zip_archiver.h"
#include "listmaker/list_output.h"
#include "listmaker/list_walker.h"
#include "listmaker/run_title.h"
#include "listmaker/text_cut.h"
#include "platform/file_system.h"

namespace dirtally {

namespace {

constexpr const char* kDoneText = "\r\n                 -Done-";

// Opens the list file for a run: created when missing; when it exists the
// host is asked whether to append, and otherwise the old list becomes the
// backup before a new file is made. A cancelled question leaves the file
// closed and everything on disk as it was.
Status openListFile(ListRunContext& ctx, ListRunHost& host, ListFile& file) {
    MainState& state = ctx.state;
    const std::string& path = state.listFilePath;
    if (!fileExists(path, ctx.fs)) {
        return file.open(path, ListFile::Mode::Create);
    }
    // A web page is one document: a second run never goes after the first,
    // and the page is replaced only when the user agrees.
    AppendAnswer answer = AppendAnswer::Cancel;
    if (state.options.format == ListFormat::Html) {
        if (host.confirmReplace(path, backupPathOf(path))) {
            answer = AppendAnswer::Replace;
        }
    } else {
        answer = host.confirmAppend(path);
    }
    if (answer == AppendAnswer::Cancel) {
        return Status::ok();
    }
    if (answer == AppendAnswer::Append) {
        return file.open(path, ListFile::Mode::Append);
    }
    state.backupPath = backupPathOf(path);
    if (state.backupPath == path) {
        // Making the backup would delete the list itself.
        return Status::error("the list file cannot be replaced: its backup would be itself", path);
    }
    if (fileExists(state.backupPath, ctx.fs)) {
        removeFile(state.backupPath, ctx.fs);  // the rename below replaces it anyway
    }
    if (const int error = ctx.fs.rename(path, state.backupPath); error) {
        // Replacing the list without its backup would lose the old list.
        return Status::error(std::string("cannot keep the old list as ") + state.backupPath + ": " +
                                 std::strerror(error),
                             path);
    }
    return file.open(path, ListFile::Mode::Create);
}

std::string doneText(const Status& error) {
    std::string text = kDoneText;
    if (!error.isOk()) {
        text += "\r\n" + error.toString();
    }
    return text;
}

}  // namespace

std::string backupPathOf(const std::string& listPath) {
    // The last three characters of the whole path give way to "bak" (a
    // "list.html" is backed up as "list.hbak"); a name of fewer than three
    // characters is replaced whole instead, so the backup never leaves the
    // list's folder.
    const std::size_t slash = listPath.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::string_view kept = dropLastChars(listPath, 3);
    if (kept.size() < nameStart) {
        return listPath.substr(0, nameStart) + "bak";
    }
    return std::string(kept) + "bak";
}

bool acceptListFile(ListRunContext& ctx, ListRunHost& host, const std::string& path) {
    MainState& state = ctx.state;
    state.listFilePath = path;
    state.lastListPath = path;
    if (isReadOnlyDrive(path, ctx.fs)) {
        state.listFilePath.clear();
        state.lastListPath.clear();
        host.showError("Read-only drive, pick another");
        return false;
    }
    return true;
}

void chooseListFile(ListRunContext& ctx, ListRunHost& host, const std::string& currentDir) {
    std::optional<std::string> chosen = host.askListFile(currentDir);
    if (!chosen || chosen->empty()) {
        ctx.state.listFilePath.clear();
        ctx.state.lastListPath.clear();
        return;
    }
    if (acceptListFile(ctx, host, *chosen)) {
        ctx.state.options.format = listFormatOfPath(*chosen);
    }
}

std::optional<ListRunResult> makeList(ListRunContext& ctx, ListRunHost& host,
                                      const std::string& startDir) {
    if (listRunAbortable(ctx.state)) {
        abortListRun(ctx, host);
        return std::nullopt;
    }
    // An aborted walk may still be unwinding: a run never starts inside
    // another.
    if (ctx.state.listRunning) {
        return std::nullopt;
    }
    // The caller may pass its panes' path, which the walk moves.
    const std::string start = startDir;  // NOLINT(performance-unnecessary-copy-initialization)
    return startListRun(ctx, host, start);
}

ListRunResult startListRun(ListRunContext& ctx, ListRunHost& host, const std::string& startDir) {
    MainState& state = ctx.state;
    const RunningScope running(state.listRunning);
    ListRunResult result;
    if (state.listFilePath.empty()) {
        chooseListFile(ctx, host, startDir);
        if (state.listFilePath.empty()) {
            return result;
        }
    }
    ListFile file(ctx.fs);
    Status opened = openListFile(ctx, host, file);
    if (!opened.isOk()) {
        state.listFilePath.clear();
        host.showError(opened.toString());
        result.outcome = ListRunResult::Outcome::Failed;
        result.error = opened;
        return result;
    }
    if (!file.isOpen()) {
        // The append question was cancelled: the choice of file goes with
        // it, as a cancelled chooser's does; the lists on disk are untouched.
        state.listFilePath.clear();
        return result;
    }
    return runListWalk(ctx, host, startDir, file);
}

ListRunResult runListWalk(ListRunContext& ctx, ListRunHost& host, const std::string& startDir,
                          ListFile& file) {
    MainState& state = ctx.state;
    const RunningScope running(state.listRunning);
    ListRunResult result;
    result.listPath = file.path();
    state.readOnlyDrive = isReadOnlyDrive(startDir, ctx.fs);

    state.runTitle.clear();
    state.abortRequest = false;
    const std::time_t started = std::time(nullptr);
    const std::optional<std::string> typed = host.askTitle();
    if (state.abortRequest) {
        // Called off while the title was asked (the window was closed):
        // nothing is written, the list file is closed as it stands.
        (void)file.close();
        state.listFilePath.clear();
        result.outcome = ListRunResult::Outcome::Aborted;
        return result;
    }
    state.runTitle = makeRunTitle(typed, started);
    const std::unique_ptr<ListOutput> out = makeListOutput(file, state.options);
    out->beginList(state.runTitle, started);

    state.busy = true;
    state.abortRequest = false;
    host.runStarted(startDir);

    // The component's progress events reach the progress panel, and an abort
    // press can arrive while an archive is read.
    std::function<void(int)> savedCompletion = std::move(ctx.archiver.Completion);
    ctx.archiver.Completion = [&host](int completion) {
        host.progress(completion);
        host.yield();
    };

    ListWalker walker(ctx, host, file, *out);
    std::string path = startDir;
    Status walked = walker.WalkDirectory(path);
    // The readers of other formats the run started end with it.
    endIdleReaders();
    out->endList(walker.listedFolders(), walker.listedTotal());
    const bool aborted = state.abortRequest || !state.busy;
    ctx.archiver.Completion = std::move(savedCompletion);

    // Closing steps, whatever ended the walk: the panes go back to the
    // start directory, the list file is closed.
    const DirListing startListing =
        ctx.fs.listDirectory(AT_FDCWD, startDir, startDir, nullptr, nullptr);
    host.walkEnded(startDir, startListing, probeListFile(state, startDir, startListing.files));
    Status written = file.flush();
    result.error = !walked.isOk() ? walked : written;
    const bool listIsFile = file.ownsDescriptor();
    Status closed = file.close();
    if (result.error.isOk() && !closed.isOk()) {
        result.error = closed;
    }
    state.busy = false;
    state.listFilePath.clear();
    host.runEnded(doneText(result.error));

    result.unreadableDirectories = walker.unreadableDirectories();
    result.namedUnreadableDirectories = walker.namedUnreadableDirectories();
    result.unreadableShortcuts = walker.unreadableShortcuts();
    result.unreadableDescriptionFiles = walker.unreadableDescriptionFiles();
    if (!result.error.isOk()) {
        result.outcome = ListRunResult::Outcome::Failed;
    } else if (aborted) {
        result.outcome = ListRunResult::Outcome::Aborted;
    } else {
        result.outcome = ListRunResult::Outcome::Complete;
    }
    if (listIsFile && fileExists(result.listPath, ctx.fs)) {
        host.openViewer(result.listPath);
    }
    return result;
}

// Description files named one by one under "-Done-"; the rest are counted.
constexpr std::size_t kNamedDescriptionFiles = 5;

std::vector<std::string> unreadableNotes(const ListRunResult& result) {
    // "2 [more ]directories could not be read and are listed without files."
    auto note = [](int count, const char* more, const char* one, const char* many,
                   const char* listedAs) {
        return std::to_string(count) + " " + more + (count == 1 ? one : many) +
               " could not be read and " + (count == 1 ? "is" : "are") + " listed " + listedAs +
               ".";
    };
    std::vector<std::string> notes;
    // Directories by name where the run named them, the rest counted.
    const std::vector<Status>& directories = result.namedUnreadableDirectories;
    for (const Status& directory : directories) {
        notes.push_back(directory.toString() + "; it is listed without files.");
    }
    if (const int more = result.unreadableDirectories - static_cast<int>(directories.size());
        more > 0) {
        notes.push_back(note(more, directories.empty() ? "" : "more ", "directory", "directories",
                             "without files"));
    }
    if (result.unreadableShortcuts > 0) {
        notes.push_back(
            note(result.unreadableShortcuts, "", "shortcut", "shortcuts", "without a target"));
    }
    const std::vector<Status>& descriptionFiles = result.unreadableDescriptionFiles;
    const std::size_t named = std::min(descriptionFiles.size(), kNamedDescriptionFiles);
    for (std::size_t i = 0; i < named; ++i) {
        notes.push_back(descriptionFiles[i].toString() + "; it describes nothing.");
    }
    if (const std::size_t more = descriptionFiles.size() - named; more > 0) {
        notes.push_back(std::to_string(more) + " more description " +
                        (more == 1 ? "file" : "files") + " could not be read and " +
                        (more == 1 ? "describes" : "describe") + " nothing.");
    }
    return notes;
}

void abortListRun(ListRunContext& ctx, ListRunEvents& events) {
    ctx.archiver.CancelRunning = true;
    ctx.state.busy = false;
    ctx.state.abortRequest = true;
    events.runAborted();
}

}  // namespace dirtally
