#include "diz/diz_save.h"

#include <sys/stat.h>

#include <cstring>
#include <utility>

#include "archive/libarchive_reader.h"
#include "archive/zip_archiver.h"
#include "diz/archive_date.h"
#include "diz/diz_texts.h"
#include "platform/file_system.h"
#include "platform/join_path.h"
#include "platform/scratch_file.h"
#include "text/case_mapping.h"

namespace dirtally {
namespace {

struct SaveItem {
    std::string path;   // recorded when the save starts
    int position = -1;  // file pane position, -1 when not from the pane
};

void endStep(DizContext& ctx, DizHost& host) {
    ctx.state.busy = false;
    host.saveEnded();
    host.setSaveLockedControlsEnabled(true);
    host.setBusyPointer(false);
    // "&Save diz..." stays disabled until the next successful load.
}

// Ok for a regular file (links followed); otherwise why the archive cannot
// be updated, in the system's words or by what stands there.
Status checkArchivePath(const std::string& archive, FileSystem& fs) {
    struct stat st {};
    if (const int error = fs.status(archive, st); error) {
        return Status::error(std::string("cannot open the archive: ") + std::strerror(error),
                             archive);
    }
    if (!S_ISREG(st.st_mode)) {
        return Status::error(std::string("cannot open the archive: not a regular file (") +
                                 fileKind(st.st_mode) + ")",
                             archive);
    }
    return Status::ok();
}

// Runs one archive's replace and date steps with the scratch file, or with
// bytes when there is none (scratch empty). Returns false when a failure ends
// the whole save.
bool saveOne(DizContext& ctx, DizHost& host, const std::string& archive, const std::string& scratch,
             const std::string& bytes, SaveOutcome& outcome) {
    // Archives DirTally reads through libarchive are never written: passed
    // over, untouched, saying so; the save goes on with the next archive.
    const std::string_view fileName(archive.c_str() + archive.rfind('/') + 1);
    if (!endsWithNoCase(fileName, "zip") && archiveFormatByName(fileName) != ArchiveFormat::None) {
        Status skipped = Status::error(kOnlyZipText, archive);
        host.setEditorText(skipped.toString());
        outcome.failures.push_back(std::move(skipped));
        return true;
    }
    // The archive must be a file we can reach; a missing one ends the save.
    if (Status reachable = checkArchivePath(archive, ctx.fs); !reachable) {
        outcome.failures.push_back(reachable);
        return false;
    }
    if (Status normal = setAttributesNormal(archive, ctx.fs); !normal) {
        outcome.failures.push_back(normal);
        return false;
    }
    CalendarDate date;
    if (Status recorded = recordDate(archive, date, ctx.fs); !recorded) {
        outcome.failures.push_back(recorded);
        return false;
    }

    ZipArchiver& zip = ctx.archiver;
    zip.BooleanOption = false;
    zip.FileSpec = std::string(kScratchName) + '\r';
    zip.ArchiveName = archive;
    (void)zip.Delete();  // staged; written together with the add below
    host.yield();
    zip.BooleanOption = false;
    zip.FileSpec = scratch + '\r';
    zip.ArchiveName = archive;
    // The new archive carries the old one's date before it replaces it.
    zip.KeepDate = true;
    std::function<void(int)> previous = std::move(zip.Completion);
    zip.Completion = [&host](int completion) {
        host.setProgress(completion);
        host.yield();
    };
    const std::int16_t code = scratch.empty() ? zip.AddFromMemory(kScratchName, bytes) : zip.Add(0);
    zip.Completion = std::move(previous);

    if (code != 0) {
        if (code == ArchiveResult::Aborted && !ctx.state.busy) {
            outcome.aborted = true;
            outcome.addAborted = true;
        }
        host.setEditorText(addErrorText(code));
        std::string message =
            "the description could not be written (code " + std::to_string(code) + ")";
        if (!zip.ErrorText.empty()) {
            message += ": " + zip.ErrorText;
        }
        outcome.failures.push_back(Status::error(std::move(message), archive));
    } else {
        ++outcome.saved;
    }
    // An archive whose times cannot be set keeps the time the update gave it.
    (void)restoreDate(archive, date, ctx.fs);
    host.setProgress(0);
    return true;
}

}  // namespace

Status checkDescriptionSize(std::uint64_t size) {
    if (size > kDescriptionLimit) {
        return Status::error(
            "the description is larger than 1 MiB, the most DirTally can read back; no archive "
            "was changed");
    }
    return Status::ok();
}

void abortSave(DizContext& ctx, DizHost& host) {
    ctx.archiver.CancelRunning = true;
    ctx.state.busy = false;
    endStep(ctx, host);
}

SaveOutcome saveDescription(DizContext& ctx, DizHost& host) {
    if (saveAbortable(ctx.state)) {
        abortSave(ctx, host);
        return {};
    }
    const std::string text = host.editorText();
    if (text.empty()) {
        return {};
    }
    // Unedited, the description goes back exactly as it was loaded.
    if (ctx.loaded.valid && text == ctx.loaded.shown) {
        return saveDescription(ctx, host, ctx.loaded.bytes);
    }
    return saveDescription(ctx, host, text + "\r\n");
}

SaveOutcome saveDescription(DizContext& ctx, DizHost& host, std::string_view bytes,
                            const std::optional<std::vector<std::string>>& archives) {
    SaveOutcome outcome;
    if (Status size = checkDescriptionSize(bytes.size()); !size) {
        outcome.failures.push_back(size);
        host.reportError(size);
        return outcome;
    }
    outcome.started = true;
    const RunningScope running(ctx.state.saveRunning);
    ctx.state.busy = true;
    host.saveStarted();
    host.setBusyPointer(true);
    host.focusFileListButton();
    host.setSaveLockedControlsEnabled(false);
    host.setSaveDizMenuEnabled(false);

    // Without a scratch folder (the command line) the bytes go straight into
    // each archive, and nothing is left on disk if the process is killed.
    const std::string scratch =
        ctx.scratchFolder.empty() ? std::string() : joinPath(ctx.scratchFolder, kScratchName);
    const std::string inMemory = scratch.empty() ? std::string(bytes) : std::string();
    if (Status written = scratch.empty() ? Status::ok() : writeScratchFile(scratch, bytes, ctx.fs);
        !written) {
        // Without the scratch file no archive may be touched: the add would
        // put an old or partial description into every one of them.
        outcome.failures.push_back(written);
        host.reportError(written);
        endStep(ctx, host);
        return outcome;
    }

    if (isReadOnlyDrive(ctx.state.currentFilePath, ctx.fs)) {
        host.setEditorText(kReadOnlyDriveText);
        ctx.state.readOnlyDrive = true;
        outcome.readOnlyDrive = true;
        endStep(ctx, host);
        return outcome;
    }

    // The save list holds full paths taken now: a folder change during a
    // pause must not send later archives into another folder's files.
    const std::string folder = host.fileFolder();
    std::vector<SaveItem> items;
    if (archives) {
        for (const std::string& path : *archives) {
            items.push_back({path, -1});
        }
    } else {
        const int count = host.fileCount();
        for (int i = 0; i < count; ++i) {
            if (host.isFileSelected(i)) {
                items.push_back({joinPath(folder, host.fileName(i)), i});
            }
        }
    }
    outcome.listed = static_cast<int>(items.size());

    host.deselectAllFiles();

    int previousPosition = 0;
    for (const SaveItem& item : items) {
        if (!ctx.state.busy) {
            outcome.aborted = true;
            break;
        }
        // The highlight follows the work while the pane still shows the
        // folder the save list was taken from.
        if (item.position >= 0 && host.fileFolder() == folder && item.position < host.fileCount()) {
            if (previousPosition < host.fileCount()) {
                host.setFileSelected(previousPosition, false);
            }
            host.setFileSelected(item.position, true);
            previousPosition = item.position;
        }
        if (!saveOne(ctx, host, item.path, scratch, inMemory, outcome)) {
            host.reportError(outcome.failures.back());
            break;
        }
    }
    endStep(ctx, host);
    return outcome;
}

}  // namespace dirtally
