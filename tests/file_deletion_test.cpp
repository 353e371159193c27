#include "util/file_deletion.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "fixture.h"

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

    DeletionOutcome out = deleteSelectedFiles(
        dir.string(), {"read only.zip", "link.zip", "dangling.zip", "folder.zip", "vanished.zip"},
        realDeletionFileOps());

    EXPECT_EQ(out.deleted.size(), 3u);
    EXPECT_TRUE(out.failed.empty());
    EXPECT_EQ(out.missing, 2u);  // the directory and the vanished file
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
    testing::TmpfsMount mount("size=64k");
    if (!mount.mounted()) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    const fs::path dir = mount.path();
    writeFile(dir / "a.zip");
    writeFile(dir / "b.zip");
    fs::permissions(dir / "a.zip", fs::perms::owner_read);
    ASSERT_TRUE(mount.remountReadOnly());

    DeletionOutcome out =
        deleteSelectedFiles(dir.string(), {"a.zip", "b.zip"}, realDeletionFileOps());

    EXPECT_TRUE(out.deleted.empty());
    ASSERT_EQ(out.failed.size(), 2u);
    EXPECT_EQ(out.failed[1].path(), (dir / "b.zip").string());
    EXPECT_NE(out.failed[0].message().find("cannot delete"), std::string::npos);
    EXPECT_EQ(fs::status(dir / "a.zip").permissions(), fs::perms::owner_read);
    EXPECT_TRUE(fs::exists(dir / "b.zip"));
}

}  // namespace
}  // namespace dirtally
