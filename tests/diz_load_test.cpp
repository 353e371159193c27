/*
 * Drives loadDescription against a headless host and a DizBench fixture, checking what ends up in
 * the editor, in the Save diz button and menu item, in the focus and in the bench's current file
 * path. Each test builds archives with makeZip or raw bytes and shows a folder in the host with
 * some entries selected. It may also preset the save state, the editor or the scratch file before
 * calling loadDescription, sometimes a second time from inside a pause. The host's onYield hook
 * and yields counter watch the pauses a load makes, while the bench's faulty disk and scratch file
 * show what the load leaves on disk. The last test calls readScratchFile directly.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "diz/diz_load.h"
#include "diz_fixture.h"
#include "platform/file_system.h"
#include "platform/scratch_file.h"

namespace dirtally {
namespace {

using testing::DizBench;
using testing::makeZip;
using Focus = HeadlessDizHost::Focus;

// How a case expects the Save diz button and menu item to end; Unchanged means whatever
// setSaveDizEnabled set beforehand, which is why each case runs with both starting values.
enum class SaveState { Enabled, Disabled, Unchanged };

// One row of OutcomeByCase: a trace label, the file name shown and selected, a builder that writes
// that file, and the expected editor text, save state and focus.
struct OutcomeCase {
    const char* what;
    const char* fileName;
    // Called with the full path from bench.archive(fileName) before the host shows the folder, so
    // the file exists when the load looks for it.
    std::function<void(const std::string& path)> make;
    std::string editor;
    SaveState save;
    Focus focus;
};

// Writes an archive with an upper-case FILE_ID.DIZ member holding diz plus a readme, so cases
// differ only in the description bytes and the file name.
void zipWithDiz(const std::string& path, const std::string& diz) {
    makeZip(path, {{"FILE_ID.DIZ", diz}, {"readme.txt", "read me\r\n"}});
}

TEST(DizLoad, OutcomeByCase) {
    // The first two rows expect no load at all, because the name does not end in zip; "backupzip"
    // and "DEMO.ZIP" show that the ending needs no dot and may be upper case. Rows marked 140
    // leave an empty editor with focus on it, while the 120 and 102 rows put the code into the
    // editor and turn saving off.
    const std::vector<OutcomeCase> cases = {
        {"name without the zip ending", "readme.txt",
         [](const std::string& p) { zipWithDiz(p, "Hi\r\n"); }, "", SaveState::Unchanged,
         Focus::Unchanged},
        {"zip before another ending", "a.zip.txt",
         [](const std::string& p) { zipWithDiz(p, "Hi\r\n"); }, "", SaveState::Unchanged,
         Focus::Unchanged},
        {"zip ending without a dot", "backupzip",
         [](const std::string& p) { zipWithDiz(p, "Hi\r\n"); }, "Hi", SaveState::Enabled,
         Focus::Editor},
        {"upper-case ending", "DEMO.ZIP", [](const std::string& p) { zipWithDiz(p, "Hi\r\n"); },
         "Hi", SaveState::Enabled, Focus::Editor},
        {"no description member (140)", "plain.zip",
         [](const std::string& p) {
             // There is no member with the description's name at all, only a readme.
             makeZip(p, {{"readme.txt", "x"}});
         },
         "", SaveState::Unchanged, Focus::Editor},
        {"description in a sub-folder only (140)", "sub.zip",
         [](const std::string& p) {
             // The name matches only inside a sub-folder, and the expectation shows that such a
             // member is not taken as the description.
             makeZip(p, {{"docs/file_id.diz", "x\r\n"}});
         },
         "", SaveState::Unchanged, Focus::Editor},
        {"damaged description (120)", "crc.zip",
         [](const std::string& p) {
             // Stored rather than compressed, so the flipped data byte spoils only the checksum,
             // which is what the 120 row expects to be reported.
             makeZip(p, {{"FILE_ID.DIZ", "Some description\r\n", testing::Method::Store}});
             testing::flipDataByte(p, "FILE_ID.DIZ");
         },
         "          ** CRC Error ** 120", SaveState::Disabled, Focus::Unchanged},
        {"not an archive (102)", "junk.zip",
         [](const std::string& p) { testing::fillWithGarbage(p); }, "          ** CRC Error ** 102",
         SaveState::Disabled, Focus::Unchanged},
        {"empty description member", "empty.zip", [](const std::string& p) { zipWithDiz(p, ""); },
         "", SaveState::Enabled, Focus::Editor},
    };
    // Each case runs with saving first off and then on, so the Unchanged rows prove the load
    // leaves the state alone and the other rows prove it sets the state either way.
    for (const OutcomeCase& c : cases) {
        for (bool initiallyEnabled : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (initiallyEnabled ? ", enabled" : ", disabled"));
            // Fresh bench and host per run, so no scratch file, loaded record or state carries
            // over between cases or between the two runs.
            DizBench bench;
            c.make(bench.archive(c.fileName));
            HeadlessDizHost host;
            host.showFolder(bench.archives.path(), {c.fileName}, {0});
            host.setSaveDizEnabled(initiallyEnabled);
            // Non-empty starting text, so every row that expects an empty editor shows the load
            // cleared it, even for names it otherwise ignores.
            host.editor = "previous text";

            loadDescription(bench.ctx, host);

            EXPECT_EQ(host.editor, c.editor);
            // The path is recorded for every row, including the ones that load nothing.
            EXPECT_EQ(bench.state.currentFilePath, bench.archive(c.fileName));
            // Example: an Unchanged row run with initiallyEnabled true expects both controls still
            // enabled, while an Enabled row expects true in both runs.
            const bool expectEnabled =
                c.save == SaveState::Unchanged ? initiallyEnabled : c.save == SaveState::Enabled;
            EXPECT_EQ(host.saveDizButtonEnabled, expectEnabled);
            EXPECT_EQ(host.saveDizMenuEnabled, expectEnabled);
            EXPECT_EQ(host.focus, c.focus);
        }
    }
}

// A disk that fails during a load: the editor says why, Save diz stays off
// and no description is kept for a later save.
TEST(DizLoad, DiskFaultsShowTheirReasonAndAllowNoSave) {
    using Call = testing::FaultyFileSystem::Call;
    // Each row names the faulty call, the file it hits, the errno it returns and the exact editor
    // text expected.
    struct Case {
        const char* what;
        Call call;
        const char* on;  // "archive" or "scratch"
        int error;
        std::string editor;  // with "<scratch>" for the scratch file's path
    } cases[] = {
        {"archive that cannot be opened", Call::Open, "archive", EIO,
         "          ** CRC Error ** 101"},
        {"scratch folder full", Call::Write, "scratch", ENOSPC, "          ** CRC Error ** 130"},
        {"scratch file that cannot be read", Call::Read, "scratch", EIO,
         "          ** <scratch>: cannot read the description file: Input/output error **"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DizBench bench;
        zipWithDiz(bench.archive("a.zip"), "Hi\r\n");
        // Picks which path the fault is armed for: the archive itself or the scratch folder.
        const bool onArchive = std::string(c.on) == "archive";
        bench.disk.fail(c.call, onArchive ? bench.archive("a.zip") : bench.scratch.path(), c.error);
        HeadlessDizHost host;
        host.showFolder(bench.archives.path(), {"a.zip"}, {0});
        host.setSaveDizEnabled(true);
        loadDescription(bench.ctx, host);

        std::string editor = c.editor;
        // Puts the real scratch file path in place of the marker; 9 is the length of "<scratch>".
        if (const std::size_t at = editor.find("<scratch>"); at != std::string::npos) {
            editor.replace(at, 9, bench.scratchFile());
        }
        EXPECT_EQ(host.editor, editor);
        EXPECT_FALSE(host.saveDizButtonEnabled);
        EXPECT_FALSE(host.saveDizMenuEnabled);
        // The loaded record must stay invalid, so a later save cannot pick up bytes from this
        // failed load.
        EXPECT_FALSE(bench.ctx.loaded.valid);
        // Proves the armed fault actually fired, so the expected text was not reached by some
        // other path.
        EXPECT_GT(bench.disk.failures(), 0);
        if (c.call == Call::Write) {
            EXPECT_FALSE(testing::pathExists(bench.scratchFile()));  // nothing cut off stays
        }
    }
}

// The rows show the mode is chosen by the first line end. Under CR LF the last two characters are
// dropped whether or not they are a line end, LF-only text gets CR LF for each LF and loses any CR
// after it, and a first lone CR shows the bytes as they are, minus a final CR LF.
TEST(DizLoad, LineEndModes) {
    struct Case {
        const char* what;
        std::string member;
        std::string editor;
    } cases[] = {
        {"CR LF with a final CR LF", "Line one\r\nLine two\r\n", "Line one\r\nLine two"},
        {"CR LF without a final line end loses two characters", "Line one\r\nLine two",
         "Line one\r\nLine t"},
        {"LF only becomes CR LF", "one\ntwo\n", "one\r\ntwo\r\n"},
        {"CR after the first LF vanishes", "one\ntw\ro\r\n", "one\r\ntwo\r\n"},
        {"first line end a lone CR: text mode, bytes unchanged", "ab\rc\nd\r\n", "ab\rc\nd"},
        {"no line end at all: shown whole", "no line end", "no line end"},
        {"a single CR gives an empty editor", "\r", ""},
        {"two bytes CR LF", "\r\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DizBench bench;
        zipWithDiz(bench.archive("a.zip"), c.member);
        HeadlessDizHost host;
        host.showFolder(bench.archives.path(), {"a.zip"}, {0});
        loadDescription(bench.ctx, host);
        EXPECT_EQ(host.editor, c.editor);
        // Every row, even a member of one CR, leaves saving enabled.
        EXPECT_TRUE(host.saveDizButtonEnabled);
        // The scratch file stays behind, holding the member as it was.
        EXPECT_EQ(testing::readBytes(bench.scratchFile()), c.member);
    }
}

// With entries 0 and 1 selected, the load takes the last selected one, b.zip, and shows its text
// without the closing CR LF.
TEST(DizLoad, LastSelectedEntryIsLoaded) {
    DizBench bench;
    zipWithDiz(bench.archive("a.zip"), "first\r\n");
    zipWithDiz(bench.archive("b.zip"), "second\r\n");
    zipWithDiz(bench.archive("c.zip"), "third\r\n");
    HeadlessDizHost host;
    host.showFolder(bench.archives.path(), {"a.zip", "b.zip", "c.zip"}, {0, 1});
    loadDescription(bench.ctx, host);
    EXPECT_EQ(host.editor, "second");
    EXPECT_EQ(bench.state.currentFilePath, bench.archive("b.zip"));
}

// Rows check the path is the folder, exactly one "/" and the last selected name, with the root
// folder not giving "//". With nothing selected, the path still changes from "old" to the folder
// and a "/".
TEST(DizLoad, PathJoinedWithOneSeparator) {
    struct Case {
        const char* folder;
        std::vector<int> selected;
        const char* path;
    } cases[] = {
        {"/", {0}, "/A.ZIP"},
        {"/srv/zips", {0}, "/srv/zips/A.ZIP"},
        {"/srv/zips", {}, "/srv/zips/"},  // nothing selected: the folder and one "/"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        DizBench bench;
        HeadlessDizHost host;
        host.showFolder(c.folder, {"A.ZIP"}, c.selected);
        // Preset, so the expectation proves the load overwrote it.
        bench.state.currentFilePath = "old";
        loadDescription(bench.ctx, host);
        EXPECT_EQ(bench.state.currentFilePath, c.path);
    }
    // With nothing selected nothing else happens.
    DizBench bench;
    HeadlessDizHost host;
    // No selection list is passed, so no entry is selected.
    host.showFolder(bench.archives.path(), {"A.ZIP"});
    host.setSaveDizEnabled(true);
    // With nothing to load, a scratch file already in place must survive and saving that is on
    // must stay on.
    testing::writeBytes(bench.scratchFile(), "kept");
    loadDescription(bench.ctx, host);
    EXPECT_EQ(host.editor, "");
    EXPECT_TRUE(host.saveDizButtonEnabled);
    EXPECT_EQ(host.focus, Focus::Unchanged);
    EXPECT_EQ(testing::readBytes(bench.scratchFile()), "kept");
}

TEST(DizLoad, AbortedExtractLeavesEverythingAsItWas) {
    DizBench bench;
    // Larger than one read chunk, so the abort lands between two reads.
    zipWithDiz(bench.archive("big.zip"), std::string(200 * 1024, 'x'));
    HeadlessDizHost host;
    host.showFolder(bench.archives.path(), {"big.zip"}, {0});
    host.setSaveDizEnabled(true);
    // Every completion callback asks for cancellation, so the extract is cut short and the load
    // must undo its partial scratch file and leave the editor, saving and focus alone.
    bench.zip.Completion = [&](int) { bench.zip.CancelRunning = true; };
    loadDescription(bench.ctx, host);
    EXPECT_EQ(host.editor, "");
    EXPECT_TRUE(host.saveDizButtonEnabled);
    EXPECT_EQ(host.focus, Focus::Unchanged);
    EXPECT_FALSE(fileExists(bench.scratchFile()));
}

// A scratch file left from another archive must not be shown when this archive has no description,
// and the load removes it.
TEST(DizLoad, OldScratchFileNeverPassesForThisArchive) {
    DizBench bench;
    makeZip(bench.archive("plain.zip"), {{"readme.txt", "x"}});
    testing::writeBytes(bench.scratchFile(), "a description from another archive\r\n");
    HeadlessDizHost host;
    host.showFolder(bench.archives.path(), {"plain.zip"}, {0});
    loadDescription(bench.ctx, host);
    EXPECT_EQ(host.editor, "");
    EXPECT_FALSE(fileExists(bench.scratchFile()));
}

// A member with no line end is loaded in byte mode: 1,200 bytes give 1,200 per-byte pauses plus
// one refresh at each of 500 and 1,000 bytes.
TEST(DizLoad, ByteModeFillsTheEditorEvery500Bytes) {
    DizBench bench;
    std::string member;
    for (int i = 0; i < 120; ++i) {
        member += "0123456789";  // 1,200 bytes, no line end
    }
    zipWithDiz(bench.archive("long.zip"), member);
    HeadlessDizHost host;
    host.showFolder(bench.archives.path(), {"long.zip"}, {0});
    std::vector<std::size_t> shownAtYield;
    std::size_t lastShown = 0;
    // Records a size only when it differs from the last one seen, so the list holds one entry per
    // refresh; the final 200 bytes are shown without a pause that sees them.
    host.onYield = [&](int) {
        if (host.editor.size() != lastShown) {
            lastShown = host.editor.size();
            shownAtYield.push_back(lastShown);
        }
    };
    loadDescription(bench.ctx, host);
    EXPECT_EQ(host.editor, member);
    // The editor grew in steps, with events let run after each step.
    EXPECT_EQ(shownAtYield, (std::vector<std::size_t>{500, 1000}));
    // One pause per byte while looking for a line end, one per refresh.
    EXPECT_EQ(host.yields, 1200 + 2);
}

// A byte-mode load of a.zip is under way when, from one of its pauses, the selection moves to
// b.zip and a second load runs. The outer load must then give up, so b.zip's text, path and loaded
// bytes are what remain.
TEST(DizLoad, PausesLeaveNoPartialTextToSaveAndANewerLoadWins) {
    DizBench bench;
    zipWithDiz(bench.archive("a.zip"), std::string(2000, 'a'));  // byte mode
    zipWithDiz(bench.archive("b.zip"), "B\r\n");
    HeadlessDizHost host;
    host.showFolder(bench.archives.path(), {"a.zip", "b.zip"}, {0});
    host.setSaveDizEnabled(true);
    bool saveOffDuringPauses = true;
    bool nested = false;
    // Pause 2001 follows the 2000 per-byte pauses of a.zip's search for a line end; nested stops
    // the inner load's pauses from being checked or from starting a third load.
    host.onYield = [&](int n) {
        if (nested) {
            return;
        }
        // Saving must be off at every pause of the outer load, so half-shown text cannot be saved.
        saveOffDuringPauses = saveOffDuringPauses && !host.saveDizButtonEnabled;
        if (n == 2001) {  // a.zip shows its first 500 bytes; b.zip is loaded now
            nested = true;
            host.pane[0].selected = false;
            host.pane[1].selected = true;
            loadDescription(bench.ctx, host);
        }
    };
    loadDescription(bench.ctx, host);
    EXPECT_TRUE(saveOffDuringPauses);
    EXPECT_EQ(host.editor, "B");
    EXPECT_EQ(bench.state.currentFilePath, bench.archive("b.zip"));
    EXPECT_TRUE(host.saveDizButtonEnabled);
    // The loaded record holds the raw member, CR LF included, not the editor text.
    EXPECT_EQ(bench.ctx.loaded.bytes, "B\r\n");
}

// A directory at the scratch path cannot be read as a file, so readScratchFile must fail, report
// that path and clear the buffer it was given, which starts as "stale".
TEST(ScratchFile, UnreadableScratchFileIsAnError) {
    DizBench bench;
    ASSERT_EQ(::mkdir(bench.scratchFile().c_str(), 0700), 0);
    std::string bytes = "stale";
    const Status read = readScratchFile(bench.scratchFile(), bytes);
    EXPECT_FALSE(read);
    EXPECT_EQ(read.path(), bench.scratchFile());
    EXPECT_TRUE(bytes.empty());
}

}  // namespace
}  // namespace dirtally
