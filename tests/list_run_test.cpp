/*
 * Drives whole list runs over temporary directory trees, then checks the list file, what the host
 * was shown, and the shared MainState. Each ListRunTest builds a ListRunContext from its state, a
 * ZipArchiver on the FaultyFileSystem it shares, a tag reader and an app directory, plus a
 * RecordingHost bound to that context. run() hands the list path over through state.listFilePath,
 * so no file is asked for. Tests steer a run through host.abortAt, which sees the running count of
 * yields, and through disk.fail, which makes one call on one path return an error. The
 * UnreadableNotes tests build a ListRunResult by hand and check only the notes made from it.
 */
#include "listmaker/list_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/zip_archiver.h"
#include "faulty_file_system.h"
#include "list_fixture.h"
#include "listmaker/list_walker.h"
#include "tags/mp3_tag_reader.h"

namespace dirtally {
namespace {

using testing::FaultyFileSystem;
using testing::RecordingHost;
using testing::TempDir;

// The path lines of a list: every line that follows an empty line.
std::vector<std::string> blockPaths(const std::string& list) {
    // Lines are split on CRLF only, so a lone LF stays inside a line. A list that opens with CRLF
    // yields an empty first line, which lets the title after it through as the first path. A run
    // of empty lines still passes the next non-empty line.
    std::vector<std::string> paths;
    std::size_t at = 0;
    bool afterEmpty = false;
    while (at < list.size()) {
        std::size_t end = list.find("\r\n", at);
        if (end == std::string::npos) {
            end = list.size();
        }
        std::string line = list.substr(at, end - at);
        if (afterEmpty && !line.empty()) {
            paths.push_back(line);
        }
        afterEmpty = line.empty();
        // Steps past the two-byte CRLF. After the last line, end equals size, so at goes beyond
        // size and the loop ends without reading a trailing empty line.
        at = end + 2;
    }
    return paths;
}

class ListRunTest : public ::testing::Test {
  protected:
    // ctx and host hold references to members declared above them. Members are built in
    // declaration order, so moving ctx or host above state, archiver, tags, appDir or disk would
    // bind them to objects not yet built.
    ListRunTest() : ctx{state, archiver, tags, appDir.path(), disk}, host(ctx) {
        tree = treeDir.path();
        listPath = listDir.file("list.txt");
    }

    // The list path is set again before each run because a finished or refused run leaves
    // state.listFilePath empty; without it the run would ask the host to choose a file.
    ListRunResult run() {
        state.listFilePath = listPath;
        return startListRun(ctx, host, tree);
    }
    std::string list() const { return testing::readBytes(listPath); }

    TempDir treeDir, listDir, appDir;
    std::string tree, listPath;
    // The real disk unless a test makes it fail.
    FaultyFileSystem disk;
    MainState state;
    // The archiver gets the same disk, so faults set on disk can reach archive work too.
    ZipArchiver archiver{disk};
    Mp3TagReader tags;
    ListRunContext ctx;
    RecordingHost host;
};

TEST_F(ListRunTest, WalksInPreOrderAndSkipsDotDirectories) {
    // /.cache and /a/.git start with a dot, so neither is entered, and the file inside /.cache
    // must not show up either.
    for (const char* d : {"/a", "/a/b", "/a/b/c", "/a/d", "/.cache", "/a/.git"}) {
        testing::makeDir(tree + d);
    }
    testing::writeFile(tree + "/top.txt", "x");
    testing::writeFile(tree + "/a/b/c/deep.txt", "x");
    testing::writeFile(tree + "/.cache/hidden.txt", "x");

    ListRunResult r = run();
    EXPECT_EQ(r.outcome, ListRunResult::Outcome::Complete);
    const std::vector<std::string> expected = {tree, tree + "/a", tree + "/a/b", tree + "/a/b/c",
                                               tree + "/a/d"};
    std::vector<std::string> paths = blockPaths(list());
    ASSERT_FALSE(paths.empty());
    // blockPaths also returns the title, because the list opens with an empty line; the title is
    // dropped before the compare.
    paths.erase(paths.begin());  // the title line
    EXPECT_EQ(paths, expected);
    // The host's walk paths end with a slash, while the list's path lines do not.
    EXPECT_EQ(host.walkPaths.front(), tree + "/");
    EXPECT_EQ(host.walkPaths.back(), tree + "/a/d/");
    EXPECT_EQ(host.runsStarted, 1);
    EXPECT_EQ(host.runsEnded, 1);
    // The panes follow the walk and return to the start directory.
    std::vector<std::string> moved = expected;
    moved.push_back(tree);
    EXPECT_EQ(host.directories, moved);
    EXPECT_EQ(host.editorText, "\r\n                 -Done-");
    EXPECT_EQ(host.viewerOpened, std::vector<std::string>{listPath});
    // A finished run clears listFilePath and busy, so the next Make list asks for a file again.
    EXPECT_TRUE(state.listFilePath.empty());
    EXPECT_FALSE(state.busy);
}

TEST_F(ListRunTest, NoSubdirsWritesOnlyTheStartDirectory) {
    testing::makeDir(tree + "/sub");
    testing::writeFile(tree + "/sub/f.txt", "x");
    state.options.noSubdirs = true;
    run();
    std::vector<std::string> paths = blockPaths(list());
    EXPECT_EQ(paths.size(), 2u);  // title, start directory
    EXPECT_EQ(paths.back(), tree);
}

TEST_F(ListRunTest, AbortAtAYieldStopsBeforeTheNextFileAndRunsTheClosingSteps) {
    testing::writeFile(tree + "/one.txt", "1");
    testing::writeFile(tree + "/two.txt", "2");
    testing::makeDir(tree + "/sub");
    testing::writeFile(tree + "/sub/three.txt", "3");
    // Yield 1 enters the start directory, yield 2 is one.txt's.
    host.abortAt = [](int n) { return n == 2; };
    archiver.CancelRunning = false;

    ListRunResult r = run();
    EXPECT_EQ(r.outcome, ListRunResult::Outcome::Aborted);
    const std::string text = list();
    // File names appear upper-cased in the list, so ONE.TXT is one.txt's entry. The file whose
    // yield saw the abort is still written, the next one is not, and /sub is never entered.
    EXPECT_NE(text.find("ONE.TXT"), std::string::npos);
    EXPECT_EQ(text.find("TWO.TXT"), std::string::npos);
    EXPECT_EQ(text.find("/sub"), std::string::npos);
    // The closing steps run on abort just as on success: -Done- appears in the editor, the panes
    // return to the start directory, and the viewer is opened once.
    EXPECT_EQ(host.editorText, "\r\n                 -Done-");
    EXPECT_EQ(host.directories.back(), tree);
    EXPECT_EQ(host.viewerOpened.size(), 1u);
    EXPECT_FALSE(state.busy);
}

TEST_F(ListRunTest, MakeListDuringAWalkAbortsItAndDoesNothingWhileItUnwinds) {
    testing::writeFile(tree + "/one.txt", "1");
    testing::writeFile(tree + "/two.txt", "2");
    // makeList, not run(), is called here, so the path is set by hand to skip the file question.
    state.listFilePath = listPath;
    std::vector<std::optional<ListRunResult>> presses;
    // Yield 2 is one.txt's: Make list is pressed there, and again at once.
    host.abortAt = [&](int n) {
        if (n == 2) {
            // Inside the walk, the first press aborts it and returns nothing. From then on the run
            // is no longer abortable, though it is still running. So the second press neither
            // aborts again nor starts a run, which abortsPressed and runsStarted both at 1 confirm
            // below.
            EXPECT_TRUE(listRunAbortable(state));
            presses.push_back(makeList(ctx, host, tree));
            EXPECT_FALSE(listRunAbortable(state));
            EXPECT_TRUE(state.listRunning);
            presses.push_back(makeList(ctx, host, tree));
        }
        return false;
    };
    // The outer press starts the run. Its result comes back only after the walk has unwound from
    // the nested presses.
    const std::optional<ListRunResult> r = makeList(ctx, host, tree);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->outcome, ListRunResult::Outcome::Aborted);
    ASSERT_EQ(presses.size(), 2u);
    EXPECT_FALSE(presses[0].has_value());
    EXPECT_FALSE(presses[1].has_value());
    EXPECT_EQ(host.abortsPressed, 1);
    EXPECT_EQ(host.runsStarted, 1);
    EXPECT_EQ(host.runsEnded, 1);
    EXPECT_EQ(list().find("TWO.TXT"), std::string::npos);
    EXPECT_FALSE(state.listRunning);
    EXPECT_FALSE(state.busy);

