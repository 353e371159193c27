// The read-ahead on its own: files handed over are taken back in their
// order whatever the number of workers and the window, a worker's failure
// comes back with its own file, clear(true) stops a folder midway and leaves
// nothing of it behind, and the job beside the files runs before the files
// not begun, or is taken back.

#include "listmaker/read_ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/zip_archiver.h"
#include "faulty_file_system.h"
#include "fixture.h"
#include "tags/mp3_tag_reader.h"

namespace dirtally::testing {
namespace {

using namespace std::chrono_literals;

// A folder of shortcuts, each with a target of its own.
class Shortcuts {
  public:
    Shortcuts(const std::string& prefix, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            const std::string name = prefix + std::to_string(i) + ".url";
            names_.push_back(name);
            writeBytes(dir_.file(name), "[InternetShortcut]\r\nURL=" + target(i) + "\r\n");
        }
    }
    std::string target(std::size_t i) const { return "http://example.org/" + std::to_string(i); }
    std::string path(std::size_t i) const { return dir_.file(names_[i]); }
    std::size_t size() const { return names_.size(); }
    FactsRequest request(std::size_t i) const {
        FactsRequest request;
        request.name = names_[i];
        request.openPath = path(i);
        request.fullPath = path(i);
        return request;
    }

  private:
    TempDir dir_;
    std::vector<std::string> names_;
};

// A faulting file system whose open of one path waits until released.
class GatedFileSystem : public FaultyFileSystem {
  public:
    explicit GatedFileSystem(std::string gated) : gated_(std::move(gated)) {}

    int open(int dirFd, const std::string& path, int flags, mode_t mode, int& fd) override {
        if (path == gated_) {
            std::unique_lock<std::mutex> lock(mutex_);
            reached_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return released_; });
        }
        return FaultyFileSystem::open(dirFd, path, flags, mode, fd);
    }
    // Waits until a worker is held at the gate; false after a long while.
    bool awaitReached() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 30s, [this] { return reached_; });
    }
    void release() {
        const std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

  private:
    const std::string gated_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool reached_ = false;
    bool released_ = false;
};

// The walk's side, as the list walker does it: hands over what the window
// takes, and takes back file i, reading it itself when no worker has begun
// it (walkReads) or else waiting for it.
class Walk {
  public:
    Walk(ReadAhead& ahead, const Shortcuts& files, FileSystem& fs, bool walkReads)
        : ahead_(ahead), files_(files), fs_(fs), walkReads_(walkReads) {}

    FactsRead take(std::size_t i) {
        handOver();
        FactsRead read;
        for (int progress = -1;;) {
            if (ahead_.tryTake(i, read)) {
                return read;
            }
            std::size_t slot = 0;
            FactsRequest request;
            if (walkReads_ && ahead_.claimNext(slot, request)) {
                ahead_.complete(slot, readFileFacts(request, archiver_, tags_, fs_));
                continue;
            }
            if (ahead_.take(i, read, 5ms, progress)) {
                return read;
            }
            EXPECT_TRUE(ahead_.holds(i)) << "file " << i << " was never handed over";
            if (!ahead_.holds(i)) {
                return read;
            }
        }
    }
    void handOver() {
        while (handed_ < files_.size() && ahead_.room() > 0) {
            ahead_.submit(handed_, files_.request(handed_));
            ++handed_;
        }
        ahead_.publish();
    }

  private:
    ReadAhead& ahead_;
    const Shortcuts& files_;
    FileSystem& fs_;
    const bool walkReads_;
    std::size_t handed_ = 0;
    ZipArchiver archiver_{realFileSystem()};
    Mp3TagReader tags_;
};

struct OrderCase {
    const char* name;
    unsigned jobs;
    std::size_t window;
    std::size_t files;
    bool walkReads;    // the walk reads what no worker has begun
    int failing = -1;  // the file whose open fails
};

class ReadAheadOrder : public ::testing::TestWithParam<OrderCase> {};

