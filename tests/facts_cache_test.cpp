// The description cache in list runs: a run over unchanged files reads none
// of them, any change of a file reads it again, and whatever goes wrong with
// the database the list stays right, with one warning.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/loop.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "archive/zip_archiver.h"
#include "cache/crc32c.h"
#include "cache/description_cache.h"
#include "counting_file_system.h"
#include "list_fixture.h"
#include "listmaker/facts_cache.h"
#include "listmaker/list_run.h"
#include "platform/mounts.h"
#include "tags/mp3_tag_reader.h"

namespace dirtally {
namespace {

using testing::CountingFileSystem;
using testing::RecordingHost;
using testing::TempDir;
using testing::TmpfsMount;

// 15 January 1998, 12:00:00.25 UTC.
constexpr timespec kTime = {testing::kFileTime, 250000000};

void setTime(const std::string& path, timespec t) {
    const timespec times[2] = {t, t};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

void makeDizZip(const std::string& path, const std::string& description) {
    testing::makeZip(path, {{"FILE_ID.DIZ", description + "\r\n", testing::Method::Store}});
    setTime(path, kTime);
}

// The number of rows the database holds.
int rowsIn(const std::string& database) {
    sqlite3* db = nullptr;
    int rows = -1;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_exec(
            db, "SELECT coalesce(sum(entries), 0) FROM folders",
            [](void* out, int, char** values, char**) {
                *static_cast<int*>(out) = std::atoi(values[0]);
                return 0;
            },
            &rows, nullptr);
    }
    sqlite3_close(db);
    return rows;
}

class FactsCacheTest : public ::testing::TestWithParam<unsigned> {
  protected:
    FactsCacheTest() : ctx{state, archiver, tags, appDir.path(), disk}, host(ctx) {
        tree = treeDir.path();
        cacheFile = cacheDir.file("dirtally/descriptions.sqlite");
        ctx.cacheFile = cacheFile;
        ctx.cacheBusyTimeoutMs = 200;
        ctx.cacheSettleNs = 0;  // the files are written just before each run
        state.options.jobs = GetParam();
        host.appendAnswer = AppendAnswer::Replace;  // every run writes its list anew
    }

    // The list of a run; the run must complete.
    std::string run() {
        state.listFilePath = listDir.file("list.txt");
        const ListRunResult r = startListRun(ctx, host, tree);
        EXPECT_EQ(r.outcome, ListRunResult::Outcome::Complete) << r.error.toString();
        return testing::readBytes(listDir.file("list.txt"));
    }
    // The list of a run without the cache.
    std::string runUncached() {
        state.options.useCache = false;
        std::string list = run();
        state.options.useCache = true;
        return list;
    }
    // Archives opened during f.
    int opened(const std::function<void()>& f) {
        const int before = disk.archivesOpened();
        f();
        return disk.archivesOpened() - before;
    }