    // Idle again: the press starts a run, which asks for a list file first.
    host.abortAt = nullptr;
    // The aborted run cleared listFilePath, so this press first asks for a file and gets
    // chosenFile.
    host.chosenFile = listPath;
    const std::optional<ListRunResult> next = makeList(ctx, host, tree);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->outcome, ListRunResult::Outcome::Complete);
    EXPECT_EQ(host.runsStarted, 2);
}

TEST_F(ListRunTest, TheWalkProbesEachDirectoryForItsListFile) {
    testing::makeDir(tree + "/a");
    testing::makeDir(tree + "/b");
    testing::writeFile(tree + "/a/DirTally.txt", "a list inside the tree");
    testing::writeFile(tree + "/b/f.txt", "x");
    // Records which directories the walk reports as holding a list file, and what walkEnded
    // reports for the start directory.
    struct Entered : RecordingHost {
        using RecordingHost::RecordingHost;
        std::vector<std::string> withList;
        bool returnHasList = true;
        void folderEntered(const std::string& dir, const DirListing& listing,
                           bool hasListFile) override {
            // The base is called first so the panes and counts are recorded as in the other tests.
            RecordingHost::folderEntered(dir, listing, hasListFile);
            if (hasListFile) {
                withList.push_back(dir);
            }
        }
        void walkEnded(const std::string& dir, const DirListing& listing,
                       bool hasListFile) override {
            RecordingHost::walkEnded(dir, listing, hasListFile);
            returnHasList = hasListFile;
        }
    } probing(ctx);
    state.listFilePath = listPath;
    const ListRunResult r = startListRun(ctx, probing, tree);
    EXPECT_EQ(r.outcome, ListRunResult::Outcome::Complete);
    // DirTally.txt counts as a list file name. Only /a holds one; /b holds just a plain file.
    EXPECT_EQ(probing.withList, std::vector<std::string>{tree + "/a"});
    EXPECT_FALSE(probing.returnHasList);
    // The start directory has none of its own: the one found on the way stays.
    EXPECT_EQ(state.lastListPath, tree + "/a/DirTally.txt");
}

TEST_F(ListRunTest, AbortDuringAnExtractionStopsTheDirectoryWithoutItsEntry) {
    testing::writeFile(tree + "/a.txt", "a");
    // A description read in more than one piece: the component reports
    // progress between the pieces, and the abort press arrives there.
    testing::makeZip(tree + "/big.zip", {{"FILE_ID.DIZ", std::string(200 * 1024, 'D')}});
    testing::writeFile(tree + "/c.txt", "c");
    // Yields: start directory (1), a.txt (2), big.zip (3), its first progress (4).
    host.abortAt = [](int n) { return n == 4; };
    ListRunResult r = run();
    EXPECT_EQ(r.outcome, ListRunResult::Outcome::Aborted);
    const std::string text = list();
    EXPECT_NE(text.find("A.TXT"), std::string::npos);
    // The archive whose extraction was cut short gets no entry, and the walk stops before c.txt.
    EXPECT_EQ(text.find("BIG.ZIP"), std::string::npos);
    EXPECT_EQ(text.find("C.TXT"), std::string::npos);
    EXPECT_FALSE(archiver.CancelRunning);  // the request lapsed with the extraction
}

