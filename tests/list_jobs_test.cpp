// Lists made with descriptions read on several threads and served from the
// description cache: the same bytes as read in turn without the cache,
// whatever the number of threads and whatever the files.

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "archive/zip_archiver.h"
#include "archive_fixture.h"
#include "counting_file_system.h"
#include "list_fixture.h"
#include "listmaker/list_run.h"
#include "tags/mp3_tag_reader.h"

namespace dirtally {
namespace {

using testing::CliResult;
using testing::runCli;
using testing::TempDir;
using testing::writeFile;

// A collection with every kind of file a description comes from, damaged
// ones among them, and enough archives a directory that the threads read
// well ahead of the entries written.
void makeCollection(const std::string& root) {
    for (const std::string& dir : {root, root + "/sub", root + "/sub/deeper"}) {
        testing::makeDir(dir);
        for (int i = 0; i < 24; ++i) {
            const std::string n = std::to_string(i);
            const std::string zip = dir + "/pack" + n + ".zip";
            if (i % 7 == 3) {
                testing::makeZip(zip, {{"readme.txt", "no description " + n}});
            } else if (i % 11 == 5) {
                testing::makeZip(
                    zip, {{"FILE_ID.DIZ", "DAMAGED " + n + "\r\n", testing::Method::Store}});
                testing::flipDataByte(zip, "FILE_ID.DIZ");
            } else if (i == 13) {
                testing::fillWithGarbage(zip);
            } else if (i == 17) {
                // Read in several pieces, with progress between them.
                testing::makeZip(
                    zip, {{"FILE_ID.DIZ", "BIG ONE\r\n" + testing::pseudoRandomBytes(300 * 1024, 7),
                           testing::Method::Store}});
            } else {
                testing::makeZip(
                    zip, {{"FILE_ID.DIZ",
                           "  PACK NUMBER " + n + "\r\nsecond line\r\nthird " + n + "\r\n"}});
            }
            testing::setMtime(zip, testing::kFileTime);
            writeFile(dir + "/song" + n + ".mp3",
                      testing::mp3WithTag("Artist " + n, i % 5 == 0 ? "" : "Title " + n));
            writeFile(dir + "/note" + n + ".txt", std::string(static_cast<std::size_t>(i), 'x'));
        }
        writeFile(dir + "/site.url", "[InternetShortcut]\r\nURL=http://example.com/\r\n");
        writeFile(dir + "/linux.url", "[InternetShortcut]\nURL=http://example.org/\n");
        writeFile(dir + "/one-line.url", "[InternetShortcut]");
        writeFile(dir + "/DirTally.txt", "an older list");
        writeFile(dir + "/Long File Name.html", "hello");
    }
}

// Counts the files (not folders) opened in the watched folders.
class OpenWatch {
  public:
    explicit OpenWatch(const std::vector<std::string>& dirs)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        for (const std::string& dir : dirs) {
            ::inotify_add_watch(fd_, dir.c_str(), IN_OPEN);
        }
    }
    ~OpenWatch() { ::close(fd_); }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    // The names opened since the last call.
    std::vector<std::string> opened() {
        std::vector<std::string> names;
        alignas(inotify_event) char buffer[64 * 1024];
        ssize_t got = 0;
        while ((got = ::read(fd_, buffer, sizeof buffer)) > 0) {
            for (char* p = buffer; p < buffer + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                if ((event->mask & IN_ISDIR) == 0 && event->len > 0) {
                    names.emplace_back(event->name);
                }
                p += sizeof(inotify_event) + event->len;
            }
        }
        return names;
    }