    TempDir treeDir, listDir, appDir, cacheDir;
    std::string tree, cacheFile;
    CountingFileSystem disk;
    MainState state;
    ZipArchiver archiver{disk};
    Mp3TagReader tags;
    ListRunContext ctx;
    RecordingHost host;
};

INSTANTIATE_TEST_SUITE_P(Jobs, FactsCacheTest, ::testing::Values(1u, 2u));

// Two runs that start at once both make the new database: the one that
// finds the other writing it waits, as for any lock, and warns of nothing.
TEST(DescriptionCacheStart, ADatabaseAnotherRunIsMakingIsWaitedFor) {
    TempDir dir;
    const std::string file = dir.file("descriptions.sqlite");
    std::promise<void> locked;
    std::thread other([&file, &locked] {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(
            sqlite3_exec(db, "BEGIN IMMEDIATE; CREATE TABLE early (x);", nullptr, nullptr, nullptr),
            SQLITE_OK);
        locked.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    });
    locked.get_future().wait();
    DescriptionCache cache(file, 5000);
    other.join();
    EXPECT_TRUE(cache.usable());
    EXPECT_EQ(cache.takeWarning(), std::nullopt);
}

TEST_P(FactsCacheTest, ARunOverUnchangedFilesOpensNoArchiveInAnyLayout) {
    makeDizZip(tree + "/a.zip", "FIRST PACK\r\nits second line");
    makeDizZip(tree + "/b.zip", "SECOND PACK");
    testing::makeZip(tree + "/c.zip", {{"readme.txt", "no description"}});
    testing::fillWithGarbage(tree + "/d.zip");
    testing::writeFile(tree + "/e.mp3", testing::mp3WithTag("Band", "Song"));
    testing::writeFile(tree + "/f.url", "[InternetShortcut]\r\nURL=http://example.com/\r\n");
    testing::makeDir(tree + "/sub");
    makeDizZip(tree + "/sub/g.zip", "DEEPER");

    std::string cold;
    EXPECT_EQ(opened([&] { cold = run(); }), 5);
    EXPECT_NE(cold.find("First pack"), std::string::npos) << cold;
    std::string warm;
    struct stat before {};
    ASSERT_EQ(::stat(cacheFile.c_str(), &before), 0);
    EXPECT_EQ(opened([&] { warm = run(); }), 0);
    EXPECT_EQ(warm, cold);
    // Nothing was read, so nothing was written either.
    struct stat after {};
    ASSERT_EQ(::stat(cacheFile.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    // Other layouts and options are served from what was read.
    using Set = std::function<void(ListOptions&)>;
    const std::vector<Set> layouts = {
        [](ListOptions& o) { setMultiLine(o, true); },
        [](ListOptions& o) {
            setLongNames(o, true);
            o.mp3Tags = true;
        },
        [](ListOptions& o) { o.upperCase = false; },
    };
    for (const Set& layout : layouts) {
        const ListOptions saved = state.options;
        layout(state.options);
        const std::string uncached = runUncached();
        EXPECT_EQ(opened([&] { warm = run(); }), 0);
        EXPECT_EQ(warm, uncached);
        state.options = saved;
    }
    EXPECT_TRUE(host.cacheWarnings.empty());
}

TEST_P(FactsCacheTest, AFileThatChangedInAnyWayIsReadAgain) {
    struct Case {
        const char* what;
        // Replaces a.zip's description by one of the same length.
        std::function<void(const std::string& path)> change;
    };
    const std::vector<Case> cases = {
        {"rewritten within the same second",
         [](const std::string& path) {
             makeDizZip(path, "OTHER DESCRIPTION");
             setTime(path, {kTime.tv_sec, kTime.tv_nsec + 1000});
         }},
        {"rewritten in place with its old times put back",
         [](const std::string& path) {
             const std::string other = path + ".new";
             makeDizZip(other, "OTHER DESCRIPTION");
             const std::string bytes = testing::readBytes(other);
             ::unlink(other.c_str());
             // Same inode, same size, same modification time.
             ASSERT_EQ(bytes.size(), testing::readBytes(path).size());
             const int fd = ::open(path.c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0),
                       static_cast<ssize_t>(bytes.size()));
             ::close(fd);
             setTime(path, kTime);
         }},
        {"replaced by a new file, which may reuse the inode",
         [](const std::string& path) {
             ::unlink(path.c_str());
             makeDizZip(path, "OTHER DESCRIPTION");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        makeDizZip(tree + "/a.zip", "FIRST DESCRIPTION");
        makeDizZip(tree + "/b.zip", "UNCHANGED");
        EXPECT_NE(run().find("First description"), std::string::npos);
        c.change(tree + "/a.zip");
        std::string list;
        EXPECT_EQ(opened([&] { list = run(); }), 1);
        EXPECT_NE(list.find("Other description"), std::string::npos) << list;
        EXPECT_EQ(list.find("First description"), std::string::npos) << list;
        EXPECT_EQ(list, runUncached());
    }
}

TEST_P(FactsCacheTest, AFileChangedMomentsBeforeItIsReadIsNotKept) {
    // The clock that stamps a change is coarse: a second change this soon
    // could leave the same times behind.
    ctx.cacheSettleNs = 2'000'000'000;
    makeDizZip(tree + "/a.zip", "JUST WRITTEN");
    EXPECT_EQ(opened([&] { run(); }), 1);
    EXPECT_EQ(opened([&] { run(); }), 1);
    EXPECT_EQ(rowsIn(cacheFile), 0);
}

TEST_P(FactsCacheTest, RowsOfFilesNoLongerInTheirDirectoryAreDropped) {
    for (const char* name : {"a.zip", "b.zip", "c.zip"}) {
        makeDizZip(tree + "/" + name, name);
    }
    run();
    EXPECT_EQ(rowsIn(cacheFile), 3);
    ::unlink((tree + "/b.zip").c_str());
    run();
    EXPECT_EQ(rowsIn(cacheFile), 2);
}

// A folder gone from its parent takes its rows, and those of the folders
// below it, along; a folder moved within the tree keeps them; a link inside
// the folder gone leads nowhere (here back up to the top, which the second
// run does not list and which keeps its rows). The second run starts in a
// folder with nothing to read, listed before the cache is opened.
TEST_P(FactsCacheTest, RowsOfFoldersGoneAreDroppedAndOfFoldersMovedKept) {
    const std::string top = tree;
    makeDizZip(top + "/top.zip", "TOP");
    testing::makeDir(top + "/part");
    for (const char* dir : {"/part/gone", "/part/gone/deeper", "/part/keep", "/part/moving"}) {
        testing::makeDir(top + dir);
        makeDizZip(top + dir + "/pack.zip", dir);
    }
    ASSERT_EQ(::symlink(top.c_str(), (top + "/part/gone/up").c_str()), 0);
    run();
    EXPECT_EQ(rowsIn(cacheFile), 5);

    std::filesystem::remove_all(top + "/part/gone");
    std::filesystem::rename(top + "/part/moving", top + "/part/keep/moving");
    tree = top + "/part";
    EXPECT_EQ(opened([&] { run(); }), 0);  // the folder moved is served from the cache
    tree = top;
    EXPECT_EQ(rowsIn(cacheFile), 3);  // top.zip, and those of keep and moving
}

// A directory's rows are kept in chunks; a large directory's new rows go to
// chunks of their own before it ends, and only its first rows are held in
// memory. Small limits make a small directory large.
TEST_P(FactsCacheTest, ALargeDirectoryIsKeptInChunksAndServedWhole) {
    ctx.cacheLimits.rowsPerCommit = 8;
    ctx.cacheLimits.bytesPerCommit = 2000;
    ctx.cacheLimits.rowsPerChunk = 4;
    ctx.cacheLimits.bytesPerChunk = 1000;
    ctx.cacheLimits.loadedBytes = 1500;
    auto pack = [this](int i, const std::string& text) {
        makeDizZip(tree + "/pack" + std::to_string(100 + i) + ".zip",
                   text + " " + std::to_string(i) + " " + std::string(150, 'x'));
    };
    for (int i = 0; i < 30; ++i) {
        pack(i, "PACK");
    }
    std::string list;
    EXPECT_EQ(opened([&] { list = run(); }), 30);
    EXPECT_EQ(rowsIn(cacheFile), 30);
    EXPECT_EQ(opened([&] { list = run(); }), 0);
    EXPECT_EQ(list, runUncached());

    // Three changed, two gone, two new: those five are read, the rest kept.
    for (int i : {3, 17, 29}) {
        pack(i, "CHANGED");
    }
    for (int i : {5, 21}) {
        ::unlink((tree + "/pack" + std::to_string(100 + i) + ".zip").c_str());
    }
    for (int i : {30, 31}) {
        pack(i, "NEW");
    }
    EXPECT_EQ(opened([&] { list = run(); }), 5);
    EXPECT_NE(list.find("Changed 17"), std::string::npos) << list;
    EXPECT_EQ(rowsIn(cacheFile), 30);
    EXPECT_EQ(opened([&] { list = run(); }), 0);
    EXPECT_EQ(list, runUncached());
    EXPECT_TRUE(host.cacheWarnings.empty());
}

// A chunk torn by a crash or damaged on the disk is known by its CRC: its
// files are read again, never described by what it holds.
TEST_P(FactsCacheTest, ADamagedChunkIsLeftOutAndItsFilesReadAgain) {
    makeDizZip(tree + "/a.zip", "FIRST");
    makeDizZip(tree + "/b.zip", "SECOND");
    const std::string expected = run();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(cacheFile.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db,
                           "UPDATE folders SET data = CAST(replace(CAST(data AS TEXT), 'FIRST',"
                           " 'WRONG') AS BLOB)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    EXPECT_EQ(sqlite3_changes(db), 1);
    sqlite3_close(db);
    std::string list;
    EXPECT_EQ(opened([&] { list = run(); }), 2);
    EXPECT_EQ(list, expected);
    EXPECT_EQ(opened([&] { list = run(); }), 0);  // kept anew
    EXPECT_EQ(list, expected);
    ASSERT_EQ(host.cacheWarnings.size(), 1u);  // said once, not left silent
    EXPECT_NE(host.cacheWarnings[0].find("damaged rows"), std::string::npos);
}

// Two discs of one series, put in turn in the same drive, can give their
// files the same device, inode, size and times: the cache knows a file by
// its medium too. A medium that cannot be told is left out of the cache.
TEST_P(FactsCacheTest, TheFilesOfAnotherMediumUnderTheSameDeviceAreReadAgain) {
    using Medium = std::optional<std::string>;
    const struct {
        const char* what;
        Medium first, second;
        int openedAgain;  // archives opened by the run on the second medium
        int rowsKept;     // after it: each medium keeps its own
    } cases[] = {
        {"a fixed disk", "", "", 0, 2},
        {"the same disc again", "disc 1", "disc 1", 0, 2},
        {"the next disc of the series", "disc 1", "disc 2", 2, 4},
        {"a disc where a fixed disk was", "", "disc 1", 2, 4},
        {"a disc that cannot be told", std::nullopt, std::nullopt, 2, 0},
        {"a disc told again", "disc 1", std::nullopt, 2, 2},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cacheFile = cacheDir.file("case" + std::to_string(n++) + ".sqlite");
        ctx.cacheFile = cacheFile;
        makeDizZip(tree + "/a.zip", "SAME NAME");
        makeDizZip(tree + "/b.zip", "SAME SIZE");
        std::vector<dev_t> asked;
        Medium medium = c.first;
        ctx.mediumIdentity = [&medium, &asked](dev_t dev) {
            asked.push_back(dev);
            return medium;
        };
        EXPECT_EQ(opened([&] { run(); }), 2);
        medium = c.second;
        std::string list;
        EXPECT_EQ(opened([&] { list = run(); }), c.openedAgain);
        EXPECT_EQ(list, runUncached());
        EXPECT_EQ(rowsIn(cacheFile), c.rowsKept);
        // Told once per device and run.
        struct stat st {};
        ASSERT_EQ(::stat(tree.c_str(), &st), 0);
        EXPECT_EQ(asked, std::vector<dev_t>(2, st.st_dev));
        if (c.first) {
            // The first medium put back is served from what was kept of it.
            medium = c.first;
            EXPECT_EQ(opened([&] { list = run(); }), 0);
            EXPECT_EQ(list, runUncached());
        }
    }
    EXPECT_TRUE(host.cacheWarnings.empty());
}

// Sets up loop devices for a test, read-only, and swaps the image behind
// one as a drive takes the next disc (LOOP_CHANGE_FD).
class LoopDevice {
  public:
    explicit LoopDevice(const std::string& image) {
        const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        if (control < 0) {
            why_ = std::string("no /dev/loop-control: ") + std::strerror(errno);
            return;
        }
        const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
        ::close(control);
        if (number < 0) {
            why_ = std::string("no free loop device: ") + std::strerror(errno);
            return;
        }
        path_ = "/dev/loop" + std::to_string(number);
        fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        const int backing = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0 || backing < 0 || ::ioctl(fd_, LOOP_SET_FD, backing) != 0) {
            why_ = "cannot set up " + path_ + ": " + std::strerror(errno);
            if (backing >= 0) {
                ::close(backing);
            }
            return;
        }
        ::close(backing);
        bound_ = true;
    }
    ~LoopDevice() {
        if (bound_) {
            ::ioctl(fd_, LOOP_CLR_FD, 0);
        }
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    bool bound() const { return bound_; }
    const std::string& why() const { return why_; }
    const std::string& path() const { return path_; }
    bool change(const std::string& image) {
        const int backing = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
        const bool changed = backing >= 0 && ::ioctl(fd_, LOOP_CHANGE_FD, backing) == 0;
        if (backing >= 0) {
            ::close(backing);
        }
        return changed;
    }

  private:
    std::string path_, why_;
    int fd_ = -1;
    bool bound_ = false;
};

// Two squashfs images of one series, the same names, sizes and times in
// both, mounted in turn from the same loop device: the second disc's
// descriptions are its own. Where the machine mounts no images the test
// says why and is skipped.
TEST_P(FactsCacheTest, TwoDiscImagesOnOneLoopDeviceKeepTheirOwnDescriptions) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting an image needs root";
    }
    if (std::system("command -v mksquashfs >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "mksquashfs (squashfs-tools) is not installed";
    }
    // Every time the same, the creation time too: only the contents differ.
    std::vector<std::string> images;
    for (const char* disc : {"ONE", "TWO"}) {
        const std::string source = treeDir.file(std::string("disc") + disc);
        testing::makeDir(source);
        makeDizZip(source + "/pack.zip", std::string("SERIES DISC ") + disc);
        testing::makeDir(source + "/more");
        makeDizZip(source + "/more/extra.zip", std::string("EXTRA OF DISC ") + disc);
        images.push_back(treeDir.file(std::string("disc") + disc + ".sqfs"));
        const std::string command = "mksquashfs '" + source + "' '" + images.back() +
                                    "' -noappend -quiet -no-progress -all-root"
                                    " -all-time 884865600 -mkfs-time 884865600 >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    LoopDevice loop(images[0]);
    if (!loop.bound()) {
        GTEST_SKIP() << loop.why();
    }
    TempDir mountDir;
    const std::string& point = mountDir.path();
    if (::mount(loop.path().c_str(), point.c_str(), "squashfs", MS_RDONLY, nullptr) != 0) {
        GTEST_SKIP() << "cannot mount a squashfs image here: " << std::strerror(errno);
    }
    tree = point;
    std::string first;
    struct stat before {};
    ASSERT_EQ(::stat((point + "/pack.zip").c_str(), &before), 0);
    const std::optional<std::string> firstDisc = mediumIdentity(before.st_dev);
    EXPECT_EQ(opened([&] { first = run(); }), 2);
    EXPECT_NE(first.find("Series disc one"), std::string::npos) << first;
    EXPECT_EQ(opened([&] { run(); }), 0);  // the same disc again: from the cache

    ASSERT_EQ(::umount2(point.c_str(), 0), 0);
    ASSERT_TRUE(loop.change(images[1])) << std::strerror(errno);
    ASSERT_EQ(::mount(loop.path().c_str(), point.c_str(), "squashfs", MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    struct stat after {};
    ASSERT_EQ(::stat((point + "/pack.zip").c_str(), &after), 0);
    // What the cache used to tell a file by is the same on both discs; the
    // medium is not.
    EXPECT_EQ(cacheKeyOf(after), cacheKeyOf(before));
    const std::optional<std::string> secondDisc = mediumIdentity(after.st_dev);
    ASSERT_TRUE(firstDisc && secondDisc);
    EXPECT_NE(firstDisc->find(images[0]), std::string::npos) << *firstDisc;
    EXPECT_NE(*firstDisc, *secondDisc);
    std::string second;
    EXPECT_EQ(opened([&] { second = run(); }), 2);
    ::umount2(point.c_str(), MNT_DETACH);
    tree = treeDir.path();
    EXPECT_NE(second.find("Series disc two"), std::string::npos) << second;
    EXPECT_NE(second.find("Extra of disc two"), std::string::npos) << second;
    EXPECT_EQ(second.find("disc one"), std::string::npos) << second;
    EXPECT_TRUE(host.cacheWarnings.empty());
}

TEST_P(FactsCacheTest, ADatabaseFromAnotherMachineIsNotTrusted) {
    makeDizZip(tree + "/a.zip", "FIRST");
    makeDizZip(tree + "/b.zip", "SECOND");
    const std::string expected = run();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(cacheFile.c_str(), &db), SQLITE_OK);
    // Its device and inode numbers name other files: here, every row
    // claims to be a different description.
    EXPECT_EQ(sqlite3_exec(db, "UPDATE meta SET value = 'another machine' WHERE key = 'machine';",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    std::vector<std::pair<sqlite3_int64, std::string>> rows;  // chunk, data
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT chunk, data FROM folders", -1, &st, nullptr),
              SQLITE_OK);
    while (sqlite3_step(st) == SQLITE_ROW) {
        std::string data(static_cast<const char*>(sqlite3_column_blob(st, 1)),
                         static_cast<std::size_t>(sqlite3_column_bytes(st, 1)));
        const std::string before = data;
        for (auto [from, to] : {std::pair{"FIRST", "WRONG"}, std::pair{"SECOND", "WRONG!"}}) {
            if (std::size_t at = data.find(from); at != std::string::npos) {
                data.replace(at, std::strlen(from), to);
            }
        }
        EXPECT_NE(data, before);  // the descriptions are there to be changed
        // The chunk's CRC (its first four bytes) is made to fit again.
        const std::uint32_t crc = crc32c(std::string_view(data).substr(4));
        for (std::size_t i = 0; i < 4; ++i) {
            data[i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
        }
        rows.emplace_back(sqlite3_column_int64(st, 0), data);
    }
    sqlite3_finalize(st);
    ASSERT_EQ(rows.size(), 1u);  // both files' rows, in the folder's one chunk
    for (const auto& [chunk, data] : rows) {
        ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE folders SET data = ?1 WHERE chunk = ?2", -1, &st,
                                     nullptr),
                  SQLITE_OK);
        sqlite3_bind_blob(st, 1, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 2, chunk);
        EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    std::string list;
    EXPECT_EQ(opened([&] { list = run(); }), 2);
    EXPECT_EQ(list, expected);
    EXPECT_EQ(opened([&] { list = run(); }), 0);  // kept anew, for this machine
    EXPECT_EQ(list, expected);
}

TEST_P(FactsCacheTest, AnyFaultOfTheDatabaseGivesTheRightListAndOneWarning) {
    for (int i = 0; i < 30; ++i) {
        // Enough description bytes to fill a small disk.
        makeDizZip(tree + "/pack" + std::to_string(i) + ".zip",
                   "PACK " + std::to_string(i) + " " +
                       testing::pseudoRandomBytes(3000, static_cast<std::uint32_t>(i) + 1));
    }
    testing::writeFile(tree + "/song.mp3", testing::mp3WithTag("Band", "Song"));
    const std::string expected = runUncached();

    // What a fault needs for as long as the run lasts.
    struct Held {
        std::unique_ptr<TmpfsMount> mount;
        sqlite3* lock = nullptr;
        ~Held() { sqlite3_close(lock); }
    };
    struct Fault {
        const char* what;
        const char* warningSays;
        // Makes the fault for the database file (which it may move); a reason
        // to pass over the case, or "".
        std::function<std::string(Held&, std::string& file)> make;
    };
    const std::vector<Fault> faults = {
        {"damaged", "moved aside",
         [](Held&, std::string& file) {
             testing::writeBytes(file, testing::pseudoRandomBytes(8192));
             return std::string();
         }},
        {"locked by another program", "locked",
         [this](Held& held, std::string& file) {
             ctx.cacheFile = file;
             run();  // a database in use
             host.cacheWarnings.clear();
             EXPECT_EQ(sqlite3_open(file.c_str(), &held.lock), SQLITE_OK);
             EXPECT_EQ(sqlite3_exec(held.lock,
                                    "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;"
                                    " DELETE FROM meta;",
                                    nullptr, nullptr, nullptr),
                       SQLITE_OK);
             return std::string();
         }},
        {"in a read-only folder", "cannot be opened",
         [](Held& held, std::string& file) {
             if (::geteuid() != 0) {
                 const std::string folder = file.substr(0, file.rfind('/'));
                 testing::makeDir(folder);
                 ::chmod(folder.c_str(), 0555);
                 file = folder + "/dirtally/descriptions.sqlite";
                 return std::string();
             }
             held.mount = std::make_unique<TmpfsMount>("size=1m");
             if (!held.mount->mounted() || !held.mount->remountReadOnly()) {
                 return std::string("no read-only tmpfs could be mounted");
             }
             file = held.mount->file("dirtally/descriptions.sqlite");
             return std::string();
         }},
        {"on a full disk", "full",
         [](Held& held, std::string& file) {
             held.mount = std::make_unique<TmpfsMount>("size=48k");
             if (!held.mount->mounted()) {
                 return std::string("mounting a small tmpfs needs root");
             }
             file = held.mount->file("dirtally/descriptions.sqlite");
             return std::string();
         }},
    };
    int number = 0;
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.what);
        std::string file =
            cacheDir.file("fault" + std::to_string(++number) + "/descriptions.sqlite");
        testing::makeDir(file.substr(0, file.rfind('/')));
        Held held;
        const std::string skip = fault.make(held, file);
        if (!skip.empty()) {
            std::cout << "[ SKIPPED  ] " << fault.what << ": " << skip << '\n';
            continue;
        }
        ctx.cacheFile = file;
        host.cacheWarnings.clear();
        EXPECT_EQ(run(), expected);
        ASSERT_EQ(host.cacheWarnings.size(), 1u);
        EXPECT_NE(host.cacheWarnings[0].find(fault.warningSays), std::string::npos)
            << host.cacheWarnings[0];
    }

    // The damaged database was made anew: the next run is served from it.
    ctx.cacheFile = cacheDir.file("fault1/descriptions.sqlite");
    EXPECT_TRUE(testing::pathExists(ctx.cacheFile + ".damaged"));
    host.cacheWarnings.clear();
    EXPECT_EQ(opened([&] { EXPECT_EQ(run(), expected); }), 0);
    EXPECT_TRUE(host.cacheWarnings.empty());
}

}  // namespace
}  // namespace dirtally