TEST_F(ListRunTest, AbortOnEnteringADirectoryWritesNoFurtherBlock) {
    testing::makeDir(tree + "/a");
    testing::makeDir(tree + "/a/b");
    testing::makeDir(tree + "/c");
    testing::writeFile(tree + "/a/b/f.txt", "x");
    // Yields: start dir (1), a (2), a/b (3).
    host.abortAt = [](int n) { return n == 3; };
    ListRunResult r = run();
    EXPECT_EQ(r.outcome, ListRunResult::Outcome::Aborted);
    std::vector<std::string> paths = blockPaths(list());
    paths.erase(paths.begin());
    // a's block is written when a is entered. The abort arrives on entering a/b, so neither a/b
    // nor c gets a block.
    EXPECT_EQ(paths, (std::vector<std::string>{tree, tree + "/a"}));
}

TEST_F(ListRunTest, SymbolicLinkLoopIsPassedOverButOtherLinksAreEntered) {
    testing::makeDir(tree + "/sub");
    testing::makeDir(tree + "/other");
    testing::writeFile(tree + "/other/f.txt", "x");
    // up points to tree, an ancestor, and self points to sub itself, so both would lead back into
    // their own branch and are passed over. side resolves to other, which is not on the branch, so
    // it is walked again as sub/side.
    ASSERT_EQ(::symlink("..", (tree + "/sub/up").c_str()), 0);
    ASSERT_EQ(::symlink(".", (tree + "/sub/self").c_str()), 0);
    ASSERT_EQ(::symlink("../other", (tree + "/sub/side").c_str()), 0);
    ListRunResult r = run();
    EXPECT_EQ(r.outcome, ListRunResult::Outcome::Complete);
    std::vector<std::string> paths = blockPaths(list());
    paths.erase(paths.begin());
    // other appears twice: once under its own path and once through the link.
    EXPECT_EQ(paths,
              (std::vector<std::string>{tree, tree + "/other", tree + "/sub", tree + "/sub/side"}));
}

TEST_F(ListRunTest, DeepBranchesReturnToTheRightDirectoryAndCloseEveryDescriptor) {
    // p/c is a link to a directory elsewhere whose own chain runs far below
    // it; after that branch the walk goes on in p, not in the link's target's
    // parent, which also holds a "z".
    TempDir elsewhere;
    testing::makeDir(elsewhere.file("target"));
    testing::makeDir(elsewhere.file("z"));
    testing::writeFile(elsewhere.file("z/wrong.txt"), "x");
    // Deep enough that p is closed while the link's branch is walked.
    constexpr int kDepth = static_cast<int>(ListWalker::kOpenLevels) + 20;
    // makeDeepChain nests kDepth directories named d. The callback writes bottom.txt only at the
    // deepest level.
    testing::makeDeepChain(elsewhere.file("target"), kDepth, [](int fd, int level) {
        if (level == kDepth) {
            testing::writeFileAt(fd, "bottom.txt", "x");
        }
    });
    testing::makeDir(tree + "/p");
    // The link target is absolute, so c resolves to a directory outside the tree whose parent also
    // holds a z.
    ASSERT_EQ(::symlink(elsewhere.file("target").c_str(), (tree + "/p/c").c_str()), 0);
    testing::makeDir(tree + "/p/z");
    testing::writeFile(tree + "/p/z/right.txt", "x");
    testing::makeDeepChain(tree + "/p/z", kDepth);
    testing::writeFile(tree + "/q.txt", "x");

    // Counting descriptors before and after shows that each directory opened on the way is closed
    // again, including after the abort below.
    const int before = testing::openDescriptors();
    ListRunResult r = run();
    EXPECT_EQ(r.outcome, ListRunResult::Outcome::Complete) << r.error.toString();
    EXPECT_EQ(testing::openDescriptors(), before);
    EXPECT_TRUE(host.unreadable.empty());
    const std::string text = list();
    EXPECT_NE(text.find("BOTTOM.TXT"), std::string::npos);
    // right.txt must follow p/z's own path line directly, which shows the z under p was listed,
    // not the one beside the target.
    EXPECT_NE(text.find("\r\n" + tree + "/p/z\r\nRIGHT.TXT"), std::string::npos);
    EXPECT_EQ(text.find("WRONG.TXT"), std::string::npos);
    const std::vector<std::string> paths = blockPaths(text);
    std::string deepest = tree + "/p/z";
    for (int level = 0; level < kDepth; ++level) {
        deepest += "/d";
    }
    // The walk goes into c before z, so z's chain is walked last and its deepest directory is the
    // final path line.
    EXPECT_EQ(paths.back(), deepest);
    // Title, tree and p make 3. c with its kDepth nested d's is kDepth + 1 more, and p/z with its
    // chain is another kDepth + 1. q.txt is a file and adds no block.
    EXPECT_EQ(paths.size(), std::size_t{1 + 2 + 2 * (kDepth + 1)});  // title, tree, p, c, z

    // An abort deep down closes the branch's descriptors too.
    host.abortAt = [from = host.yields](int n) { return n == from + kDepth; };
    r = run();
    EXPECT_EQ(r.outcome, ListRunResult::Outcome::Aborted);
    EXPECT_EQ(testing::openDescriptors(), before);
}