  private:
    int fd_;
};

TEST(ListJobs, WarmRunsOpenOnlyUnreadableShortcutsAndEveryWayGivesTheSameBytes) {
    TempDir t, scratch, caches;
    makeCollection(t.path());
    // Files changed in the last two seconds are not kept.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    OpenWatch watch({t.path(), t.path() + "/sub", t.path() + "/sub/deeper"});
    const std::vector<std::vector<std::string>> layouts = {
        {},
        {"--long-names", "--mp3-tags"},
        {"--multi-line", "--mp3-tags"},
    };
    int cacheNumber = 0;
    for (const char* jobs : {"1", "2", "8"}) {
        // One cache for the thread count, filled by its first run.
        const std::string cacheHome = caches.file(std::to_string(++cacheNumber));
        auto withCache = [&cacheHome] { ::setenv("XDG_CACHE_HOME", cacheHome.c_str(), 1); };
        for (const std::vector<std::string>& layout : layouts) {
            SCOPED_TRACE(std::string("--jobs ") + jobs + " " + ::testing::PrintToString(layout));
            std::vector<std::string> uncached = {"list", t.path(), "--no-cache", "--jobs", "1"};
            uncached.insert(uncached.end(), layout.begin(), layout.end());
            std::vector<std::string> args = {"list", t.path(), "--jobs", jobs};
            args.insert(args.end(), layout.begin(), layout.end());
            const CliResult expected = runCli(uncached, scratch.path());
            ASSERT_EQ(expected.exitCode, 0) << expected.err;

            const CliResult first = runCli(args, scratch.path(), withCache);
            watch.opened();
            const CliResult warm = runCli(args, scratch.path(), withCache);
            // No archive, MP3 file or shortcut is opened again; a shortcut that
            // could not be read is tried again, its failure is not kept.
            const std::vector<std::string> retried(3, "one-line.url");
            EXPECT_EQ(watch.opened(), retried);
            std::vector<std::string> off = args;
            off.push_back("--no-cache");
            const CliResult none = runCli(off, scratch.path(), withCache);
            for (const CliResult* r : {&first, &warm, &none}) {
                EXPECT_EQ(r->exitCode, 0) << r->err;
                EXPECT_EQ(r->out, expected.out);
            }
            EXPECT_EQ(first.err, expected.err);
            EXPECT_EQ(none.err, expected.err);
        }
    }
}

// Archives of the other formats are kept like ZIP archives: a warm run opens
// none of them and lists their descriptions and errors as a first run does.
TEST(ListJobs, OtherFormatsAreServedFromTheCacheToo) {
    for (const char* tool : {"7z", "tar"}) {
        if (!testing::haveTool(tool)) {
            GTEST_SKIP() << tool << " is not installed";
        }
    }
    TempDir t, scratch, caches, members;
    writeFile(members.file("FILE_ID.DIZ"), "  SEVEN ZIP PACK\r\nsecond line\r\n");
    writeFile(members.file("readme.txt"), "hello");
    ASSERT_TRUE(
        testing::makeToolArchive(t.file("pack.7z"), members.path(), {"FILE_ID.DIZ", "readme.txt"}));
    ASSERT_TRUE(testing::makeToolArchive(t.file("pack.tar.gz"), members.path(),
                                         {"readme.txt", "FILE_ID.DIZ"}));
    ASSERT_TRUE(testing::makeToolArchive(t.file("plain.tar"), members.path(), {"readme.txt"}));
    writeFile(t.file("broken.7z"), "7z garbage, not an archive");
    for (const char* name : {"pack.7z", "pack.tar.gz", "plain.tar", "broken.7z"}) {
        testing::setMtime(t.file(name), testing::kFileTime);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    OpenWatch watch({t.path()});
    const std::string& cacheHome = caches.path();
    auto withCache = [&cacheHome] { ::setenv("XDG_CACHE_HOME", cacheHome.c_str(), 1); };
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        const std::vector<std::string> args = {"list",         t.path(), "--all-formats",
                                               "--multi-line", "--jobs", jobs};
        std::vector<std::string> uncached = args;
        uncached.push_back("--no-cache");
        const CliResult expected = runCli(uncached, scratch.path());
        ASSERT_EQ(expected.exitCode, 0) << expected.err;
        ASSERT_NE(expected.out.find("seven zip pack"), std::string::npos) << expected.out;
        runCli(args, scratch.path(), withCache);
        watch.opened();
        const CliResult warm = runCli(args, scratch.path(), withCache);
        EXPECT_EQ(warm.exitCode, 0) << warm.err;
        EXPECT_EQ(warm.out, expected.out);
        EXPECT_TRUE(watch.opened().empty());
    }
}

TEST(ListJobs, EveryNumberOfThreadsWritesTheBytesOfTheWalkReadingInTurn) {
    TempDir t;
    makeCollection(t.path());
    const std::vector<std::vector<std::string>> layouts = {
        {},
        {"--long-names", "--mp3-tags"},
        {"--multi-line"},
        {"--long-names", "--no-uppercase"},
        {"--mp3-tags", "--no-subdirs"},
    };
    for (const std::vector<std::string>& layout : layouts) {
        std::vector<std::string> args = {"list", t.path()};
        args.insert(args.end(), layout.begin(), layout.end());
        std::vector<std::string> inTurn = args;
        inTurn.insert(inTurn.end(), {"--jobs", "1"});
        const CliResult one = runCli(inTurn, t.path());
        ASSERT_EQ(one.exitCode, 0) << one.err;
        // What the walk reads shows in the list: descriptions, damage, tags.
        ASSERT_NE(one.out.find("** CRC Error ** 120"), std::string::npos) << one.out;
        ASSERT_NE(one.out.find("** CRC Error ** 102"), std::string::npos) << one.out;
        ASSERT_NE(one.out.find("ack number 22"), std::string::npos) << one.out;
        for (const char* jobs : {"2", "8"}) {
            std::vector<std::string> parallel = args;
            parallel.insert(parallel.end(), {"--jobs", jobs});
            const CliResult many = runCli(parallel, t.path());
            EXPECT_EQ(many.exitCode, 0) << many.err;
            EXPECT_EQ(many.out, one.out)
                << "--jobs " << jobs << " " << ::testing::PrintToString(layout);
            // The unreadable shortcuts are reported in listing order too.
            EXPECT_EQ(many.err, one.err) << "--jobs " << jobs;
        }
    }
}

TEST(ListJobs, RunsAtOnceShareOneCacheWithoutAWord) {
    TempDir t, scratch1, scratch2, caches;
    makeCollection(t.path());
    const CliResult expected = runCli({"list", t.path(), "--no-cache"}, scratch1.path());
    ASSERT_EQ(expected.exitCode, 0) << expected.err;
    auto withCache = [&caches] { ::setenv("XDG_CACHE_HOME", caches.path().c_str(), 1); };
    // Two runs fill the empty cache at once, then two read it at once.
    for (int round = 0; round < 2; ++round) {
        auto other = std::async(std::launch::async, [&] {
            return runCli({"list", t.path()}, scratch2.path(), withCache);
        });
        const CliResult mine = runCli({"list", t.path()}, scratch1.path(), withCache);
        const CliResult theirs = other.get();
        for (const CliResult* r : {&mine, &theirs}) {
            EXPECT_EQ(r->exitCode, 0) << r->err;
            EXPECT_EQ(r->out, expected.out);
            EXPECT_EQ(r->err, expected.err);  // no warning about the cache
        }
    }
}

// While the walk lists a folder, a worker lists the one it enters next:
// each folder is listed once, in the walk's order, whatever the walk passes
// over (excluded folders, links back up its branch, the depth limit), and an
// abort leaves no folder open.
TEST(ListJobs, TheFolderAfterIsListedAheadOnceAndInTheWalksOrder) {
    TempDir tree, listDir, appDir;
    const std::string& root = tree.path();
    for (const char* dir : {"", "/a", "/a/a1", "/a/a2", "/b", "/c", "/c/c1", "/c/c1/c11", "/d"}) {
        testing::makeDir(root + dir);
        // Enough archives that a worker is free for the listing long before
        // the walk needs it.
        for (int i = 0; i < 16; ++i) {
            testing::makeZip(root + dir + "/pack" + std::to_string(i) + ".zip",
                             {{"FILE_ID.DIZ", std::string("IN ") + dir}});
        }
    }
    testing::makeDir(root + "/e");
    ASSERT_EQ(::symlink(root.c_str(), (root + "/a/a1/up").c_str()), 0);

    struct Case {
        int maxDepth;
        std::string abortIn;  // the folder whose entering presses Abort
    };
    for (const Case& c : {Case{-1, ""}, Case{1, ""}, Case{-1, "c1"}}) {
        SCOPED_TRACE(::testing::Message() << "depth " << c.maxDepth << " abort in " << c.abortIn);
        auto run = [&](unsigned jobs, testing::CountingFileSystem& disk,
                       std::vector<std::string>& entered) {
            MainState state;
            state.options.jobs = jobs;
            state.options.maxDepth = c.maxDepth;
            state.options.excludes = {"b"};
            state.listFilePath = listDir.file(std::to_string(c.maxDepth) + c.abortIn +
                                              std::to_string(jobs) + ".txt");
            ZipArchiver archiver{disk};
            Mp3TagReader tags;
            ListRunContext ctx{state, archiver, tags, appDir.path(), disk};
            struct Host : testing::RecordingHost {
                using RecordingHost::RecordingHost;
                std::string abortIn;
                bool press = false;
                void enteringFolder(const std::string& walkPath) override {
                    RecordingHost::enteringFolder(walkPath);
                    press =
                        !abortIn.empty() && walkPath.find("/" + abortIn + "/") != std::string::npos;
                }
            } host(ctx);
            host.abortIn = c.abortIn;
            host.abortAt = [&host](int) { return host.press; };
            const ListRunResult r = startListRun(ctx, host, root);
            entered = host.walkPaths;
            return testing::readBytes(r.listPath);
        };
        testing::CountingFileSystem inTurnDisk, aheadDisk;
        std::vector<std::string> inTurnEntered, entered;
        const std::string inTurn = run(1, inTurnDisk, inTurnEntered);
        const std::string ahead = run(2, aheadDisk, entered);
        EXPECT_EQ(ahead, inTurn);
        EXPECT_EQ(entered, inTurnEntered);
        ASSERT_FALSE(entered.empty());
        // The walk lists the start folder once more when it ends.
        std::vector<std::string> listed = aheadDisk.listed();
        ASSERT_FALSE(listed.empty());
        listed.pop_back();
        if (c.abortIn.empty()) {
            EXPECT_EQ(listed, entered);
            EXPECT_EQ(inTurn.find("In /c/c1/c11") != std::string::npos, c.maxDepth < 0) << inTurn;
        } else {
            // The folder entered when Abort was pressed may have been listed
            // ahead, never another.
            EXPECT_TRUE(listed == entered ||
                        listed == std::vector<std::string>(entered.begin(), entered.end() - 1))
                << ::testing::PrintToString(listed);
        }
        EXPECT_EQ(aheadDisk.directoriesOpen(), 0u);
    }
}

// An abort while a worker lists the next folder (a huge one, or one on a slow
// disk) does not wait for that listing: it is stopped.
TEST(ListJobs, AnAbortStopsTheListingOfTheNextFolder) {
    TempDir tree, listDir, appDir;
    for (const char* dir : {"/a", "/big"}) {
        testing::makeDir(tree.path() + dir);
    }
    for (const std::string& dir : {tree.path(), tree.path() + "/a"}) {
        for (int i = 0; i < 8; ++i) {
            testing::makeZip(dir + "/pack" + std::to_string(i) + ".zip", {{"FILE_ID.DIZ", "PACK"}});
        }
    }
    // Listing "big" takes as long as the listing is not stopped (up to a
    // limit the test would notice).
    struct SlowDisk : testing::CountingFileSystem {
        std::atomic<bool> slowListingBegun{false};
        std::atomic<bool> slowListingStopped{false};
        DirListing listDirectory(int parentFd, const std::string& name, const std::string& dir,
                                 int* dirFd, const std::atomic<bool>* stop) override {
            if (name == "big") {
                slowListingBegun = true;
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (!(stop != nullptr && stop->load()) &&
                       std::chrono::steady_clock::now() < until) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                slowListingStopped = stop != nullptr && stop->load();
            }
            return CountingFileSystem::listDirectory(parentFd, name, dir, dirFd, stop);
        }
    } disk;
    MainState state;
    state.options.jobs = 2;
    state.listFilePath = listDir.file("list.txt");
    ZipArchiver archiver{disk};
    Mp3TagReader tags;
    ListRunContext ctx{state, archiver, tags, appDir.path(), disk};
    testing::RecordingHost host(ctx);
    // Abort among the files of "a" (not at its first yield, on entering
    // it), once a worker lists "big", the folder after it.
    int yieldsInA = 0;
    host.abortAt = [&](int) {
        if (host.walkPaths.size() != 2 || ++yieldsInA < 3) {
            return false;
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!disk.slowListingBegun && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    };
    const ListRunResult r = startListRun(ctx, host, tree.path());
    EXPECT_EQ(r.outcome, ListRunResult::Outcome::Aborted);
    EXPECT_TRUE(disk.slowListingBegun);
    EXPECT_TRUE(disk.slowListingStopped);
    EXPECT_EQ(disk.directoriesOpen(), 0u);
    EXPECT_EQ(testing::readBytes(r.listPath).find("/big"), std::string::npos);
}

TEST(ListJobs, AnAbortWhileThreadsReadStopsTheRunAtOnce) {
    TempDir tree, listDir, appDir;
    for (int i = 0; i < 16; ++i) {
        // Descriptions read in many pieces, each a chance to stop.
        testing::makeZip(tree.file("pack" + std::to_string(i) + ".zip"),
                         {{"FILE_ID.DIZ",
                           "PACK\r\n" + testing::pseudoRandomBytes(
                                            900 * 1024, static_cast<std::uint32_t>(i) + 1),
                           testing::Method::Store}});
    }
    testing::makeDir(tree.file("sub"));
    writeFile(tree.file("sub/after.txt"), "x");

    testing::CountingFileSystem disk;
    // Each archive takes a while to open, as on a slow disk: to open two
    // after the press, a thread would have to read on that long while the
    // walk, left without the processor, had not yet stopped it.
    disk.slowArchiveOpens(std::chrono::milliseconds(40));
    MainState state;
    state.options.jobs = 2;
    state.listFilePath = listDir.file("list.txt");
    ZipArchiver archiver{disk};
    Mp3TagReader tags;
    ListRunContext ctx{state, archiver, tags, appDir.path(), disk};
    using Clock = std::chrono::steady_clock;
    struct TimedHost : testing::RecordingHost {
        using RecordingHost::RecordingHost;
        Clock::time_point ended;
        void runEnded(const std::string& doneText) override {
            ended = Clock::now();
            RecordingHost::runEnded(doneText);
        }
    } host(ctx);
    Clock::time_point pressed;
    int openedAtPress = 0;
    // Yield 1 enters the folder, 2 is the first archive's; the press comes
    // while the walk waits for the threads.
    host.abortAt = [&](int n) {
        if (n != 4) {
            return false;
        }
        pressed = Clock::now();
        openedAtPress = disk.archivesOpened();
        return true;
    };
    const ListRunResult r = startListRun(ctx, host, tree.path());
    EXPECT_EQ(r.outcome, ListRunResult::Outcome::Aborted);
    const auto stopped =
        std::chrono::duration_cast<std::chrono::milliseconds>(host.ended - pressed);
    // How long it took is a figure, not a bound: on a busy machine any bound
    // on time fails now and then. The bound is on the work done after the
    // press: only a thread already on its way may open one more archive.
    ::testing::Test::RecordProperty("abort_to_end_ms", static_cast<int>(stopped.count()));
    EXPECT_LE(disk.archivesOpened(), openedAtPress + 2);
    EXPECT_LT(disk.archivesOpened(), 16);
    const std::string list = testing::readBytes(r.listPath);
    EXPECT_EQ(list.find("/sub"), std::string::npos) << list;
}

}  // namespace
}  // namespace dirtally
