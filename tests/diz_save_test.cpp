/*
 * Exercises saveDescription and the date helpers on DizBench archives that hold a description
 * between two other members. Each test sets the host's editor, selection and the bench's current
 * file path, then calls saveDescription. It checks the returned SaveOutcome, the caption, locked
 * controls, menu item, highlights and errors, and the bytes left in the archives and the scratch
 * file. onYield hooks watch or disturb the save at its pauses, and FaultyFileSystem injects disk
 * errors. The helpers localTime, localOf and setMtime handle file times in local time.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "diz/archive_date.h"
#include "diz/diz_load.h"
#include "diz/diz_save.h"
#include "diz_fixture.h"

namespace dirtally {
namespace {

using testing::DizBench;
using testing::makeZip;
using testing::ReadMember;

// Members every test archive keeps; data.bin is stored uncompressed, so its archive bytes are the
// payload itself.
const std::vector<testing::Member> kOthers = {
    {"readme.txt", "Read me first.\r\n"},
    {"data.bin", testing::pseudoRandomBytes(3000), testing::Method::Store},
};

// Inserts the description second, so the other members lie on both sides of the one a save
// rewrites.
void makeArchive(const std::string& path, const std::string& diz) {
    std::vector<testing::Member> members = kOthers;
    members.insert(members.begin() + 1, {"FILE_ID.DIZ", diz});
    makeZip(path, members);
}

// The other members must come through a save bit for bit.
void expectOthersKept(const std::string& path) {
    for (const testing::Member& m : kOthers) {
        EXPECT_EQ(DizBench::memberBytes(path, m.name), m.bytes) << path << " " << m.name;
    }
    // Also requires the archive to pass the unzip integrity test.
    EXPECT_TRUE(testing::unzipTestsClean(path)) << path;
}

// tm_isdst set to -1 lets mktime decide on daylight saving, so the result is the given wall-clock
// time in the local zone.
std::time_t localTime(int year, int month, int day, int hour, int minute) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// Reads the modification time and splits it into local calendar fields; a failed stat is reported
// as a test failure.
std::tm localOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    std::tm tm{};
    localtime_r(&st.st_mtim.tv_sec, &tm);
    return tm;
}

// Sets both the access and the modification time to when, with no fraction of a second.
void setMtime(const std::string& path, std::time_t when) {
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// An empty editor ends the save before it starts: caption, busy flag and menu item stay as they
// were, no scratch file is written and the archive keeps its text.
TEST(DizSave, EmptyEditorDoesNothing) {
    DizBench bench;
    makeArchive(bench.archive("a.zip"), "old\r\n");
    HeadlessDizHost host;
    host.showFolder(bench.archives.path(), {"a.zip"}, {0});
    host.saveDizMenuEnabled = true;
    const SaveOutcome outcome = saveDescription(bench.ctx, host);
    EXPECT_FALSE(outcome.started);
    EXPECT_EQ(host.caption, "Save &diz");
    EXPECT_FALSE(bench.state.busy);
    EXPECT_TRUE(host.saveDizMenuEnabled);
    EXPECT_FALSE(testing::pathExists(bench.scratchFile()));
    EXPECT_EQ(DizBench::memberBytes(bench.archive("a.zip"), "file_id.diz"), "old\r\n");
}

TEST(DizSave, DescriptionOverTheLimitIsRefusedBeforeAnythingChanges) {
    // The editor's text plus its closing CR LF is what the archive stores.
    struct Case {
        std::size_t stored;
        bool saved;
    } cases[] = {{kDescriptionLimit, true}, {kDescriptionLimit + 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        DizBench bench;
        makeArchive(bench.archive("a.zip"), "old\r\n");
        const std::string before = testing::readBytes(bench.archive("a.zip"));
        HeadlessDizHost host;
        host.showFolder(bench.archives.path(), {"a.zip"}, {0});
        // Example: for the kDescriptionLimit row the editor gets the limit minus 2 bytes, which
        // with the added CR LF is exactly the limit.
        host.editor = testing::pseudoRandomBytes(c.stored - 2, 3);
        host.saveDizMenuEnabled = true;
        bench.state.currentFilePath = bench.archive("a.zip");
        const SaveOutcome outcome = saveDescription(bench.ctx, host);
        if (c.saved) {
            EXPECT_EQ(outcome.saved, 1);
            EXPECT_TRUE(host.errors.empty());
            // It reads back whole.
            bench.zip.FileSpec = "file_id.diz";
            bench.zip.ArchiveName = bench.archive("a.zip");
            std::string back;
            EXPECT_EQ(bench.zip.ExtractToMemory(back), ArchiveResult::Success);
            EXPECT_TRUE(back == host.editor + "\r\n");
            continue;
        }
        // Over the limit, the save never starts: one failure, shown once in host.errors, and the
        // archive and scratch file are untouched.
        EXPECT_FALSE(outcome.started);
        ASSERT_EQ(outcome.failures.size(), 1u);
        EXPECT_NE(outcome.failures[0].message().find("larger than 1 MiB"), std::string::npos);
        ASSERT_EQ(host.errors.size(), 1u);
        EXPECT_EQ(host.errors[0].message(), outcome.failures[0].message());
        EXPECT_TRUE(testing::readBytes(bench.archive("a.zip")) == before) << "archive changed";
        EXPECT_FALSE(testing::pathExists(bench.scratchFile()));
        // The user can shorten the text and save again at once.
        EXPECT_EQ(host.caption, "Save &diz");
        EXPECT_TRUE(host.lockedControlsEnabled);
        EXPECT_TRUE(host.saveDizMenuEnabled);
        EXPECT_TRUE(host.isFileSelected(0));
        EXPECT_FALSE(bench.state.busy);
    }
}

// With no entry selected, the text still goes to the scratch file with its CR LF, no archive is
// listed or changed, and the menu item ends disabled.
TEST(DizSave, NothingSelectedWritesOnlyTheScratchFile) {
    DizBench bench;
    makeArchive(bench.archive("a.zip"), "old\r\n");
    const std::string before = testing::readBytes(bench.archive("a.zip"));
    HeadlessDizHost host;
    host.showFolder(bench.archives.path(), {"a.zip"});
    host.editor = "New text";
    bench.state.currentFilePath = bench.archive("a.zip");
    const SaveOutcome outcome = saveDescription(bench.ctx, host);
    EXPECT_EQ(outcome.listed, 0);
    EXPECT_EQ(testing::readBytes(bench.scratchFile()), "New text\r\n");
    EXPECT_EQ(testing::readBytes(bench.archive("a.zip")), before);
    EXPECT_TRUE(host.lockedControlsEnabled);
    EXPECT_FALSE(host.saveDizMenuEnabled);
    EXPECT_EQ(host.caption, "Save &diz");
    EXPECT_FALSE(bench.state.busy);
}

// Selects a, b and d, with b remade without a description, to show that the selected archives are
// saved in list order, that one without a description gets one, and that unselected c keeps its
// text.
TEST(DizSave, EverySelectedArchiveInListOrder) {
    DizBench bench;
    const std::vector<std::string> names = {"a.zip", "b.zip", "c.zip", "d.zip"};
    for (const std::string& n : names) {
        makeArchive(bench.archive(n), "old " + n + "\r\n");
    }
    // Overwrites b.zip with only the other members.
    makeZip(bench.archive("b.zip"), kOthers);  // b has no description yet
    HeadlessDizHost host;
    host.showFolder(bench.archives.path(), names, {0, 1, 3});
    host.editor = "Shared\r\ndescription";
    host.saveDizMenuEnabled = true;
    bench.state.currentFilePath = bench.archive("a.zip");

    // At every pause inside the save: which entries are highlighted, and
    // whether the controls are locked.
    std::vector<std::vector<int>> highlighted;
    bool lockedDuringSave = true;
    // Records the selection only when it changes, so the list gives the order in which entries
    // were highlighted.
    host.onYield = [&](int) {
        std::vector<int> on;
        for (int i = 0; i < host.fileCount(); ++i) {
            if (host.isFileSelected(i)) {
                on.push_back(i);
            }
        }
        if (highlighted.empty() || highlighted.back() != on) {
            highlighted.push_back(on);
        }
        // Every pause must find the controls locked, the caption set to Abort, the busy flag and
        // busy pointer on and the menu item off.
        lockedDuringSave = lockedDuringSave && !host.lockedControlsEnabled &&
                           host.caption == "&Abort" && bench.state.busy && host.busyPointer &&
                           !host.saveDizMenuEnabled;
    };
    const SaveOutcome outcome = saveDescription(bench.ctx, host);

    EXPECT_EQ(outcome.listed, 3);
    EXPECT_EQ(outcome.saved, 3);
    EXPECT_TRUE(outcome.failures.empty());
    // Only one entry is highlighted at a time, each selected one in turn, with c skipped.
    EXPECT_EQ(highlighted, (std::vector<std::vector<int>>{{0}, {1}, {3}}));
    EXPECT_TRUE(lockedDuringSave);
    EXPECT_EQ(host.focus, HeadlessDizHost::Focus::FileListButton);
    for (const char* n : {"a.zip", "b.zip", "d.zip"}) {
        EXPECT_EQ(DizBench::memberBytes(bench.archive(n), "file_id.diz"),
                  "Shared\r\ndescription\r\n")
            << n;
        expectOthersKept(bench.archive(n));
    }
    EXPECT_EQ(DizBench::memberBytes(bench.archive("c.zip"), "file_id.diz"), "old c.zip\r\n");
    // After the end step: the last archive stays highlighted, the controls
    // are back, the menu item waits for the next load.
    EXPECT_EQ(highlighted.back(), std::vector<int>{3});
    EXPECT_TRUE(host.lockedControlsEnabled);
    EXPECT_FALSE(host.saveDizMenuEnabled);
    EXPECT_FALSE(host.busyPointer);
    EXPECT_EQ(host.caption, "Save &diz");
    EXPECT_FALSE(bench.state.busy);
    // The editor keeps the user's text, without the CR LF the archives got.
    EXPECT_EQ(host.editor, "Shared\r\ndescription");
    EXPECT_EQ(host.progress, 0);
}

// b.zip holds garbage: its failure is recorded and shown in the editor with its code, its bytes
// stay as they were, and c.zip is still saved after it.
TEST(DizSave, FailedAddShowsTheCodeAndTheSaveGoesOn) {
    DizBench bench;
    makeArchive(bench.archive("a.zip"), "old\r\n");
    testing::fillWithGarbage(bench.archive("b.zip"));
    makeArchive(bench.archive("c.zip"), "old\r\n");
    const std::string garbage = testing::readBytes(bench.archive("b.zip"));
    HeadlessDizHost host;
    host.showFolder(bench.archives.path(), {"a.zip", "b.zip", "c.zip"}, {0, 1, 2});
    host.editor = "New";
    bench.state.currentFilePath = bench.archive("a.zip");
    const SaveOutcome outcome = saveDescription(bench.ctx, host);
    EXPECT_EQ(outcome.saved, 2);
    ASSERT_EQ(outcome.failures.size(), 1u);
    EXPECT_EQ(outcome.failures[0].path(), bench.archive("b.zip"));
    EXPECT_EQ(host.editor, "          Error # 102");
    EXPECT_EQ(testing::readBytes(bench.archive("b.zip")), garbage);
    EXPECT_EQ(DizBench::memberBytes(bench.archive("c.zip"), "file_id.diz"), "New\r\n");
}

// b.zip does not exist; unlike a damaged archive, this ends the save, so c.zip keeps its old text
// and the controls come back.
TEST(DizSave, MissingArchiveEndsTheSave) {
    DizBench bench;
    makeArchive(bench.archive("a.zip"), "old\r\n");
    makeArchive(bench.archive("c.zip"), "old\r\n");
    HeadlessDizHost host;
    host.showFolder(bench.archives.path(), {"a.zip", "b.zip", "c.zip"}, {0, 1, 2});
    host.editor = "New";
    bench.state.currentFilePath = bench.archive("a.zip");
    const SaveOutcome outcome = saveDescription(bench.ctx, host);
    EXPECT_EQ(outcome.saved, 1);
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0].path(), bench.archive("b.zip"));
    EXPECT_EQ(DizBench::memberBytes(bench.archive("c.zip"), "file_id.diz"), "old\r\n");
    EXPECT_EQ(host.caption, "Save &diz");
    EXPECT_TRUE(host.lockedControlsEnabled);
    EXPECT_FALSE(bench.state.busy);
}

TEST(DizSave, RefusedPermissionIsNamedBesideTheCode) {
    DizBench bench;
    makeArchive(bench.archive("a.zip"), "old\r\n");
    const std::string before = testing::readBytes(bench.archive("a.zip"));
    // Anyone may read the archive and its folder, no one but root may write
    // that folder, and anyone may write the scratch folder. The save runs as
    // nobody under root (who writes anything), as the user itself otherwise.
    ASSERT_EQ(::chmod(bench.archives.path().c_str(), 0555), 0);
    ASSERT_EQ(::chmod(bench.scratch.path().c_str(), 0777), 0);
    // The pipe carries the first failure's message out of the unprivileged run.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const int code = testing::runUnprivileged([&] {
        ::close(pipeFds[0]);
        if (::access(bench.archive("a.zip").c_str(), R_OK) != 0 ||
            ::access(bench.scratch.path().c_str(), W_OK) != 0) {
            return 98;  // the test's folders lie where others cannot go
        }
        HeadlessDizHost host;
        host.showFolder(bench.archives.path(), {"a.zip"}, {0});
        host.editor = "New";
        bench.state.currentFilePath = bench.archive("a.zip");
        const SaveOutcome outcome = saveDescription(bench.ctx, host);
        const std::string message =
            outcome.failures.empty() ? "no failure" : outcome.failures[0].message();
        return ::write(pipeFds[1], message.data(), message.size()) ==
                       static_cast<ssize_t>(message.size())
                   ? 0
                   : 1;
    });
    ::close(pipeFds[1]);
    ::chmod(bench.archives.path().c_str(), 0755);
    std::string message(4096, '\0');
    const ssize_t n = ::read(pipeFds[0], message.data(), message.size());
    ::close(pipeFds[0]);
    message.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    // 98 is returned above when the folders cannot be reached, and 99 is not returned by the
    // lambda, so it comes from runUnprivileged; either way the test is skipped.
    if (code == 99 || code == 98) {
        GTEST_SKIP() << "cannot run as another user here";
    }
    ASSERT_EQ(code, 0);
    // The message holds code 130 followed by the system's reason for refusing the write.
    EXPECT_TRUE(message.starts_with("the description could not be written (code 130): "))
        << message;
    EXPECT_TRUE(message.ends_with("Permission denied")) << message;
    EXPECT_EQ(testing::readBytes(bench.archive("a.zip")), before);
}

// A second saveDescription call during a pause acts as the Abort click: it starts nothing, clears
// busy and restores the caption at once, and the running save stops at b.zip.
TEST(DizSave, AbortClickStopsBeforeTheNextArchive) {
    DizBench bench;
    for (const char* n : {"a.zip", "b.zip", "c.zip"}) {
        makeArchive(bench.archive(n), "old\r\n");
    }
    const std::string oldB = testing::readBytes(bench.archive("b.zip"));
    HeadlessDizHost host;
    host.showFolder(bench.archives.path(), {"a.zip", "b.zip", "c.zip"}, {0, 1, 2});
    host.editor = "New";
    bench.state.currentFilePath = bench.archive("a.zip");
    int aborts = 0;
    host.onYield = [&](int) {
        // The click arrives while b.zip is between its delete and its add.
        if (aborts == 0 && host.isFileSelected(1)) {
            ++aborts;
            const SaveOutcome nested = saveDescription(bench.ctx, host);
            EXPECT_FALSE(nested.started);
            EXPECT_EQ(host.caption, "Save &diz");
            EXPECT_FALSE(bench.state.busy);
        }
    };
    saveDescription(bench.ctx, host);
    EXPECT_EQ(aborts, 1);
    EXPECT_EQ(DizBench::memberBytes(bench.archive("a.zip"), "file_id.diz"), "New\r\n");
    EXPECT_EQ(testing::readBytes(bench.archive("b.zip")), oldB);
    // The stopped archive is reported with code 190, while a.zip keeps its new text and b.zip its
    // old bytes.
    EXPECT_EQ(host.editor, "          Error # 190");
    EXPECT_EQ(DizBench::memberBytes(bench.archive("c.zip"), "file_id.diz"), "old\r\n");
    EXPECT_FALSE(bench.state.busy);
    EXPECT_EQ(host.caption, "Save &diz");
    EXPECT_TRUE(host.lockedControlsEnabled);
    // The request lapsed with the add it stopped.
    EXPECT_FALSE(bench.zip.CancelRunning);
}

// At the first pause the host switches to another folder with the same names, and the save must
// keep working in the folder it started with.
TEST(DizSave, FolderChangeDuringAPauseCannotRedirectLaterArchives) {
    DizBench bench;
    testing::TempDir other;
    for (const char* n : {"a.zip", "b.zip"}) {
        makeArchive(bench.archive(n), "old\r\n");
        makeArchive(other.file(n), "other folder\r\n");
    }
    HeadlessDizHost host;
    host.showFolder(bench.archives.path(), {"a.zip", "b.zip"}, {0, 1});
    host.editor = "New";
    bench.state.currentFilePath = bench.archive("a.zip");
    host.onYield = [&](int n) {
        if (n == 1) {
            host.showFolder(other.path(), {"a.zip", "b.zip"});
        }
    };
    const SaveOutcome outcome = saveDescription(bench.ctx, host);
    EXPECT_EQ(outcome.saved, 2);
    for (const char* n : {"a.zip", "b.zip"}) {
        EXPECT_EQ(DizBench::memberBytes(bench.archive(n), "file_id.diz"), "New\r\n") << n;
        EXPECT_EQ(DizBench::memberBytes(other.file(n), "file_id.diz"), "other folder\r\n") << n;
    }
    // The other folder's entries are not highlighted for work they did not get.
    EXPECT_FALSE(host.isFileSelected(0));
    EXPECT_FALSE(host.isFileSelected(1));
}

// The bench's disk reports the archives' drive as read-only. The save must set both read-only
// flags, show Read only drive and keep the text in the scratch file, without trying any disk call
// that could fail.
TEST(DizSave, ReadOnlyDriveTouchesNoArchive) {
    DizBench bench;
    const std::string archive = bench.archive("a.zip");
    makeArchive(archive, "old\r\n");
    const std::string before = testing::readBytes(archive);
    bench.disk.makeReadOnly(bench.archives.path());
    HeadlessDizHost host;
    host.showFolder(bench.archives.path(), {"a.zip"}, {0});
    host.editor = "New";
    bench.state.currentFilePath = archive;
    const SaveOutcome outcome = saveDescription(bench.ctx, host);
    EXPECT_TRUE(outcome.readOnlyDrive);
    EXPECT_TRUE(bench.state.readOnlyDrive);
    EXPECT_EQ(host.editor, "Read only drive");
    EXPECT_EQ(testing::readBytes(archive), before);
    // The user's text is kept in the scratch file.
    EXPECT_EQ(testing::readBytes(bench.scratchFile()), "New\r\n");
    EXPECT_EQ(host.caption, "Save &diz");
    EXPECT_TRUE(host.lockedControlsEnabled);
    EXPECT_TRUE(host.isFileSelected(0));  // the save list was never built
    EXPECT_EQ(bench.disk.failures(), 0);  // nothing was even tried
}

// A disk that turns read-only, fills or fails after the free-space test:
// every archive is tried, each stays byte for byte, and each failure is
// named with its reason.
TEST(DizSave, DiskFaultsLeaveEachArchiveByteForByte) {
    using Call = testing::FaultyFileSystem::Call;
    struct Case {
        const char* what;
        Call call;
        int error;
    } cases[] = {
        {"read-only, found on making the new archive", Call::OpenForWriting, EROFS},
        {"read-only, found on asking for write access", Call::Access, EROFS},
        {"full", Call::Write, ENOSPC},
        {"failing", Call::Write, EIO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DizBench bench;
        for (const char* name : {"a.zip", "b.zip"}) {
            makeArchive(bench.archive(name), "old\r\n");
        }
        const std::string before = testing::readBytes(bench.archive("a.zip"));
        bench.disk.fail(c.call, bench.archives.path(), c.error);
        HeadlessDizHost host;
        host.showFolder(bench.archives.path(), {"a.zip", "b.zip"}, {0, 1});
        host.editor = "New";
        bench.state.currentFilePath = bench.archive("a.zip");
        const SaveOutcome outcome = saveDescription(bench.ctx, host);

        // Both archives fail and are reported in list order, so the save does not stop at the
        // first.
        EXPECT_EQ(outcome.saved, 0);
        ASSERT_EQ(outcome.failures.size(), 2u);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(
                outcome.failures[i].toString(),
                bench.archive(i == 0 ? "a.zip" : "b.zip") +
                    ": the description could not be written (code 130): " + std::strerror(c.error));
        }
        EXPECT_EQ(host.editor, "          Error # 130");
        EXPECT_EQ(testing::readBytes(bench.archive("a.zip")), before);
        EXPECT_EQ(testing::readBytes(bench.archive("b.zip")), before);
        // No temporary file is left beside the archives.
        EXPECT_EQ(testing::folderNames(bench.archives.path()),
                  (std::vector<std::string>{"a.zip", "b.zip"}));
        EXPECT_EQ(host.caption, "Save &diz");
        EXPECT_TRUE(host.lockedControlsEnabled);
        EXPECT_FALSE(bench.state.busy);
    }
}

TEST(DizSave, ScratchFileThatCannotBeWrittenTouchesNoArchive) {
    DizBench bench;
    makeArchive(bench.archive("a.zip"), "old\r\n");
    const std::string before = testing::readBytes(bench.archive("a.zip"));
    // The scratch folder does not exist, so the scratch file cannot be written; the error is
    // reported, the editor text is kept and no archive is touched.
    bench.ctx.scratchFolder = bench.scratch.file("missing-folder");
    HeadlessDizHost host;
    host.showFolder(bench.archives.path(), {"a.zip"}, {0});
    host.editor = "Keep me";
    bench.state.currentFilePath = bench.archive("a.zip");
    const SaveOutcome outcome = saveDescription(bench.ctx, host);
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(outcome.saved, 0);
    EXPECT_EQ(host.editor, "Keep me");
    EXPECT_EQ(testing::readBytes(bench.archive("a.zip")), before);
    EXPECT_EQ(host.caption, "Save &diz");
    EXPECT_TRUE(host.lockedControlsEnabled);
}

TEST(DizSave, ScratchFileIsNeverWrittenThroughALink) {
    DizBench bench;
    makeArchive(bench.archive("a.zip"), "old\r\n");
    const std::string victim = bench.archives.file("victim.txt");
    testing::writeBytes(victim, "precious");
    // A symlink at the scratch path points at another file; the save must leave the target as it
    // was and put a regular file at the scratch path.
    ASSERT_EQ(::symlink(victim.c_str(), bench.scratchFile().c_str()), 0);
    HeadlessDizHost host;
    host.showFolder(bench.archives.path(), {"a.zip"}, {0});
    host.editor = "New";
    bench.state.currentFilePath = bench.archive("a.zip");
    saveDescription(bench.ctx, host);
    EXPECT_EQ(testing::readBytes(victim), "precious");
    struct stat st {};
    ASSERT_EQ(::lstat(bench.scratchFile().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(DizBench::memberBytes(bench.archive("a.zip"), "file_id.diz"), "New\r\n");
}

TEST(DizSave, KeepsTheCalendarDateAndTakesTheTimeOfTheUpdate) {
    DizBench bench;
    const std::string archive = bench.archive("old.zip");
    makeArchive(archive, "old\r\n");
    // Dated 3:04 on 17 May 1998 and then selected through a symlink. After the save the link is
    // still a link and the archive keeps its calendar date, but its time of day is taken from the
    // save.
    setMtime(archive, localTime(1998, 5, 17, 3, 4));
    // Reached through a link: the archive itself keeps its date.
    const std::string link = bench.archive("link.zip");
    ASSERT_EQ(::symlink(archive.c_str(), link.c_str()), 0);
    HeadlessDizHost host;
    host.showFolder(bench.archives.path(), {"link.zip", "old.zip"}, {0});
    host.editor = "New";
    bench.state.currentFilePath = link;
    const std::time_t before = std::time(nullptr);
    saveDescription(bench.ctx, host);
    const std::time_t after = std::time(nullptr);

    EXPECT_EQ(DizBench::memberBytes(archive, "file_id.diz"), "New\r\n");
    struct stat st {};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    const std::tm saved = localOf(archive);
    // tm_year counts from 1900 and tm_mon from 0, so 98 and 4 mean 1998 and May.
    EXPECT_EQ(saved.tm_year, 98);
    EXPECT_EQ(saved.tm_mon, 4);
    EXPECT_EQ(saved.tm_mday, 17);
    // The time of day is the update's: between the clock before and after.
    std::tm lo{}, hi{};
    localtime_r(&before, &lo);
    localtime_r(&after, &hi);
    // Seconds since local midnight, for comparing the saved time of day with the clock taken
    // before and after the save.
    const int secondOfDay = saved.tm_hour * 3600 + saved.tm_min * 60 + saved.tm_sec;
    const int loSecond = lo.tm_hour * 3600 + lo.tm_min * 60 + lo.tm_sec;
    const int hiSecond = hi.tm_hour * 3600 + hi.tm_min * 60 + hi.tm_sec;
    // time() and the file system's clock tick separately: allow one second.
    if (loSecond <= hiSecond) {  // not across midnight
        EXPECT_GE(secondOfDay, loSecond - 1);
        EXPECT_LE(secondOfDay, hiSecond + 1);
    }
}

// restoreDate keeps the access time and the modification time's time of day, nanoseconds included,
// and replaces only its date, so 21:30.25 on 8 July 2020 becomes 21:30.25 on 31 December 1999.
// recordDate reads that date back, and a missing file makes restoreDate fail.
TEST(ArchiveDate, RestoreKeepsTheAccessTime) {
    testing::TempDir dir;
    const std::string file = dir.file("f.zip");
    testing::writeBytes(file, "x");
    struct timespec times[2] = {{localTime(2001, 2, 3, 4, 5), 0},
                                {localTime(2020, 7, 8, 21, 30), 250000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    ASSERT_TRUE(restoreDate(file, {1999, 12, 31}));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, times[0].tv_sec);
    EXPECT_EQ(st.st_mtim.tv_sec, localTime(1999, 12, 31, 21, 30));
    EXPECT_EQ(st.st_mtim.tv_nsec, 250000000);
    CalendarDate date;
    ASSERT_TRUE(recordDate(file, date));
    EXPECT_EQ(date.year, 1999);
    EXPECT_EQ(date.month, 12);
    EXPECT_EQ(date.day, 31);
    EXPECT_FALSE(restoreDate(dir.file("missing.zip"), {1999, 12, 31}));
}

// An archive whose only member is the description must still pass the integrity test at every
// pause of the save, and it must end with just the new member.
TEST(DizSave, ArchiveHoldingOnlyItsDescriptionSurvives) {
    DizBench bench;
    const std::string archive = bench.archive("only.zip");
    makeZip(archive, {{"FILE_ID.DIZ", "old\r\n"}});
    HeadlessDizHost host;
    host.showFolder(bench.archives.path(), {"only.zip"}, {0});
    host.editor = "New";
    bench.state.currentFilePath = archive;
    bool existedAtEveryPause = true;
    host.onYield = [&](int) { existedAtEveryPause &= testing::unzipTestsClean(archive); };
    const SaveOutcome outcome = saveDescription(bench.ctx, host);
    EXPECT_EQ(outcome.saved, 1);
    EXPECT_TRUE(existedAtEveryPause);
    const auto members = DizBench::members(archive);
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].bytes, "New\r\n");
}

TEST(DizSave, NoCapOnTheNumberOfArchives) {
    // On a tmpfs where one can be mounted (root), where the archive
    // component's syncs cost nothing; in the archives' folder otherwise.
    testing::TmpfsMount mount("size=32m");
    DizBench bench;
    // Falls back to the archives' folder when the tmpfs could not be mounted.
    const std::string folder = mount.mounted() ? mount.path() : bench.archives.path();
    std::vector<std::string> names;
    std::vector<int> all;
    // 1001 names from a1000.zip to a2000.zip, all four digits wide, so they sort in the order they
    // are listed.
    for (int i = 0; i < 1001; ++i) {
        names.push_back("a" + std::to_string(1000 + i) + ".zip");
        all.push_back(i);
    }
    const std::string first = folder + "/" + names[0];
    makeZip(first, {{"FILE_ID.DIZ", "old\r\n"}});
    const std::string bytes = testing::readBytes(first);
    // The rest are byte copies of the first archive rather than archives built one by one.
    for (std::size_t i = 1; i < names.size(); ++i) {
        testing::writeBytes(folder + "/" + names[i], bytes);
    }
    HeadlessDizHost host;
    host.showFolder(folder, names, all);
    host.editor = "New";
    bench.state.currentFilePath = first;
    const SaveOutcome outcome = saveDescription(bench.ctx, host);
    // Every one of the 1001 archives is saved, the last one included.
    EXPECT_EQ(outcome.saved, 1001);
    EXPECT_EQ(DizBench::memberBytes(folder + "/" + names.back(), "file_id.diz"), "New\r\n");
}

}  // namespace
}  // namespace dirtally
