/*
 * Tests the platform file-system helpers: the read-only drive check, giving a file its owner's
 * write bit, removing files, existence checks, and the default and application folders taken from
 * HOME and XDG_CONFIG_HOME. Helpers that take a file system are run against FaultyFileSystem to
 * fake free space, read-only mounts and failed calls; the rest work on a TempDir directly.
 * ScopedEnv sets or clears one environment variable for a block and puts it back when the block
 * ends.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "faulty_file_system.h"
#include "fixture.h"
#include "platform/file_system.h"

namespace dirtally {
namespace {

using testing::FaultyFileSystem;
using testing::TempDir;
using testing::writeBytes;

// The prior value is saved first. A null value unsets the variable, and the destructor restores
// the saved value, or unsets the variable when there was none.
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
    // Only the pointer is kept, so the name must outlive the object. The tests pass string
    // literals.
    const char* name_;
    // Empty when the variable was unset beforehand.
    std::optional<std::string> old_;
};

// Keeps the permission and set-id bits (mask 07777). A failed stat gives 0, so a missing file
// compares as mode 0.
mode_t modeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(IsReadOnlyDrive, WritablePlaceAndMissingPathsBelowIt) {
    TempDir tmp;
    EXPECT_FALSE(isReadOnlyDrive(tmp.path()));
    // A path that does not exist under a writable folder is not read-only either.
    EXPECT_FALSE(isReadOnlyDrive(tmp.file("no/such/dir/list.txt")));
}

TEST(IsReadOnlyDrive, ReadOnlyMountAndFullFileSystem) {
    TempDir tmp;
    ASSERT_EQ(::mkdir((tmp.file("sub")).c_str(), 0755), 0);
    struct Case {
        const char* what;
        std::uint64_t available;
        bool readOnly;
        bool expected;
    } cases[] = {
        {"room to spare", 1 << 20, false, false},
        {"exactly 1000 bytes", 1000, false, false},
        {"999 bytes", 999, false, true},
        {"full", 0, false, true},
        {"mounted read-only with room", 1 << 20, true, true},
    };
    // The cases put the limit at 1000 free bytes: 1000 counts as writable, 999 as read-only, and a
    // read-only mount counts as read-only even with room.
    for (const Case& c : cases) {
        FaultyFileSystem disk;
        // The space report is set for the temp folder and also answers for the sub folder below
        // it.
        disk.reportSpace(tmp.path(), c.available, c.readOnly);
        EXPECT_EQ(isReadOnlyDrive(tmp.file("sub"), disk), c.expected) << c.what;
        // A path that does not exist yet is judged by its nearest existing
        // directory.
        EXPECT_EQ(isReadOnlyDrive(tmp.file("sub/missing/dirtally.txt"), disk), c.expected)
            << c.what;
        // Both checks query the existing sub folder, because the missing path is walked up to it
        // before space is asked for. That gives exactly two space calls per case.
        EXPECT_EQ(disk.logOf("space "), (std::vector<std::string>{"space " + (tmp.file("sub")),
                                                                  "space " + (tmp.file("sub"))}))
            << c.what;
    }
    // A query that fails counts as writable.
    FaultyFileSystem disk;
    // The report would say read-only and full, but the EIO failure on the query overrides it, and
    // the check answers false.
    disk.reportSpace(tmp.path(), 0, true);
    disk.fail(FaultyFileSystem::Call::Space, tmp.path(), EIO);
    EXPECT_FALSE(isReadOnlyDrive(tmp.file("sub"), disk));
}

TEST(SetAttributesNormal, GivesTheOwnerWriteAndLeavesOthersFilesAlone) {
    TempDir tmp;
    writeBytes(tmp.file("mine.zip"), "x");
    ASSERT_EQ(::chmod((tmp.file("mine.zip")).c_str(), 0444), 0);
    EXPECT_TRUE(setAttributesNormal(tmp.file("mine.zip")).isOk());
    // Only the owner's write bit is added, so 0444 becomes 0644, not 0666.
    EXPECT_EQ(modeOf(tmp.file("mine.zip")), 0644u);

    writeBytes(tmp.file("theirs.zip"), "x");
    ASSERT_EQ(::chmod((tmp.file("theirs.zip")).c_str(), 0444), 0);
    // Only root can give the file to uid 65534. A file owned by another user is left at 0444 and
    // the call still reports success.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown((tmp.file("theirs.zip")).c_str(), 65534, 65534), 0);
        EXPECT_TRUE(setAttributesNormal(tmp.file("theirs.zip")).isOk());
        EXPECT_EQ(modeOf(tmp.file("theirs.zip")), 0444u);
    }

    const Status missing = setAttributesNormal(tmp.file("gone.zip"));
    EXPECT_FALSE(missing.isOk());
    // A failed Status names the path it was about.
    EXPECT_EQ(missing.path(), tmp.file("gone.zip"));
}

TEST(SetAttributesNormal, AlreadyWritableFileOnReadOnlyMountIsFine) {
    TempDir tmp;
    writeBytes(tmp.file("a.zip"), "x");
    writeBytes(tmp.file("b.zip"), "x");
    ASSERT_EQ(::chmod((tmp.file("b.zip")).c_str(), 0444), 0);
    FaultyFileSystem disk;
    disk.makeReadOnly(tmp.path());
    // a.zip already has the owner's write bit, so nothing needs changing and the read-only mount
    // does not matter.
    EXPECT_TRUE(setAttributesNormal(tmp.file("a.zip"), disk).isOk());
    // b.zip does need a change, and the read-only mount refuses it with EROFS.
    const Status refused = setAttributesNormal(tmp.file("b.zip"), disk);
    EXPECT_EQ(refused.toString(),
              tmp.file("b.zip") + ": cannot change the attributes: Read-only file system");
    EXPECT_EQ(modeOf(tmp.file("b.zip")), 0444u);
}

TEST(RemoveFile, RemovesReadOnlyFilesMissingIsSuccess) {
    TempDir tmp;
    writeBytes(tmp.file("dirtally.bak"), "old list");
    ASSERT_EQ(::chmod((tmp.file("dirtally.bak")).c_str(), 0444), 0);
    // A 0444 file is removed without its mode being changed first.
    EXPECT_TRUE(removeFile(tmp.file("dirtally.bak")).isOk());
    EXPECT_FALSE(fileExists(tmp.file("dirtally.bak")));
    // Removing a file that is already gone counts as success.
    EXPECT_TRUE(removeFile(tmp.file("dirtally.bak")).isOk());

    ASSERT_EQ(::mkdir((tmp.file("dir")).c_str(), 0755), 0);
    // A directory is not removed, and the result is a failure.
    const Status dir = removeFile(tmp.file("dir"));
    EXPECT_FALSE(dir.isOk());
    EXPECT_TRUE(directoryExists(tmp.file("dir")));
}

TEST(Exists, FollowsLinksAndTellsFilesFromDirectories) {
    TempDir tmp;
    writeBytes(tmp.file("file"), "x");
    ASSERT_EQ(::mkdir((tmp.file("dir")).c_str(), 0755), 0);
    // The link targets are relative, so they resolve inside the temp folder.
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
    // A FIFO is neither a file nor a directory. A dangling link is neither, because the checks
    // follow links.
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
        // XDG_CONFIG_HOME is cleared, so the application folder falls back to $HOME/.config. The
        // folder is created with mode 0700.
        ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
        EXPECT_EQ(applicationFolder(), tmp.file(".config/dirtally"));
        EXPECT_TRUE(directoryExists(tmp.file(".config/dirtally")));
        EXPECT_EQ(modeOf(tmp.file(".config/dirtally")), 0700u);
    }
    {
        ScopedEnv home("HOME", (tmp.file("missing")).c_str());
        // With HOME pointing at a missing folder, defaultFolder still returns a folder that
        // exists.
        EXPECT_TRUE(directoryExists(defaultFolder()));
    }
    {
        // An absolute XDG_CONFIG_HOME is used as the base, and the folder made under it is also
        // 0700.
        ScopedEnv xdg("XDG_CONFIG_HOME", (tmp.file("cfg")).c_str());
        EXPECT_EQ(applicationFolder(), tmp.file("cfg/dirtally"));
        EXPECT_EQ(modeOf(tmp.file("cfg/dirtally")), 0700u);
    }
    {
        ScopedEnv home("HOME", tmp.path().c_str());
        // A relative value is not taken as the base; the HOME fallback applies.
        ScopedEnv xdg("XDG_CONFIG_HOME", "relative/cfg");  // ignored
        EXPECT_EQ(applicationFolder(), tmp.file(".config/dirtally"));
    }
}

}  // namespace
}  // namespace dirtally