TEST_F(ListRunTest, AppendKeepsTheOldListAndReplaceKeepsItAsBackup) {
    testing::writeFile(tree + "/f.txt", "x");
    // rfind with position 0 is a starts-with test: the appended list keeps the old text, then a
    // blank line, then the new title.
    testing::writeBytes(listPath, "OLD LIST\r\n");
    host.appendAnswer = AppendAnswer::Append;
    host.title = "CD 1";
    run();
    std::string appended = list();
    EXPECT_EQ(appended.rfind("OLD LIST\r\n\r\nCD 1  -  ", 0), 0u) << appended;
    EXPECT_EQ(host.appendQuestions, 1);

    // The backup name replaces the list's extension, so list.txt becomes list.bak. The older
    // backup already there is overwritten with the appended list.
    const std::string backup = listDir.file("list.bak");
    testing::writeBytes(backup, "OLDER BACKUP");
    host.appendAnswer = AppendAnswer::Replace;
    run();
    EXPECT_EQ(testing::readBytes(backup), appended);
    EXPECT_EQ(state.backupPath, backup);
    // A replaced list starts fresh with its blank line and title; the old text survives only in
    // the backup.
    EXPECT_EQ(list().rfind("\r\nCD 1  -  ", 0), 0u);
    EXPECT_EQ(host.appendQuestions, 2);
}

TEST_F(ListRunTest, ACancelledAppendQuestionStartsNoRunAndChangesNothing) {
    testing::writeFile(tree + "/f.txt", "x");
    testing::writeBytes(listPath, "OLD LIST\r\n");
    const std::string backup = listDir.file("list.bak");
    testing::writeBytes(backup, "OLDER BACKUP");
    // lastListPath is set to show that a cancelled append question leaves it alone, unlike a
    // cancelled file choice, which clears it.
    state.lastListPath = listPath;
    host.appendAnswer = AppendAnswer::Cancel;
    const ListRunResult r = run();
    EXPECT_EQ(r.outcome, ListRunResult::Outcome::NotStarted);
    EXPECT_EQ(host.appendQuestions, 1);
    EXPECT_EQ(list(), "OLD LIST\r\n");
    EXPECT_EQ(testing::readBytes(backup), "OLDER BACKUP");
    EXPECT_EQ(host.runsStarted, 0);
    EXPECT_EQ(host.runsEnded, 0);
    EXPECT_TRUE(host.errors.empty());
    EXPECT_TRUE(host.viewerOpened.empty());
    EXPECT_EQ(state.lastListPath, listPath);
    EXPECT_TRUE(state.listFilePath.empty());
    EXPECT_FALSE(state.busy);
    EXPECT_FALSE(state.listRunning);
}

// A web page is one document: an existing one is replaced, kept as the
// backup, after a question of its own that names the backup (never the
// append question); JSON Lines may be appended to.
TEST_F(ListRunTest, AWebPageIsReplacedAfterItsOwnQuestionAndJsonLinesAppend) {
    testing::writeFile(tree + "/f.txt", "x");
    struct Case {
        const char* name;
        ListFormat format;
        int appendQuestions;
        int replaceQuestions;
        bool keepsOld;
    };
    // Each case reuses the fixture. listPath, the format and the host's counters are reset so one
    // case's questions do not carry into the next.
    for (const Case& c : {Case{"list.html", ListFormat::Html, 0, 1, false},
                          Case{"list.json", ListFormat::Json, 1, 0, true}}) {
        listPath = listDir.file(c.name);
        testing::writeBytes(listPath, "OLD\n");
        state.options.format = c.format;
        host.appendQuestions = 0;
        host.replaceQuestions.clear();
        host.appendAnswer = AppendAnswer::Append;
        const ListRunResult r = run();
        EXPECT_EQ(r.outcome, ListRunResult::Outcome::Complete) << c.name;
        EXPECT_EQ(host.appendQuestions, c.appendQuestions) << c.name;
        EXPECT_EQ(host.replaceQuestions.size(), std::size_t(c.replaceQuestions)) << c.name;
        EXPECT_EQ(list().rfind("OLD\n", 0) == 0, c.keepsOld) << c.name;
        if (!c.keepsOld) {
            // The replace question names the backup the old page will go to.
            EXPECT_EQ(host.replaceQuestions.front(), backupPathOf(listPath));
            EXPECT_EQ(testing::readBytes(backupPathOf(listPath)), "OLD\n");
            EXPECT_EQ(list().rfind("<!DOCTYPE html>", 0), 0u);
        }
    }
}

// Cancel keeps the page and its backup as they are: a second run into a
// page would otherwise delete the first page, kept as the backup, for good.
TEST_F(ListRunTest, ACancelledPageReplacementTouchesNothing) {
    testing::writeFile(tree + "/f.txt", "x");
    listPath = listDir.file("list.html");
    testing::writeBytes(listPath, "SECOND\n");
    testing::writeBytes(backupPathOf(listPath), "FIRST\n");
    state.options.format = ListFormat::Html;
    // A false answer refuses the replacement, so the run must not start.
    host.replaceAnswer = false;
    const ListRunResult r = run();
    EXPECT_EQ(r.outcome, ListRunResult::Outcome::NotStarted);
    EXPECT_EQ(host.replaceQuestions, std::vector<std::string>{backupPathOf(listPath)});
    EXPECT_EQ(host.appendQuestions, 0);
    EXPECT_EQ(list(), "SECOND\n");
    EXPECT_EQ(testing::readBytes(backupPathOf(listPath)), "FIRST\n");
    EXPECT_EQ(host.runsStarted, 0);
    EXPECT_TRUE(host.directories.empty());
    EXPECT_TRUE(host.viewerOpened.empty());
    EXPECT_TRUE(state.listFilePath.empty());
}

TEST_F(ListRunTest, AListFileThatCannotBeOpenedStopsTheRunBeforeTheWalk) {
    // The missing parent directory makes opening the list fail. The run fails with that path
    // before entering any directory.
    listPath = listDir.file("missing-dir/list.txt");
    ListRunResult r = run();
    EXPECT_EQ(r.outcome, ListRunResult::Outcome::Failed);
    EXPECT_EQ(r.error.path(), listPath);
    EXPECT_EQ(host.errors.size(), 1u);
    EXPECT_TRUE(host.directories.empty());
    EXPECT_TRUE(host.viewerOpened.empty());
    EXPECT_TRUE(state.listFilePath.empty());
}

