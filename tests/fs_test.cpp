#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "fixture.h"

#include "platform/fs.h"

namespace dirtally {
namespace {

using testing::TempDir;
using testing::TmpfsMount;
using testing::writeBytes;

class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

mode_t modeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(IsReadOnlyDrive, WritablePlaceAndMissingPathsBelowIt) {
    TempDir tmp;
    EXPECT_FALSE(isReadOnlyDrive(tmp.path()));
    EXPECT_FALSE(isReadOnlyDrive(tmp.file("no/such/dir/list.txt")));
}

TEST(IsReadOnlyDrive, ReadOnlyMountAndFullFileSystem) {
    TmpfsMount ro("size=1m");
    TmpfsMount full("size=64k");
    if (!ro.mounted() || !full.mounted()) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    ASSERT_EQ(::mkdir((ro.path() + "/sub").c_str(), 0755), 0);
    EXPECT_FALSE(isReadOnlyDrive(ro.path() + "/sub"));
    ASSERT_TRUE(ro.remountReadOnly());
    EXPECT_TRUE(isReadOnlyDrive(ro.path() + "/sub"));
    EXPECT_TRUE(
        isReadOnlyDrive(ro.path() + "/missing/dirtally.txt"));  // nearest existing: the mount

    EXPECT_FALSE(isReadOnlyDrive(full.path()));
    // Fill it: the write stops when no space is left.
    {
        std::FILE* f = std::fopen((full.path() + "/fill").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const std::string block(4096, 'x');
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size() &&
               std::fflush(f) == 0) {
        }
        std::fclose(f);
    }
    EXPECT_TRUE(isReadOnlyDrive(full.path()));
    EXPECT_TRUE(isReadOnlyDrive(full.path() + "/fill"));
}

TEST(SetAttributesNormal, GivesTheOwnerWriteAndLeavesOthersFilesAlone) {
    TempDir tmp;
    writeBytes(tmp.file("mine.zip"), "x");
    ASSERT_EQ(::chmod((tmp.file("mine.zip")).c_str(), 0444), 0);
    EXPECT_TRUE(setAttributesNormal(tmp.file("mine.zip")).isOk());
    EXPECT_EQ(modeOf(tmp.file("mine.zip")), 0644u);

    writeBytes(tmp.file("theirs.zip"), "x");
    ASSERT_EQ(::chmod((tmp.file("theirs.zip")).c_str(), 0444), 0);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown((tmp.file("theirs.zip")).c_str(), 65534, 65534), 0);
        EXPECT_TRUE(setAttributesNormal(tmp.file("theirs.zip")).isOk());
        EXPECT_EQ(modeOf(tmp.file("theirs.zip")), 0444u);
    }

    const Status missing = setAttributesNormal(tmp.file("gone.zip"));
    EXPECT_FALSE(missing.isOk());
    EXPECT_EQ(missing.path(), tmp.file("gone.zip"));
}

TEST(SetAttributesNormal, AlreadyWritableFileOnReadOnlyMountIsFine) {
    TmpfsMount ro("size=1m");
    if (!ro.mounted()) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    writeBytes(ro.path() + "/a.zip", "x");
    writeBytes(ro.path() + "/b.zip", "x");
    ASSERT_EQ(::chmod((ro.path() + "/b.zip").c_str(), 0444), 0);
    ASSERT_TRUE(ro.remountReadOnly());
    EXPECT_TRUE(setAttributesNormal(ro.path() + "/a.zip").isOk());
    EXPECT_FALSE(setAttributesNormal(ro.path() + "/b.zip").isOk());  // the change is refused
}

TEST(RemoveFile, RemovesReadOnlyFilesMissingIsSuccess) {
    TempDir tmp;
    writeBytes(tmp.file("dirtally.bak"), "old list");
    ASSERT_EQ(::chmod((tmp.file("dirtally.bak")).c_str(), 0444), 0);
    EXPECT_TRUE(removeFile(tmp.file("dirtally.bak")).isOk());
    EXPECT_FALSE(fileExists(tmp.file("dirtally.bak")));
    EXPECT_TRUE(removeFile(tmp.file("dirtally.bak")).isOk());

    ASSERT_EQ(::mkdir((tmp.file("dir")).c_str(), 0755), 0);
    const Status dir = removeFile(tmp.file("dir"));
    EXPECT_FALSE(dir.isOk());
    EXPECT_TRUE(directoryExists(tmp.file("dir")));
}

TEST(Exists, FollowsLinksAndTellsFilesFromDirectories) {
    TempDir tmp;
    writeBytes(tmp.file("file"), "x");
    ASSERT_EQ(::mkdir((tmp.file("dir")).c_str(), 0755), 0);
    ASSERT_EQ(::symlink("file", (tmp.file("file-link")).c_str()), 0);
    ASSERT_EQ(::symlink("dir", (tmp.file("dir-link")).c_str()), 0);
    ASSERT_EQ(::symlink("none", (tmp.file("dangling")).c_str()), 0);
    ASSERT_EQ(::mkfifo((tmp.file("fifo")).c_str(), 0644), 0);
    struct Case {
        const char* name;
        bool file;
        bool dir;
    } cases[] = {
        {"file", true, false},     {"dir", false, true},       {"file-link", true, false},
        {"dir-link", false, true}, {"dangling", false, false}, {"fifo", false, false},
        {"missing", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fileExists(tmp.file(c.name)), c.file) << c.name;
        EXPECT_EQ(directoryExists(tmp.file(c.name)), c.dir) << c.name;
    }
}

TEST(Folders, HomeIsTheDefaultAndTheApplicationFolderIsMadePrivate) {
    TempDir tmp;
    {
        ScopedEnv home("HOME", tmp.path().c_str());
        EXPECT_EQ(defaultFolder(), tmp.path());
        ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
        EXPECT_EQ(applicationFolder(), tmp.file(".config/dirtally"));
        EXPECT_TRUE(directoryExists(tmp.file(".config/dirtally")));
        EXPECT_EQ(modeOf(tmp.file(".config/dirtally")), 0700u);
    }
    {
        ScopedEnv home("HOME", (tmp.file("missing")).c_str());
        EXPECT_TRUE(directoryExists(defaultFolder()));
    }
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", (tmp.file("cfg")).c_str());
        EXPECT_EQ(applicationFolder(), tmp.file("cfg/dirtally"));
        EXPECT_EQ(modeOf(tmp.file("cfg/dirtally")), 0700u);
    }
    {
        ScopedEnv home("HOME", tmp.path().c_str());
        ScopedEnv xdg("XDG_CONFIG_HOME", "relative/cfg");  // ignored
        EXPECT_EQ(applicationFolder(), tmp.file(".config/dirtally"));
    }
}

}  // namespace
}  // namespace dirtally
