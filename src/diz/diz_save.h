#pragma once

// Saving a description: the scratch file is written once and then put into
// every selected archive as its "file_id.diz", each archive keeping the
// calendar date of its last-write time. With no scratch folder in the
// context (the command line) there is no scratch file: the bytes go into
// each archive from memory.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diz/diz_host.h"
#include "platform/status.h"

namespace dirtally {

struct SaveOutcome {
    // false for an abort click, an empty editor or a description too large
    // to save (that refusal is the one failure)
    bool started = false;
    bool readOnlyDrive = false;  // the free-space test failed; no archive touched
    int listed = 0;              // archives on the save list
    int saved = 0;               // archives whose add succeeded
    // An abort stopped the save before its last archive was done; when it
    // stopped the add of the archive it was at, that archive's failure (the
    // aborted code) is the last one.
    bool aborted = false;
    bool addAborted = false;
    // One entry per archive whose add failed, then the failure that ended the
    // save early, if any.
    std::vector<Status> failures;
};

// A description is read back only up to kDescriptionLimit bytes (1 MiB): a
// larger one could be stored but never loaded or listed again, so a save
// refuses it. Ok for size bytes that fit.
Status checkDescriptionSize(std::uint64_t size);

// Saves the editor's text ("Save &diz" and "&Save diz..."). While a save
// runs the button reads "&Abort" and the same command stops it.
SaveOutcome saveDescription(DizContext& ctx, DizHost& host);

// The save steps with the scratch file's bytes given. archives, when given,
// replaces the file pane's selection as the save list (full paths); the
// command line uses it. bytes are written as they stand; bytes over the
// description limit are refused before anything changes, and reported.
SaveOutcome saveDescription(DizContext& ctx, DizHost& host, std::string_view bytes,
                            const std::optional<std::vector<std::string>>& archives = std::nullopt);

// The abort of a running save: the flags are set, the end step runs at once,
// and the running save stops before its next archive.
void abortSave(DizContext& ctx, DizHost& host);

}  // namespace dirtally