TEST_F(ListRunTest, ABackupThatCannotBeMadeLeavesTheOldListUntouched) {
    testing::writeBytes(listPath, "PRECIOUS");
    // A non-empty directory where the backup must go: the rename fails.
    testing::makeDir(listDir.file("list.bak"));
    testing::writeBytes(listDir.file("list.bak/x"), "x");
    // Replace is chosen so the run needs a backup. Renaming the list onto a non-empty directory
    // fails, and the run stops before the old list is changed or any directory is entered.
    host.appendAnswer = AppendAnswer::Replace;
    ListRunResult r = run();
    EXPECT_EQ(r.outcome, ListRunResult::Outcome::Failed);
    EXPECT_EQ(list(), "PRECIOUS");
    EXPECT_TRUE(host.directories.empty());

    // A list whose name ends in "bak" would be its own backup.
    listPath = listDir.file("old.bak");
    testing::writeBytes(listPath, "PRECIOUS TOO");
    // The answer is still Replace, so the backup would be old.bak itself. The run fails and the
    // file keeps its bytes.
    r = run();
    EXPECT_EQ(r.outcome, ListRunResult::Outcome::Failed);
    EXPECT_EQ(list(), "PRECIOUS TOO");
}

TEST_F(ListRunTest, AShortListNameKeepsItsBackupInItsOwnFolder) {
    testing::writeFile(tree + "/f.txt", "x");
    testing::makeDir(listDir.file("d"));
    // A file beside the list's folder that the backup once replaced.
    testing::writeBytes(listDir.file("bak"), "NOT A BACKUP");
    host.appendAnswer = AppendAnswer::Replace;
    // For names of one and two characters the backup is d/bak, inside the list's folder. The
    // second pass overwrites the first pass's backup with OLD ab.
    for (const char* name : {"a", "ab"}) {
        SCOPED_TRACE(name);
        listPath = listDir.file(std::string("d/") + name);
        testing::writeBytes(listPath, std::string("OLD ") + name);
        ListRunResult r = run();
        EXPECT_EQ(r.outcome, ListRunResult::Outcome::Complete) << r.error.toString();
        EXPECT_EQ(state.backupPath, listDir.file("d/bak"));
        EXPECT_EQ(testing::readBytes(listDir.file("d/bak")), std::string("OLD ") + name);
        EXPECT_NE(list().find("F.TXT"), std::string::npos);
    }
    // The file named bak beside d is untouched, so no backup landed outside d.
    EXPECT_EQ(testing::readBytes(listDir.file("bak")), "NOT A BACKUP");
}

TEST_F(ListRunTest, ChooseListFileCancelledStartsNoRun) {
    // A cancelled file choice forgets the last list path. No error is shown and no directory is
    // entered.
    state.lastListPath = "/somewhere/old.txt";
    host.chosenFile = std::nullopt;
    ListRunResult r = startListRun(ctx, host, tree);
    EXPECT_EQ(r.outcome, ListRunResult::Outcome::NotStarted);
    EXPECT_TRUE(state.lastListPath.empty());
    EXPECT_TRUE(host.errors.empty());
    EXPECT_TRUE(host.directories.empty());

    // With a chosen file the run completes and remembers it in lastListPath, but still leaves
    // listFilePath empty.
    host.chosenFile = listPath;
    r = startListRun(ctx, host, tree);
    EXPECT_EQ(r.outcome, ListRunResult::Outcome::Complete);
    EXPECT_EQ(state.lastListPath, listPath);
    EXPECT_TRUE(state.listFilePath.empty());  // the next run asks again
}

TEST_F(ListRunTest, AnErrorEndsTheWalkAndIsReturnedWithItsFile) {
    testing::writeFile(tree + "/a.txt", "x");
    testing::makeZip(tree + "/b.zip", {{"FILE_ID.DIZ", "B\r\n"}});
    testing::writeFile(tree + "/c.txt", "x");
    testing::makeDir(tree + "/sub");
    // Yields: start directory (1), a.txt (2), b.zip (3). An archive that
    // vanishes after the directory was read ends the walk.
    host.abortAt = [&](int n) {
        if (n == 3) {
            ::unlink((tree + "/b.zip").c_str());
        }
        return false;
    };
    ListRunResult r = run();
    EXPECT_EQ(r.outcome, ListRunResult::Outcome::Failed);
    EXPECT_EQ(r.error.path(), tree + "/b.zip");
    const std::string text = list();
    EXPECT_NE(text.find("A.TXT"), std::string::npos);
    EXPECT_EQ(text.find("C.TXT"), std::string::npos);
    EXPECT_EQ(text.find("/sub"), std::string::npos);
    // On failure the editor shows -Done- and then the error on the next line; rfind at 0 checks
    // that start.
    EXPECT_EQ(host.editorText.rfind("\r\n                 -Done-\r\n", 0), 0u);
    EXPECT_NE(host.editorText.find(tree + "/b.zip"), std::string::npos);
    EXPECT_EQ(host.viewerOpened.size(), 1u);  // the closing steps still ran
}

