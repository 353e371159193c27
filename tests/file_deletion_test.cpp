#include "util/file_deletion.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace dirtally {
namespace {

namespace fs = std::filesystem;

// Records every call; paths in failing are refused, paths in absent do not exist.
class RecordingOps : public DeletionFileOps {
  public:
    std::set<std::string> failing;
    std::set<std::string> absent;
    std::vector<std::string> calls;

    bool exists(const std::string& path) override {
        calls.push_back("exists " + path);
        return absent.count(path) == 0;
    }
    Status remove(const std::string& path) override {
        calls.push_back("remove " + path);
        if (failing.count(path)) {
            return Status::error("in use", path);
        }
        return Status::ok();
    }
};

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

TEST(DeleteSelectedFiles, GoesInPaneOrderAndSkipsFailures) {
    RecordingOps ops;
    ops.failing = {"/zips/b.zip"};
    ops.absent = {"/zips/gone.zip"};
    DeletionOutcome out =
        deleteSelectedFiles("/zips", {"a.zip", "b.zip", "gone.zip", "c.zip"}, ops);

    EXPECT_EQ(ops.calls, (std::vector<std::string>{"exists /zips/a.zip", "remove /zips/a.zip",
                                                   "exists /zips/b.zip", "remove /zips/b.zip",
                                                   "exists /zips/gone.zip", "exists /zips/c.zip",
                                                   "remove /zips/c.zip"}));
    EXPECT_EQ(out.deleted, (std::vector<std::string>{"/zips/a.zip", "/zips/c.zip"}));
    ASSERT_EQ(out.failed.size(), 1u);
    EXPECT_EQ(out.failed[0].path(), "/zips/b.zip");
    EXPECT_EQ(out.missing, 1u);
}

TEST(DeleteSelectedFiles, RootAndOddNames) {
    RecordingOps ops;
    DeletionOutcome out =
        deleteSelectedFiles("/", {"top.zip", "../etc/passwd", "..", "", "sub/x"}, ops);
    // Only the plain name reaches the file system, joined without a double "/".
    EXPECT_EQ(ops.calls, (std::vector<std::string>{"exists /top.zip", "remove /top.zip"}));
    EXPECT_EQ(out.deleted, (std::vector<std::string>{"/top.zip"}));
    EXPECT_EQ(out.failed.size(), 4u);

    ops.calls.clear();
    deleteSelectedFiles("/zips", {}, ops);
    EXPECT_TRUE(ops.calls.empty());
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
        {"read only.zip", "link.zip", "dangling.zip", "folder.zip", "vanished.zip"},
        realDeletionFileOps());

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
    if (::mount("tmpfs", dir.path.c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    writeFile(dir.path / "a.zip");
    writeFile(dir.path / "b.zip");
    fs::permissions(dir.path / "a.zip", fs::perms::owner_read);
    ASSERT_EQ(::mount("tmpfs", dir.path.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k"), 0);

    DeletionOutcome out =
        deleteSelectedFiles(dir.path.string(), {"a.zip", "b.zip"}, realDeletionFileOps());

    EXPECT_TRUE(out.deleted.empty());
    ASSERT_EQ(out.failed.size(), 2u);
    EXPECT_EQ(out.failed[1].path(), (dir.path / "b.zip").string());
    EXPECT_NE(out.failed[0].message().find("cannot delete"), std::string::npos);
    EXPECT_EQ(fs::status(dir.path / "a.zip").permissions(), fs::perms::owner_read);
    EXPECT_TRUE(fs::exists(dir.path / "b.zip"));
    ::umount(dir.path.c_str());
}

}  // namespace
}  // namespace dirtally