// Every result comes back with its own file, in the order handed over; a
// worker's failure to read one comes back as that file's, and the others
// are read all the same.
TEST_P(ReadAheadOrder, ResultsComeBackInOrderEachWithItsOwnFile) {
    const OrderCase& c = GetParam();
    const Shortcuts files("f", c.files);
    FaultyFileSystem fs;
    if (c.failing >= 0) {
        fs.fail(FaultyFileSystem::Call::Open, files.path(static_cast<std::size_t>(c.failing)),
                EACCES);
    }
    ReadAhead ahead(c.jobs, c.window, fs);
    EXPECT_FALSE(ahead.started());
    Walk walk(ahead, files, fs, c.walkReads);
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE("file " + std::to_string(i));
        const FactsRead read = walk.take(i);
        EXPECT_TRUE(ahead.started());
        EXPECT_TRUE(read.facts.shortcut);
        EXPECT_FALSE(read.aborted);
        EXPECT_TRUE(read.error.isOk());
        if (static_cast<int>(i) == c.failing) {
            EXPECT_FALSE(read.shortcutFailure.isOk());
            EXPECT_EQ(read.shortcutFailure.path(), files.path(i));
            EXPECT_EQ(read.facts.shortcutTarget, "");
        } else {
            EXPECT_TRUE(read.shortcutFailure.isOk()) << read.shortcutFailure.message();
            EXPECT_EQ(read.facts.shortcutTarget, files.target(i));
        }
    }
    EXPECT_EQ(ahead.room(), c.window);
    // Each file was read once, by whichever thread.
    EXPECT_EQ(fs.logOf("open ").size(), files.size());
    EXPECT_EQ(fs.openDescriptors(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    JobsAndWindows, ReadAheadOrder,
    ::testing::Values(OrderCase{"OneJobOneFile", 1, 1, 1, false},
                      OrderCase{"OneJobAWindowOfOne", 1, 1, 12, false},
                      OrderCase{"OneJobAWindowOfOneWalkReadsToo", 1, 1, 12, true},
                      OrderCase{"OneJob", 1, 4, 30, false},
                      OrderCase{"ManyJobsFewerFilesThanJobs", 6, 12, 3, false},
                      OrderCase{"ManyJobs", 4, 8, 100, false},
                      OrderCase{"ManyJobsWalkReadsToo", 3, 6, 100, true},
                      OrderCase{"OneJobFirstFails", 1, 4, 10, false, 0},
                      OrderCase{"ManyJobsOneFails", 3, 6, 40, false, 17},
                      OrderCase{"ManyJobsWalkReadsTooLastFails", 3, 6, 40, true, 39}),
    [](const ::testing::TestParamInfo<OrderCase>& param) { return param.param.name; });

// clear() while a worker reads the third file of a folder, an abort
// (cancel) or not: the files no worker began are never read, clear returns
// once the reading one is done, nothing of the folder is taken back after
// it, and the next folder's files come back as its own.
class ReadAheadClear : public ::testing::TestWithParam<bool> {};

TEST_P(ReadAheadClear, MidFolderDropsTheRestAndTheNextFolderStartsClean) {
    const bool cancel = GetParam();
    const Shortcuts folder("a", 8);
    const Shortcuts next("b", 5);
    GatedFileSystem fs(folder.path(2));
    ReadAhead ahead(1, 8, fs);
    Walk walk(ahead, folder, fs, false);
    EXPECT_EQ(walk.take(0).facts.shortcutTarget, folder.target(0));
    EXPECT_EQ(walk.take(1).facts.shortcutTarget, folder.target(1));
    ASSERT_TRUE(fs.awaitReached());

    std::atomic<bool> cleared{false};
    std::thread abort([&] {
        ahead.clear(cancel);
        cleared = true;
    });
    // clear cannot return while the worker reads.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(cleared.load());
    fs.release();
    abort.join();

    for (std::size_t i = 2; i < folder.size(); ++i) {
        EXPECT_FALSE(ahead.holds(i)) << i;
    }
    EXPECT_EQ(ahead.room(), 8u);
    const std::vector<std::string> opened = fs.logOf("open ");
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[2], "open " + folder.path(2));

    Walk nextWalk(ahead, next, fs, false);
    for (std::size_t i = 0; i < next.size(); ++i) {
        const FactsRead read = nextWalk.take(i);
        EXPECT_FALSE(read.aborted) << i;
        EXPECT_EQ(read.facts.shortcutTarget, next.target(i)) << i;
    }
    EXPECT_EQ(fs.openDescriptors(), 0u);
}

INSTANTIATE_TEST_SUITE_P(CancelOrNot, ReadAheadClear, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? "Cancel" : "Keep";
                         });

// The job beside the files runs on the first worker free, before the files
// no worker has begun; finishAside says it ran.
TEST(ReadAhead, TheJobBesideRunsBeforeTheFilesNotBegun) {
    const Shortcuts folder("c", 4);
    GatedFileSystem fs(folder.path(0));
    ReadAhead ahead(1, 4, fs);
    Walk walk(ahead, folder, fs, false);
    walk.handOver();
    ASSERT_TRUE(fs.awaitReached());
    std::size_t openedBefore = 99;
    ahead.beginAside([&] { openedBefore = fs.logOf("open ").size(); });
    fs.release();
    // finishAside may come before the worker is free: the job is then taken
    // back. Wait until the worker has gone on to the next file.
    for (int spins = 0; spins < 30000; ++spins) {
        {
            const std::vector<std::string> opened = fs.logOf("open ");
            if (opened.size() >= 2) {
                break;
            }
        }
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(ahead.finishAside());
    EXPECT_EQ(openedBefore, 1u);  // the gated file alone
    for (std::size_t i = 0; i < folder.size(); ++i) {
        EXPECT_EQ(walk.take(i).facts.shortcutTarget, folder.target(i)) << i;
    }
}

// A job beside the files that no worker has begun is taken back, and never
// runs afterwards.
TEST(ReadAhead, AJobBesideNoWorkerBeganIsTakenBack) {
    const Shortcuts folder("d", 2);
    GatedFileSystem fs(folder.path(0));
    std::atomic<int> runs{0};
    {
        ReadAhead ahead(1, 2, fs);
        Walk walk(ahead, folder, fs, false);
        walk.handOver();
        ASSERT_TRUE(fs.awaitReached());
        ahead.beginAside([&] { ++runs; });
        EXPECT_FALSE(ahead.finishAside());
        fs.release();
        for (std::size_t i = 0; i < folder.size(); ++i) {
            EXPECT_EQ(walk.take(i).facts.shortcutTarget, folder.target(i)) << i;
        }
    }
    EXPECT_EQ(runs.load(), 0);
}

}  // namespace
}  // namespace dirtally::testing