TEST_F(ListRunTest, ShortcutsWithoutATargetLineAreListedEmptyAndTheWalkGoesOn) {
    testing::writeFile(tree + "/a.url", "[InternetShortcut]\r\n");
    testing::writeFile(tree + "/b.url", "[InternetShortcut]\r\nURL=http://b/\r\n");
    testing::writeFile(tree + "/c.url", "[InternetShortcut]\r\nURL=http://c/\r\n");
    testing::writeFile(tree + "/d.txt", "x");
    testing::makeDir(tree + "/sub");
    testing::writeFile(tree + "/sub/e.txt", "x");
    // Yields: start directory (1), a.url (2), b.url (3), c.url (4). c.url
    // goes away before it is read.
    host.abortAt = [&](int n) {
        if (n == 4) {
            ::unlink((tree + "/c.url").c_str());
        }
        return false;
    };
    ListRunResult r = run();
    EXPECT_EQ(r.outcome, ListRunResult::Outcome::Complete) << r.error.toString();
    // a.url has no URL line, and c.url is gone before it is read. Both count as unreadable
    // shortcuts, yet the walk completes and still reaches sub.
    EXPECT_EQ(r.unreadableShortcuts, 2);
    EXPECT_EQ(host.unreadableShortcuts,
              (std::vector<std::string>{tree + "/a.url", tree + "/c.url"}));
    // The size in the short layout's 9 columns, then the empty target.
    auto head = [](const std::string& name, const std::string& bytes) {
        const std::string digits = std::to_string(bytes.size());
        // Names are padded to 12 columns and the size right-aligned in 9. For A.URL, 20 bytes,
        // that gives 12 - 5 + 9 - 2 = 14 spaces, then 20 and two spaces before the target.
        return name + std::string(12 - name.size() + 9 - digits.size(), ' ') + digits + "  ";
    };
    const std::string text = list();
    EXPECT_NE(text.find("\r\n" + head("A.URL", "[InternetShortcut]\r\n") + "\r\nB.URL"),
              std::string::npos)
        << text;
    // c.url's size is that of its contents before removal, so the size comes from the directory
    // listing taken before the file vanished.
    EXPECT_NE(text.find("http://b/\r\n" + head("C.URL", "[InternetShortcut]\r\nURL=http://c/\r\n") +
                        "\r\nD.TXT"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\r\n" + tree + "/sub\r\nE.TXT"), std::string::npos) << text;
    EXPECT_EQ(host.editorText, "\r\n                 -Done-");
}

// The walk counts its folders as it goes: done of those known, the known
// ones growing as each folder's sub-folders are found; excluded folders and
// those below the depth limit are never counted, a link back into its own
// branch counts as done when it is passed over.
TEST_F(ListRunTest, FolderProgressCountsDoneOfTheKnownFolders) {
    using Counts = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    for (const char* dir : {"/a/x", "/a/y", "/b", "/skip/deep"}) {
        testing::makeDir(tree + dir);
    }
    ASSERT_EQ(::symlink("..", (tree + "/b/up").c_str()), 0);
    // skip is excluded by name, so neither it nor skip/deep is ever counted.
    state.options.excludes = {"skip"};
    ListRunResult r = run();
    ASSERT_EQ(r.outcome, ListRunResult::Outcome::Complete);
    // Entering tree finds a and b, entering a finds x and y, b finds up;
    // each folder done counts, and up is passed over.
    EXPECT_EQ(host.folderCounts,
              (Counts{{0, 3}, {1, 3}, {1, 5}, {2, 5}, {3, 5}, {4, 5}, {4, 6}, {5, 6}, {6, 6}}));

    host.folderCounts.clear();
    state.options.maxDepth = 1;
    run();
    // With maxDepth 1 only tree, a and b are known, since x, y and up lie below the limit. That
    // makes four reports, ending at 3 of 3.
    EXPECT_EQ(host.folderCounts, (Counts{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));

    // An aborted walk ends short of the known folders.
    host.folderCounts.clear();
    state.options.maxDepth = -1;
    // The abort comes at the third run's second yield, so the last report shows fewer done than
    // known.
    host.abortAt = [from = host.yields](int n) { return n == from + 2; };
    EXPECT_EQ(run().outcome, ListRunResult::Outcome::Aborted);
    ASSERT_FALSE(host.folderCounts.empty());
    EXPECT_LT(host.folderCounts.back().first, host.folderCounts.back().second);
}

// A folder that cannot be read is named under "-Done-" with why; the web
// page and JSON Lines mark it, while the text list shows its path line with
// no entries below it.
TEST_F(ListRunTest, AnUnreadableFolderIsNamedAndMarkedInThePageAndJson) {
    testing::writeFile(tree + "/a.txt", "a");
    testing::writeFile(tree + "/locked/in.txt", "in");
    testing::writeFile(tree + "/open/b.txt", "b");
    // Only listing /locked fails, with EACCES, so its file in.txt is never reached.
    disk.fail(FaultyFileSystem::Call::List, tree + "/locked", EACCES);

    ListRunResult r = run();
    ASSERT_EQ(r.outcome, ListRunResult::Outcome::Complete);
    EXPECT_EQ(r.unreadableDirectories, 1);
    ASSERT_EQ(r.namedUnreadableDirectories.size(), 1u);
    EXPECT_EQ(r.namedUnreadableDirectories[0].path(), tree + "/locked");
    const std::vector<std::string> notes = unreadableNotes(r);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].rfind(tree + "/locked: ", 0), 0u) << notes[0];
    EXPECT_NE(notes[0].find(std::strerror(EACCES)), std::string::npos) << notes[0];
    // The note ends with the 29 characters of "; it is listed without files.".
    EXPECT_EQ(notes[0].substr(notes[0].size() - 29), "; it is listed without files.");
    const std::string text = list();
    // In the text list, the locked folder's path line is followed straight by the blank line
    // before the next block.
    EXPECT_NE(text.find("\r\n" + tree + "/locked\r\n\r\n" + tree + "/open\r\n"), std::string::npos)
        << text;

    // Each format writes to a removed list, so its run creates a fresh file and the searches see
    // only that run's output.
    std::filesystem::remove(listPath);
    state.options.format = ListFormat::Json;
    run();
    const std::string json = list();
    // A folder record in JSON Lines holds the type, the path and the depth below the start. For
    // the locked folder it also holds an unreadable field with the reason.
    const std::string lockedRecord =
        "{\"type\":\"folder\",\"path\":\"" + tree + "/locked\",\"depth\":1,\"unreadable\":\"";
    EXPECT_NE(json.find(lockedRecord), std::string::npos) << json;
    EXPECT_NE(json.find(std::strerror(EACCES), json.find(lockedRecord)), std::string::npos);
    // Only that folder is marked.
    EXPECT_EQ(json.find("unreadable"), json.rfind("unreadable"));

    std::filesystem::remove(listPath);
    state.options.format = ListFormat::Html;
    run();
    const std::string page = list();
    // In the page's data a folder is an array. The locked one has an empty entry list, two zeros
    // and then the reason string, while open's entry list is not empty.
    const std::string lockedChunk = "[\"" + tree + "/locked\",1,[],0,0,\"";
    const std::size_t locked = page.find(lockedChunk);
    ASSERT_NE(locked, std::string::npos) << page;
    EXPECT_NE(page.find(std::strerror(EACCES), locked), std::string::npos);
    EXPECT_NE(page.find("[\"" + tree + "/open\",1,[\n"), std::string::npos);
    // The folders' data holds one mark, and the page's script shows it.
    EXPECT_EQ(page.find(",0,0,\"", locked + lockedChunk.size()), std::string::npos);
    EXPECT_NE(page.find("could not be read: "), std::string::npos);
}

TEST(UnreadableNotes, NameTheFirstDirectoriesAndCountTheRest) {
    // Counts 1 and 5 name every directory. Counts 6 and 9 name five and add a count of the rest,
    // singular for one and plural otherwise.
    for (int count : {1, 5, 6, 9}) {
        SCOPED_TRACE(count);
        // unreadableDirectories is the total, while namedUnreadableDirectories holds at most five
        // statuses. Each named note is the path, a colon, the reason, and "; it is listed without
        // files.".
        ListRunResult result;
        result.unreadableDirectories = count;
        std::vector<std::string> notes;
        for (int i = 0; i < count && i < 5; ++i) {
            const std::string path = "/d" + std::to_string(i);
            result.namedUnreadableDirectories.push_back(
                Status::error("cannot read the folder: Permission denied", path));
            notes.push_back(path +
                            ": cannot read the folder: Permission denied; it is listed without "
                            "files.");
        }
        if (count == 6) {
            notes.push_back("1 more directory could not be read and is listed without files.");
        } else if (count == 9) {
            notes.push_back("4 more directories could not be read and are listed without files.");
        }
        EXPECT_EQ(unreadableNotes(result), notes);
    }
}

TEST(UnreadableNotes, SayWhatWasListedWithoutItsContent) {
    struct Case {
        int directories;
        int shortcuts;
        std::vector<std::string> notes;
    } cases[] = {
        {0, 0, {}},
        {1, 0, {"1 directory could not be read and is listed without files."}},
        {2, 0, {"2 directories could not be read and are listed without files."}},
        {0, 1, {"1 shortcut could not be read and is listed without a target."}},
        {0, 12, {"12 shortcuts could not be read and are listed without a target."}},
        {3,
         1,
         {"3 directories could not be read and are listed without files.",
          "1 shortcut could not be read and is listed without a target."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.directories) + " " + std::to_string(c.shortcuts));
        ListRunResult result;
        result.unreadableDirectories = c.directories;
        result.unreadableShortcuts = c.shortcuts;
        EXPECT_EQ(unreadableNotes(result), c.notes);
    }
}

TEST(UnreadableNotes, NameTheFirstDescriptionFilesAndCountTheRest) {
    for (std::size_t count : {1u, 5u, 6u, 8u}) {
        SCOPED_TRACE(count);
        ListRunResult result;
        std::vector<std::string> notes;
        // Here every unreadable description file is stored as a status, but only the first five
        // are named and the rest counted, so 8 gives "3 more".
        for (std::size_t i = 0; i < count; ++i) {
            const std::string path = "/d" + std::to_string(i) + "/FILES.BBS";
            result.unreadableDescriptionFiles.push_back(
                Status::error("cannot read the description file: Input/output error", path));
            if (i < 5) {
                notes.push_back(path +
                                ": cannot read the description file: Input/output error; it "
                                "describes nothing.");
            }
        }
        if (count == 6) {
            notes.push_back("1 more description file could not be read and describes nothing.");
        } else if (count == 8) {
            notes.push_back("3 more description files could not be read and describe nothing.");
        }
        EXPECT_EQ(unreadableNotes(result), notes);
    }
}

// A description file that cannot be read is named to the host with why, and
// the list is the one written without description files: no entry takes a
// description from it, and none is lost or changed.
TEST_F(ListRunTest, AnUnreadableDescriptionFileIsReportedAndTheListIsAsWithoutIt) {
    testing::writeFile(tree + "/DESCRIPT.ION", "a.txt from descript.ion\r\n");
    testing::writeFile(tree + "/a.txt", "a");
    testing::writeFile(tree + "/sub/FILES.BBS", "B.TXT from files.bbs\r\n");
    testing::writeFile(tree + "/sub/b.txt", "b");
    testing::writeFile(tree + "/sub/DESCRIPT.ION", "c.txt from the second\r\n");
    testing::writeFile(tree + "/sub/c.txt", "c");
    // The two runs write to different list files, so the second cannot append to or replace the
    // first.
    listPath = listDir.file("plain.txt");
    run();
    const std::string without = list();
    // Without the description option, no description appears in the list.
    EXPECT_EQ(without.find("from"), std::string::npos) << without;

    // Opening the top DESCRIPT.ION fails with EACCES, and reading sub's fails with EIO. FILES.BBS
    // in sub stays readable.
    disk.fail(FaultyFileSystem::Call::Open, tree + "/DESCRIPT.ION", EACCES);
    disk.fail(FaultyFileSystem::Call::Read, tree + "/sub/DESCRIPT.ION", EIO);
    state.options.descriptionFiles = true;
    listPath = listDir.file("described.txt");
    const ListRunResult r = run();
    EXPECT_EQ(r.outcome, ListRunResult::Outcome::Complete);
    const std::vector<std::string> reported = {
        tree + "/DESCRIPT.ION: cannot open the description file: Permission denied",
        tree + "/sub/DESCRIPT.ION: cannot read the description file: Input/output error"};
    EXPECT_EQ(host.unreadableDescriptionFiles, reported);
    ASSERT_EQ(r.unreadableDescriptionFiles.size(), 2u);
    EXPECT_EQ(r.unreadableDescriptionFiles[1].toString(), reported[1]);
    // Only FILES.BBS, beside the unreadable one, describes its file.
    std::string expected = without;
    const std::size_t b = expected.find("\r\nB.TXT ");
    ASSERT_NE(b, std::string::npos) << without;
    // b + 2 skips the CRLF before B.TXT, so the insert goes at the end of B.TXT's line. The
    // description is written as "From files.bbs", with its first letter capital.
    expected.insert(expected.find("\r\n", b + 2), "From files.bbs");
    EXPECT_EQ(list(), expected);
}

TEST_F(ListRunTest, FullDiskEndsTheRunWithItsReasonAndTheOldListStaysAsBackup) {
    // More than one buffer of the list (64 KiB): the disk fills while the
    // walk is under way.
    for (int d = 0; d < 6; ++d) {
        const std::string dir = tree + "/d" + std::to_string(d);
        testing::makeDir(dir);
        for (int f = 0; f < 400; ++f) {
            testing::writeFile(dir + "/file" + std::to_string(f) + ".txt", "x");
        }
    }
    testing::writeBytes(listPath, "OLD LIST\r\n");
    host.appendAnswer = AppendAnswer::Replace;
    // Writes to the list fail with ENOSPC once 100 bytes have gone to it, which the 100-byte list
    // checked below bears out.
    disk.fail(FaultyFileSystem::Call::Write, listPath, ENOSPC, 100);

    ListRunResult r = run();
    EXPECT_EQ(r.outcome, ListRunResult::Outcome::Failed);
    EXPECT_EQ(r.error.toString(),
              listPath + ": cannot write the list file: No space left on device");
    EXPECT_EQ(host.editorText, "\r\n                 -Done-\r\n" + r.error.toString());
    // The walk stopped at the failure, and the list was closed.
    EXPECT_EQ(std::count(host.directories.begin(), host.directories.end(), tree + "/d5"), 0);
    // No descriptor is left open, and the list is closed exactly once, even though its writes
    // failed.
    EXPECT_EQ(disk.openDescriptors(), 0u);
    EXPECT_EQ(disk.logOf("close " + listPath).size(), 1u);
    EXPECT_EQ(testing::readBytes(listPath).size(), 100u);
    // The backup was made before any write, so the old list survives in list.bak.
    EXPECT_EQ(testing::readBytes(listDir.file("list.bak")), "OLD LIST\r\n");
    EXPECT_FALSE(state.busy);
    EXPECT_TRUE(state.listFilePath.empty());
}

TEST_F(ListRunTest, FailureThatShowsOnlyWhenTheListIsClosedIsReported) {
    testing::writeFile(tree + "/f.txt", "x");
    // Only close fails here: the writes succeed, and the error shows up when the list is closed at
    // the end.
    disk.fail(FaultyFileSystem::Call::Close, listPath, EIO);
    ListRunResult r = run();
    EXPECT_EQ(r.outcome, ListRunResult::Outcome::Failed);
    EXPECT_EQ(r.error.toString(), listPath + ": cannot close the list file: Input/output error");
    EXPECT_EQ(host.editorText, "\r\n                 -Done-\r\n" + r.error.toString());
    EXPECT_EQ(disk.openDescriptors(), 0u);
}

TEST_F(ListRunTest, ReadOnlyDriveIsRefusedBeforeAnythingIsWritten) {
    testing::writeFile(tree + "/a.txt", "a");
    // The list folder's drive reports read-only. The refusal comes before any open for writing, so
    // no list file is created and lastListPath stays empty.
    disk.makeReadOnly(listDir.path());
    host.chosenFile = listPath;
    ListRunResult r = startListRun(ctx, host, tree);
    EXPECT_EQ(r.outcome, ListRunResult::Outcome::NotStarted);
    EXPECT_EQ(host.errors, std::vector<std::string>{"Read-only drive, pick another"});
    EXPECT_TRUE(state.listFilePath.empty());
    EXPECT_TRUE(state.lastListPath.empty());
    EXPECT_TRUE(host.directories.empty());
    EXPECT_TRUE(disk.logOf("open-for-writing").empty());
    EXPECT_FALSE(testing::pathExists(listPath));
}

TEST_F(ListRunTest, ArchivesLoseTheirReadOnlyModeExceptOnAReadOnlyDrive) {
    const std::string pack = tree + "/pack.zip";
    testing::makeZip(pack, {{"FILE_ID.DIZ", "A PACK\r\n"}});
    // Reads the archive's permission bits, or 0 if stat fails.
    auto mode = [&pack] {
        struct stat st {};
        return ::stat(pack.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
    };
    ASSERT_EQ(::chmod(pack.c_str(), 0444), 0);
    ListRunResult r = run();
    EXPECT_EQ(r.outcome, ListRunResult::Outcome::Complete) << r.error.toString();
    // The run sets the archive's owner-write bit: 0444 becomes 0644.
    EXPECT_EQ(mode(), 0644u);

    // On a read-only drive the attributes are left alone and the run goes on.
    ASSERT_EQ(::chmod(pack.c_str(), 0444), 0);
    // The set-mode calls made so far are counted, so the check below shows whether this run made
    // any.
    const std::size_t modeChanges = disk.logOf("set-mode").size();
    disk.makeReadOnly(tree);
    r = run();
    EXPECT_EQ(r.outcome, ListRunResult::Outcome::Complete) << r.error.toString();
    EXPECT_TRUE(state.readOnlyDrive);
    // The description is still read and written with only its first letter capital: A PACK becomes
    // A pack.
    EXPECT_NE(list().find("  A pack\r\n"), std::string::npos) << list();
    EXPECT_EQ(mode(), 0444u);
    EXPECT_EQ(disk.logOf("set-mode").size(), modeChanges);
}

}  // namespace
}  // namespace dirtally
