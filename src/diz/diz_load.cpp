#include "diz/diz_load.h"

#include <cstdint>
#include <utility>

#include "archive/libarchive_reader.h"
#include "archive/reader_process.h"
#include "archive/zip_archiver.h"
#include "diz/diz_texts.h"
#include "platform/file_system.h"
#include "platform/join_path.h"
#include "platform/scratch_file.h"
#include "text/case_mapping.h"

namespace dirtally {
namespace {

// Byte mode shows the text read so far after this many bytes.
constexpr int kRefreshBytes = 500;

// The last selected entry of the file pane, or "" when none is selected.
std::string lastSelectedName(DizHost& host) {
    std::string name;
    const int count = host.fileCount();
    for (int i = 0; i < count; ++i) {
        if (host.isFileSelected(i)) {
            name = host.fileName(i);
        }
    }
    return name;
}

}  // namespace

bool hasZipEnding(std::string_view name) {
    return endsWithNoCase(name, "zip");
}

void loadDescription(DizContext& ctx, DizHost& host) {
    ctx.loaded = {};
    const int generation = ++ctx.loadGeneration;
    host.setEditorText({});
    const std::string name = lastSelectedName(host);
    ctx.state.currentFilePath = joinPath(host.fileFolder(), name);
    // Archives of other formats are read too, straight into memory: only
    // ZIP archives can be changed, so nothing of theirs goes to the scratch
    // file a save writes from.
    const ArchiveFormat other =
        hasZipEnding(name) ? ArchiveFormat::None : archiveFormatByName(name);
    if (!hasZipEnding(name) && other == ArchiveFormat::None) {
        return;
    }

    const std::string scratch = joinPath(ctx.scratchFolder, kScratchName);
    (void)removeScratchFile(scratch, ctx.fs);

    std::int16_t code = 0;
    std::string bytes;
    if (other != ArchiveFormat::None) {
        ArchiveReading reading = readArchiveDescriptionSafely(ctx.state.currentFilePath, other);
        code = reading.result;
        bytes = std::move(reading.bytes);
    } else {
        ZipArchiver& zip = ctx.archiver;
        zip.BooleanOption = false;
        zip.FileSpec = kScratchName;
        zip.TargetFolder = ctx.scratchFolder;
        zip.ArchiveName = ctx.state.currentFilePath;
        code = zip.Extract(0);
    }

    if (code == ArchiveResult::Aborted) {
        return;
    }
    if (code == ArchiveResult::NothingToDo) {
        host.setEditorText({});
        host.focusEditor();
        return;
    }
    if (code > 100) {
        host.setEditorText(crcErrorText(code));
        host.setSaveDizEnabled(false);
        return;
    }

    host.setProgress(0);
    if (other == ArchiveFormat::None && !fileExists(scratch, ctx.fs)) {
        host.setEditorText({});
        host.setSaveDizEnabled(false);
        return;
    }

    // The scratch file is read once; both modes then work on these bytes, so
    // a command run during a pause cannot change what this load shows.
    if (other == ArchiveFormat::None) {
        if (Status read = readScratchFile(scratch, bytes, SIZE_MAX, ctx.fs); !read) {
            host.setEditorText("          ** " + read.toString() + " **");
            host.setSaveDizEnabled(false);
            return;
        }
    }

    // Until the text is whole, a save must not write part of it into
    // archives: Save diz stays off during the pauses below.
    host.setSaveDizEnabled(false);
    auto pause = [&] {
        host.yield();
        return ctx.loadGeneration == generation;
    };

    // Line-end mode from the first line-end byte: CR means text mode; LF, or
    // none at all, means byte mode.
    bool textMode = false;
    for (char c : bytes) {
        if (c == '\r') {
            textMode = true;
            break;
        }
        if (c == '\n') {
            break;
        }
        if (!pause()) {
            return;
        }
    }

    std::string shown;
    if (textMode) {
        // The last two bytes, normally the closing CR LF, are dropped whatever
        // they are; a file of one CR gives an empty editor.
        if (bytes.size() >= 2) {
            shown = bytes.substr(0, bytes.size() - 2);
        }
        host.setEditorText(shown);
    } else {
        shown.reserve(bytes.size() + bytes.size() / 8);
        int sinceRefresh = 0;
        for (char c : bytes) {
            if (c == '\n') {
                shown += "\r\n";
            } else if (c != '\r') {
                shown += c;
            }
            if (++sinceRefresh == kRefreshBytes) {
                host.setEditorText(shown);
                if (!pause()) {
                    return;
                }
                sinceRefresh = 0;
            }
        }
        host.setEditorText(shown);
    }

    ctx.loaded = {true, std::move(shown), std::move(bytes)};
    host.setBusyPointer(false);
    host.setSaveDizEnabled(true);
    host.focusEditor();
}

}  // namespace dirtally
