#include "listmaker/list_run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include "listmaker/entry_line_writer.h"
#include "listmaker/list_walker.h"
#include "listmaker/run_title.h"
#include "listmaker/text_cut.h"
#include "platform/fs.h"
#include "platform/zip_archiver.h"

namespace dirtally {

namespace {

constexpr const char* kDoneText = "\r\n                 -Done-";

// Opens the list file for a run: created when missing; when it exists the
// host is asked whether to append, and otherwise the old list becomes the
// backup before a new file is made.
Status openListFile(ListRunContext& ctx, ListRunHost& host, ListFile& file) {
    MainState& state = ctx.state;
    const std::string& path = state.listFilePath;
    if (!fileExists(path)) {
        return file.open(path, ListFile::Mode::Create);
    }
    if (host.confirmAppend(path)) {
        return file.open(path, ListFile::Mode::Append);
    }
    state.backupPath = backupPathOf(path);
    if (state.backupPath == path) {
        // Making the backup would delete the list itself.
        return Status::error("the list file cannot be replaced: its backup would be itself", path);
    }
    if (fileExists(state.backupPath)) {
        removeFile(state.backupPath);  // the rename below replaces it anyway
    }
    if (std::rename(path.c_str(), state.backupPath.c_str()) != 0) {
        // Replacing the list without its backup would lose the old list.
        return Status::error(std::string("cannot keep the old list as ") + state.backupPath + ": " +
                                 std::strerror(errno),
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
    // The cut counts characters over the whole path, as it always has; a
    // name of fewer than three characters is replaced whole instead, so the
    // backup never leaves the list's folder.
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
    if (isReadOnlyDrive(path)) {
        state.listFilePath.clear();
        state.lastListPath.clear();
        host.showError("Read-only drive, pick another");
        return false;
    }
    return true;
}

void Command2_Click(ListRunContext& ctx, ListRunHost& host, const std::string& currentDir) {
    std::optional<std::string> chosen = host.chooseListFile(currentDir);
    if (!chosen || chosen->empty()) {
        ctx.state.listFilePath.clear();
        ctx.state.lastListPath.clear();
        return;
    }
    acceptListFile(ctx, host, *chosen);
}

ListRunResult startListRun(ListRunContext& ctx, ListRunHost& host, const std::string& startDir) {
    MainState& state = ctx.state;
    ListRunResult result;
    if (state.listFilePath.empty()) {
        Command2_Click(ctx, host, startDir);
        if (state.listFilePath.empty()) {
            return result;
        }
    }
    ListFile file;
    Status opened = openListFile(ctx, host, file);
    if (!opened.isOk()) {
        state.listFilePath.clear();
        host.showError(opened.toString());
        result.outcome = ListRunResult::Outcome::Failed;
        result.error = opened;
        return result;
    }
    return runListWalk(ctx, host, startDir, file);
}

ListRunResult runListWalk(ListRunContext& ctx, ListRunHost& host, const std::string& startDir,
                          ListFile& file) {
    MainState& state = ctx.state;
    ListRunResult result;
    result.listPath = file.path();
    state.readOnlyDrive = isReadOnlyDrive(startDir);

    state.runTitle.clear();
    state.runTitle = makeRunTitle(host.askTitle(), std::time(nullptr));
    EntryLineWriter out(file);
    if (!state.runTitle.empty()) {
        out.endLine();
        out.writeLine(state.runTitle);
    }

    host.setRunning(true);
    state.busy = true;
    state.abortRequest = false;

    // The component's progress events reach the progress panel, and an abort
    // press can arrive while an archive is read.
    std::function<void(int)> savedCompletion = std::move(ctx.archiver.Completion);
    ctx.archiver.Completion = [&host](int completion) {
        host.setProgress(completion);
        host.yield();
    };

    ListWalker walker(ctx, host, file, out);
    std::string path = startDir;
    Status walked = walker.WalkDirectory(path);
    const bool aborted = state.abortRequest || !state.busy;
    ctx.archiver.Completion = std::move(savedCompletion);

    // Closing steps, whatever ended the walk.
    host.setCaption("DirTally");
    host.showDirectory(startDir, readDirectory(startDir));
    Status written = file.flush();
    result.error = !walked.isOk() ? walked : written;
    host.setEditorText(doneText(result.error));
    host.setStatus("");
    const bool listIsFile = file.ownsDescriptor();
    Status closed = file.close();
    if (result.error.isOk() && !closed.isOk()) {
        result.error = closed;
        host.setEditorText(doneText(result.error));
    }
    host.setRunning(false);
    state.busy = false;
    state.listFilePath.clear();

    result.unreadableDirectories = walker.unreadableDirectories();
    result.unreadableShortcuts = walker.unreadableShortcuts();
    if (!result.error.isOk()) {
        result.outcome = ListRunResult::Outcome::Failed;
    } else if (aborted) {
        result.outcome = ListRunResult::Outcome::Aborted;
    } else {
        result.outcome = ListRunResult::Outcome::Complete;
    }
    if (listIsFile && fileExists(result.listPath)) {
        host.openViewer(result.listPath);
    }
    return result;
}

void abortListRun(ListRunContext& ctx) {
    ctx.archiver.CancelRunning = true;
    ctx.state.busy = false;
    ctx.state.abortRequest = true;
}

}  // namespace dirtally
