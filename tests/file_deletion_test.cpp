/*
 * Tests deleteSelectedFiles, which joins each selected name to a folder, lstats the result and
 * removes it, then reports what happened in a DeletionOutcome: the paths deleted, a Status for
 * each failure, and a count of names with nothing to delete. Three of the four cases run against
 * FaultyFileSystem. It logs each call as text and injects an errno for a chosen call and path, so
 * the order of calls and the failure messages can be checked exactly. The other case uses the real
 * disk to cover read-only modes, symlinks and directories.
 */
#include "util/file_deletion.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "faulty_file_system.h"
#include "fixture.h"

namespace dirtally {
namespace {

namespace fs = std::filesystem;
using testing::FaultyFileSystem;

// The temporary stream is flushed and closed at the end of the statement, and a failed write is
// not reported.
void writeFile(const fs::path& p, const std::string& text = "x") {
    std::ofstream(p, std::ios::binary) << text;
}

TEST(DeleteSelectedFiles, GoesInPaneOrderAndSkipsARefusedFile) {
    testing::TempDir temp;
    const fs::path dir = temp.path();
    const std::string zips = dir.string();
    for (const char* name : {"a.zip", "b.zip", "c.zip"}) {
        writeFile(dir / name);
    }
    FaultyFileSystem disk;
    // Only the remove of b.zip is made to fail, with EACCES; in the log the errno appears as its
    // strerror text after "->".
    disk.fail(FaultyFileSystem::Call::Remove, zips + "/b.zip", EACCES);
    // gone.zip is never created, so its lstat fails with ENOENT. It counts in missing rather than
    // failed, and no remove is tried for it.
    DeletionOutcome out = deleteSelectedFiles(zips, {"a.zip", "b.zip", "gone.zip", "c.zip"}, disk);

    // Each remove follows the lstat of the same path, in the order the names were given, and a
    // refused file does not stop the files after it.
    EXPECT_EQ(disk.log(),
              (std::vector<std::string>{"lstat " + zips + "/a.zip", "remove " + zips + "/a.zip",
                                        "lstat " + zips + "/b.zip",
                                        "remove " + zips + "/b.zip -> Permission denied",
                                        "lstat " + zips + "/gone.zip -> No such file or directory",
                                        "lstat " + zips + "/c.zip", "remove " + zips + "/c.zip"}));
    EXPECT_EQ(out.deleted, (std::vector<std::string>{zips + "/a.zip", zips + "/c.zip"}));
    ASSERT_EQ(out.failed.size(), 1u);
    // toString is the path, a colon and a space, then the message.
    EXPECT_EQ(out.failed[0].toString(), zips + "/b.zip: cannot delete: Permission denied");
    EXPECT_EQ(out.missing, 1u);
    EXPECT_TRUE(fs::exists(dir / "b.zip"));
    EXPECT_FALSE(fs::exists(dir / "a.zip"));
    EXPECT_FALSE(fs::exists(dir / "c.zip"));
}

TEST(DeleteSelectedFiles, RootAndOddNames) {
    FaultyFileSystem disk;
    // Nothing at the root may really go, whoever runs the test.
    disk.fail(FaultyFileSystem::Call::Remove, "/", EACCES);
    // Names holding a slash, "..", or nothing at all are refused before any call reaches the file
    // system; only top.zip gets through.
    DeletionOutcome out =
        deleteSelectedFiles("/", {"top.zip", "../etc/passwd", "..", "", "sub/x"}, disk);
    // Only the plain name reaches the file system, joined without a double "/".
    ASSERT_FALSE(disk.log().empty());
    for (const std::string& call : disk.log()) {
        EXPECT_TRUE(call.starts_with("lstat /top.zip") || call.starts_with("remove /top.zip"))
            << call;
    }
    std::vector<std::string> refused;
    for (const Status& failure : out.failed) {
        if (failure.message() == "not a file name") {
            refused.push_back(failure.path());
        }
    }
    // Refused names are reported by their joined paths. Joining the root to an empty name gives
    // "/" rather than "//".
    EXPECT_EQ(refused, (std::vector<std::string>{"/../etc/passwd", "/..", "/", "/sub/x"}));
    EXPECT_TRUE(out.deleted.empty());

    // An empty selection makes no call at all, so the log keeps its length.
    const std::size_t calls = disk.log().size();
    deleteSelectedFiles("/zips", {}, disk);
    EXPECT_EQ(disk.log().size(), calls);
}

TEST(DeleteSelectedFiles, RealFilesReadOnlyLinksAndDirectories) {
    testing::TempDir tempDir;
    testing::TempDir elsewhereDir;
    const fs::path dir = tempDir.path();
    const fs::path elsewhere = elsewhereDir.path();
    writeFile(dir / "read only.zip");
    fs::permissions(dir / "read only.zip", fs::perms::owner_read | fs::perms::group_read);
    writeFile(dir / "kept.zip");
    writeFile(elsewhere / "target.zip", "precious");
    fs::permissions(elsewhere / "target.zip", fs::perms::owner_read);
    fs::create_symlink(elsewhere / "target.zip", dir / "link.zip");
    fs::create_symlink(elsewhere / "nothing", dir / "dangling.zip");
    fs::create_directory(dir / "folder.zip");

    // No file system is passed, so the real one is used.
    DeletionOutcome out = deleteSelectedFiles(
        dir.string(), {"read only.zip", "link.zip", "dangling.zip", "folder.zip", "vanished.zip"});

    // The read-only file, the link and the dangling link are deleted. A file's own mode does not
    // block unlinking it.
    EXPECT_EQ(out.deleted.size(), 3u);
    EXPECT_TRUE(out.failed.empty());
    EXPECT_EQ(out.missing, 2u);  // the directory and the vanished file
    // symlink_status is used so that a dangling link still left behind would be seen rather than
    // followed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "read only.zip")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link.zip")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "dangling.zip")));
    EXPECT_TRUE(fs::is_directory(dir / "folder.zip"));
    EXPECT_TRUE(fs::exists(dir / "kept.zip"));
    // The link went; what it pointed at is untouched, mode included.
    EXPECT_TRUE(fs::exists(elsewhere / "target.zip"));
    EXPECT_EQ(fs::status(elsewhere / "target.zip").permissions(), fs::perms::owner_read);
}

TEST(DeleteSelectedFiles, ReadOnlyFileSystemFailsEachFileAndChangesNothing) {
    testing::TempDir temp;
    const fs::path dir = temp.path();
    writeFile(dir / "a.zip");
    writeFile(dir / "b.zip");
    fs::permissions(dir / "a.zip", fs::perms::owner_read);
    FaultyFileSystem disk;
    // Every change under the folder fails as on a read-only mount, while lstat still succeeds.
    disk.makeReadOnly(dir.string());

    DeletionOutcome out = deleteSelectedFiles(dir.string(), {"a.zip", "b.zip"}, disk);

    EXPECT_TRUE(out.deleted.empty());
    ASSERT_EQ(out.failed.size(), 2u);
    // Failures keep the selection order, so index 1 is b.zip.
    EXPECT_EQ(out.failed[1].path(), (dir / "b.zip").string());
    EXPECT_EQ(out.failed[0].message(), "cannot delete: Read-only file system");
    EXPECT_TRUE(disk.logOf("set-mode").empty());  // the file's mode is never touched
    // The real mode is checked as well: a.zip stays owner-read only.
    EXPECT_EQ(fs::status(dir / "a.zip").permissions(), fs::perms::owner_read);
    EXPECT_TRUE(fs::exists(dir / "b.zip"));
}

}  // namespace
}  // namespace dirtally
