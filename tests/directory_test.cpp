/*
 * Tests readDirectory and readDirectoryAt on real temporary folders. They check which entries
 * count as files, folders or others, how links are followed and the listing order. They also check
 * how missing or unreadable folders fail with empty lists. Permission cases run in an unprivileged
 * child and are skipped when privileges cannot be dropped.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "fixture.h"
#include "platform/directory.h"

namespace dirtally {
namespace {

using testing::TempDir;
using testing::writeBytes;

void setMtime(const std::string& path, std::time_t when) {
    // UTIME_OMIT leaves the access time as it is; the second entry sets the modification time to
    // when, with zero nanoseconds. Flag 0 follows a link.
    const timespec times[2] = {{0, UTIME_OMIT}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The names keep the listing's order, so comparing them checks the sort as well.
std::vector<std::string> fileNames(const DirListing& listing) {
    std::vector<std::string> names;
    for (const FileEntry& f : listing.files) {
        names.push_back(f.name);
    }
    return names;
}

TEST(ReadDirectory, ListsRegularFilesAndDirectoriesFollowingLinks) {
    TempDir tmp;
    TempDir elsewhere;
    writeBytes(tmp.file("b.zip"), "12345");
    setMtime(tmp.file("b.zip"), 1000000000);
    writeBytes(tmp.file("A.txt"), "");
    writeBytes(tmp.file(".hidden"), "x");
    writeBytes(elsewhere.file("target.mp3"), std::string(70000, 'z'));
    setMtime(elsewhere.file("target.mp3"), 1200000000);
    // A link to a file counts as that file, with the target's size and date, as checked below.
    ASSERT_EQ(::symlink((elsewhere.file("target.mp3")).c_str(), (tmp.file("link.mp3")).c_str()), 0);
    ASSERT_EQ(::symlink((tmp.file("missing")).c_str(), (tmp.file("dangling.zip")).c_str()), 0);
    ASSERT_EQ(::symlink("loop.zip", (tmp.file("loop.zip")).c_str()), 0);
    ASSERT_EQ(::mkfifo((tmp.file("x.zip")).c_str(), 0644), 0);
    ASSERT_EQ(::symlink((tmp.file("x.zip")).c_str(), (tmp.file("fifo-link.zip")).c_str()), 0);
    // Binding a Unix socket to s.url leaves a socket entry in the folder, one more kind of entry
    // that is neither file nor folder.
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sockPath = tmp.file("s.url");
    // addr was zeroed, so a path shorter than sun_path keeps a terminating zero.
    ASSERT_LT(sockPath.size(), sizeof(addr.sun_path));
    std::copy(sockPath.begin(), sockPath.end(), addr.sun_path);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(::mkdir((tmp.file("sub")).c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((tmp.file(".git")).c_str(), 0755), 0);
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), (tmp.file("Dlink")).c_str()), 0);

    // A FIFO opened by mistake would block this call for good.
    const DirListing listing = readDirectory(tmp.path());
    ::close(sock);

    ASSERT_TRUE(listing.status.isOk()) << listing.status.toString();
    // The hidden names .hidden and .git appear in no list.
    EXPECT_EQ(fileNames(listing), (std::vector<std::string>{"A.txt", "b.zip", "link.mp3"}));
    ASSERT_EQ(listing.files.size(), 3u);
    EXPECT_EQ(listing.files[0].size, 0u);
    EXPECT_EQ(listing.files[1].size, 5u);
    EXPECT_EQ(listing.files[1].mtime, 1000000000);
    EXPECT_EQ(listing.files[2].size, 70000u);  // the target's size and date
    EXPECT_EQ(listing.files[2].mtime, 1200000000);

    // Dlink counts as a folder and carries the device and inode of its target, not of the link.
    ASSERT_EQ(listing.dirs.size(), 2u);
    struct stat target;
    ASSERT_EQ(::stat(elsewhere.path().c_str(), &target), 0);
    EXPECT_EQ(listing.dirs[0].name, "Dlink");
    EXPECT_EQ(listing.dirs[0].dev, target.st_dev);
    EXPECT_EQ(listing.dirs[0].ino, target.st_ino);
    struct stat sub;
    ASSERT_EQ(::stat((tmp.file("sub")).c_str(), &sub), 0);
    EXPECT_EQ(listing.dirs[1].name, "sub");
    EXPECT_EQ(listing.dirs[1].ino, sub.st_ino);

    // The rest are named only, hidden ones left out: the FIFO, the socket,
    // the dangling link, the link loop and the link to the FIFO.
    std::vector<std::string> others = listing.others;
    // The order of others is not asserted, so it is sorted before the comparison.
    std::sort(others.begin(), others.end());
    EXPECT_EQ(others, (std::vector<std::string>{"dangling.zip", "fifo-link.zip", "loop.zip",
                                                "s.url", "x.zip"}));
}

// The order matches comparing names byte by byte after folding to upper case. "c" becomes 'C'
// (0x43), which sorts before '_' (0x5F); folding to lower case would put '_' first. "B" sorts
// before "b.zip" as its shorter prefix, and bytes above 0x7F come last.
TEST(ReadDirectory, SortsInListingOrder) {
    TempDir tmp;
    // Hash order of the file system would scatter these.
    const std::vector<std::string> want = {"a",        "B", "b.zip", "c", "_", "\xC3\xA9t\xC3\xA9",
                                           "\xE9t\xE9"};
    // The files are written in reverse, so creation order cannot produce the expected order by
    // chance.
    for (auto it = want.rbegin(); it != want.rend(); ++it) {
        writeBytes(tmp.file(*it), "x");
    }
    EXPECT_EQ(fileNames(readDirectory(tmp.path())), want);
}

TEST(ReadDirectory, MissingDirectoryFailsWithEmptyLists) {
    TempDir tmp;
    const DirListing listing = readDirectory(tmp.file("nope"));
    EXPECT_FALSE(listing.status.isOk());
    // The failed status carries the path asked for.
    EXPECT_EQ(listing.status.path(), tmp.file("nope"));
    EXPECT_TRUE(listing.files.empty());
    EXPECT_TRUE(listing.dirs.empty());
}

TEST(ReadDirectory, UnreadableDirectoriesFailWithEmptyLists) {
    TempDir tmp;
    ::chmod(tmp.path().c_str(), 0755);
    struct Case {
        const char* name;
        // 0644 leaves the names readable, yet the test demands empty lists: it wants no names
        // without their data.
        mode_t mode;  // no read: cannot enumerate; no search: cannot stat
    } cases[] = {{"noread", 0311}, {"nosearch", 0644}};
    for (const Case& c : cases) {
        const std::string dir = tmp.file(c.name);
        ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
        writeBytes(dir + "/a.zip", "x");
        ASSERT_EQ(::mkdir((dir + "/sub").c_str(), 0755), 0);
        ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
        // The child's exit code is returned. 99 means privileges could not be dropped, 1 a
        // reported success and 2 a failure that still returned entries.
        const int code = testing::runUnprivileged([&] {
            const DirListing listing = readDirectory(dir);
            if (listing.status.isOk()) {
                return 1;
            }
            return listing.files.empty() && listing.dirs.empty() ? 0 : 2;
        });
        if (code == 99) {
            GTEST_SKIP() << "cannot drop privileges here";
        }
        EXPECT_EQ(code, 0) << c.name;
    }
}

TEST(ReadDirectoryAt, KeepsADirectoryItReadOpenAndClosesEveryOther) {
    TempDir tmp;
    ::chmod(tmp.path().c_str(), 0755);
    writeBytes(tmp.file("a.txt"), "x");
    ASSERT_EQ(::mkdir((tmp.file("sub")).c_str(), 0755), 0);
    writeBytes(tmp.file("sub/b.txt"), "x");
    ASSERT_EQ(::mkdir((tmp.file("nosearch")).c_str(), 0755), 0);
    writeBytes(tmp.file("nosearch/c.txt"), "x");
    ASSERT_EQ(::chmod((tmp.file("nosearch")).c_str(), 0644), 0);
    // Run unprivileged, where permissions count; the count of open
    // descriptors shows a leak.
    const int code = testing::runUnprivileged([&] {
        // The child opens the parent folder that every readDirectoryAt call below is relative to.
        const int parent = ::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // dup(0) gives the lowest free descriptor; closing it again makes the number a marker for
        // the leak check.
        const int before = ::dup(0);
        ::close(before);
        // Presetting 123 shows that the call wrote the descriptor, not that it kept an old value.
        int fd = 123;
        const DirListing sub = readDirectoryAt(parent, "sub", tmp.file("sub"), &fd);
        struct stat opened {};
        struct stat real {};
        // Matching the inode of the kept descriptor against a fresh stat shows it refers to the
        // folder it read.
        if (!sub.status.isOk() || fileNames(sub) != std::vector<std::string>{"b.txt"} || fd < 0 ||
            ::fstat(fd, &opened) != 0 || ::stat((tmp.file("sub")).c_str(), &real) != 0 ||
            opened.st_ino != real.st_ino) {
            return 1;
        }
        ::close(fd);
        // A missing name, a folder whose entries cannot be examined, and a plain file each must
        // fail, set fd to -1 and name the full path.
        for (const char* name : {"missing", "nosearch", "a.txt"}) {
            fd = 123;
            const DirListing failed = readDirectoryAt(parent, name, tmp.file(name), &fd);
            if (failed.status.isOk() || fd != -1 || failed.status.path() != tmp.file(name)) {
                return 2;
            }
        }
        // The lowest free descriptor is the one free before: nothing leaked.
        const int after = ::dup(0);
        ::close(after);
        return after == before ? 0 : 3;
    });
    if (code == 99) {
        GTEST_SKIP() << "cannot drop privileges here";
    }
    EXPECT_EQ(code, 0) << "1: not read or not kept open, 2: a failure not reported, 3: a leak";
}

}  // namespace
}  // namespace dirtally
