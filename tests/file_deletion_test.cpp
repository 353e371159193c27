#include "util/file_deletion.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "faulty_file_system.h"

namespace dirtally {
namespace {

namespace fs = std::filesystem;
using testing::FaultyFileSystem;

struct TempDir {
    fs::path path;
    TempDir() {
        std::string templ = (fs::temp_directory_path() / "dirtally-del-XXXXXX").string();
        path = ::mkdtemp(templ.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

void writeFile(const fs::path& p, const std::string& text = "x") {
    std::ofstream(p, std::ios::binary) << text;
}

TEST(DeleteSelectedFiles, GoesInPaneOrderAndSkipsARefusedFile) {
    TempDir dir;
    const std::string zips = dir.path.string();
    for (const char* name : {"a.zip", "b.zip", "c.zip"}) {
        writeFile(dir.path / name);
    }
    FaultyFileSystem disk;
    disk.fail(FaultyFileSystem::Call::Remove, zips + "/b.zip", EACCES);
    DeletionOutcome out = deleteSelectedFiles(zips, {"a.zip", "b.zip", "gone.zip", "c.zip"}, disk);

    EXPECT_EQ(disk.log(),
              (std::vector<std::string>{"lstat " + zips + "/a.zip", "remove " + zips + "/a.zip",
                                        "lstat " + zips + "/b.zip",
                                        "remove " + zips + "/b.zip -> Permission denied",
                                        "lstat " + zips + "/gone.zip -> No such file or directory",
                                        "lstat " + zips + "/c.zip", "remove " + zips + "/c.zip"}));
    EXPECT_EQ(out.deleted, (std::vector<std::string>{zips + "/a.zip", zips + "/c.zip"}));
    ASSERT_EQ(out.failed.size(), 1u);
    EXPECT_EQ(out.failed[0].toString(), zips + "/b.zip: cannot delete: Permission denied");
    EXPECT_EQ(out.missing, 1u);
    EXPECT_TRUE(fs::exists(dir.path / "b.zip"));
    EXPECT_FALSE(fs::exists(dir.path / "a.zip"));
    EXPECT_FALSE(fs::exists(dir.path / "c.zip"));
}

TEST(DeleteSelectedFiles, RootAndOddNames) {
    FaultyFileSystem disk;
    // Nothing at the root may really go, whoever runs the test.
    disk.fail(FaultyFileSystem::Call::Remove, "/", EACCES);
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
    EXPECT_EQ(refused, (std::vector<std::string>{"/../etc/passwd", "/..", "/", "/sub/x"}));
    EXPECT_TRUE(out.deleted.empty());

    const std::size_t calls = disk.log().size();
    deleteSelectedFiles("/zips", {}, disk);
    EXPECT_EQ(disk.log().size(), calls);
}

TEST(DeleteSelectedFiles, RealFilesReadOnlyLinksAndDirectories) {
    TempDir dir;
    TempDir elsewhere;
    writeFile(dir.path / "read only.zip");
    fs::permissions(dir.path / "read only.zip", fs::perms::owner_read | fs::perms::group_read);
    writeFile(dir.path / "kept.zip");
    writeFile(elsewhere.path / "target.zip", "precious");
    fs::permissions(elsewhere.path / "target.zip", fs::perms::owner_read);
    fs::create_symlink(elsewhere.path / "target.zip", dir.path / "link.zip");
    fs::create_symlink(elsewhere.path / "nothing", dir.path / "dangling.zip");
    fs::create_directory(dir.path / "folder.zip");

    DeletionOutcome out = deleteSelectedFiles(
        dir.path.string(),
        {"read only.zip", "link.zip", "dangling.zip", "folder.zip", "vanished.zip"});

    EXPECT_EQ(out.deleted.size(), 3u);
    EXPECT_TRUE(out.failed.empty());
    EXPECT_EQ(out.missing, 2u);  // the directory and the vanished file
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path / "read only.zip")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path / "link.zip")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path / "dangling.zip")));
    EXPECT_TRUE(fs::is_directory(dir.path / "folder.zip"));
    EXPECT_TRUE(fs::exists(dir.path / "kept.zip"));
    // The link went; what it pointed at is untouched, mode included.
    EXPECT_TRUE(fs::exists(elsewhere.path / "target.zip"));
    EXPECT_EQ(fs::status(elsewhere.path / "target.zip").permissions(), fs::perms::owner_read);
}

TEST(DeleteSelectedFiles, ReadOnlyFileSystemFailsEachFileAndChangesNothing) {
    TempDir dir;
    writeFile(dir.path / "a.zip");
    writeFile(dir.path / "b.zip");
    fs::permissions(dir.path / "a.zip", fs::perms::owner_read);
    FaultyFileSystem disk;
    disk.makeReadOnly(dir.path.string());

    DeletionOutcome out = deleteSelectedFiles(dir.path.string(), {"a.zip", "b.zip"}, disk);

    EXPECT_TRUE(out.deleted.empty());
    ASSERT_EQ(out.failed.size(), 2u);
    EXPECT_EQ(out.failed[1].path(), (dir.path / "b.zip").string());
    EXPECT_EQ(out.failed[0].message(), "cannot delete: Read-only file system");
    EXPECT_TRUE(disk.logOf("set-mode").empty());  // the file's mode is never touched
    EXPECT_EQ(fs::status(dir.path / "a.zip").permissions(), fs::perms::owner_read);
    EXPECT_TRUE(fs::exists(dir.path / "b.zip"));
}

}  // namespace
}  // namespace dirtally
