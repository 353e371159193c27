#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "diz/diz_save.h"
#include "diz_fixture.h"

namespace dirtally {
namespace {

using testing::DizBench;
using testing::folderNames;

// Big enough that writing it takes many progress steps.
const std::string kPayload = testing::pseudoRandomBytes(1024 * 1024, 99);

void makeArchive(const std::string& path) {
    testing::makeZip(path, {{"readme.txt", "Read me.\r\n"},
                            {"FILE_ID.DIZ", "Old description\r\n"},
                            {"payload.bin", kPayload, testing::Method::Store}});
}

// Runs a save of "New" into names (in folder) in a child process that kills
// itself with SIGKILL at the first pause where killWhen says so. Returns true
// when the child died by that signal.
bool saveAndKill(const std::string& folder, const std::vector<std::string>& names,
                 const std::function<bool(HeadlessDizHost&)>& killWhen) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        DizBench bench;
        HeadlessDizHost host;
        std::vector<int> all;
        for (std::size_t i = 0; i < names.size(); ++i) {
            all.push_back(static_cast<int>(i));
        }
        host.showFolder(folder, names, all);
        host.editor = "New";
        bench.state.currentFilePath = folder + "/" + names[0];
        host.onYield = [&](int) {
            if (killWhen(host)) {
                ::raise(SIGKILL);
            }
        };
        saveDescription(bench.ctx, host);
        ::_exit(0);  // the kill point was never reached
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

TEST(DizReliability, KilledSaveLeavesEachArchiveOldOrNew) {
    struct Case {
        const char* what;
        std::function<bool(HeadlessDizHost&)> killWhen;
        int newArchives;  // how many of a, b, c hold the new description after the kill
    } cases[] = {
        {"between the delete and the add of the first archive",
         [](HeadlessDizHost& h) { return h.yields == 1; }, 0},
        {"halfway through writing the first archive",
         [](HeadlessDizHost& h) { return h.progress >= 50; }, 0},
        {"halfway through writing the second archive",
         [](HeadlessDizHost& h) { return h.isFileSelected(1) && h.progress >= 50; }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempDir dir;
        const std::vector<std::string> names = {"a.zip", "b.zip", "c.zip"};
        // Each archive's own bytes: the members' DOS times are those of the
        // moment it was made, which may differ from one archive to the next.
        std::vector<std::string> originals;
        for (const std::string& n : names) {
            makeArchive(dir.file(n));
            originals.push_back(testing::readBytes(dir.file(n)));
        }
        ASSERT_TRUE(saveAndKill(dir.path(), names, c.killWhen));

        for (int i = 0; i < 3; ++i) {
            const std::string path = dir.file(names[i]);
            EXPECT_TRUE(testing::unzipTestsClean(path)) << path;
            if (i < c.newArchives) {
                EXPECT_EQ(DizBench::memberBytes(path, "file_id.diz"), "New\r\n");
                EXPECT_EQ(testing::rawMemberData(path, "payload.bin"),
                          testing::rawMemberData(dir.file("c.zip"), "payload.bin"));
            } else {
                EXPECT_EQ(testing::readBytes(path), originals[i]) << path;
            }
        }

        // The next save of the same archives finishes the work and clears
        // whatever the killed one left beside them.
        DizBench bench;
        HeadlessDizHost host;
        host.showFolder(dir.path(), names, {0, 1, 2});
        host.editor = "New";
        bench.state.currentFilePath = dir.file("a.zip");
        EXPECT_EQ(saveDescription(bench.ctx, host).saved, 3);
        EXPECT_EQ(folderNames(dir.path()), names);
        for (const std::string& n : names) {
            EXPECT_EQ(DizBench::memberBytes(dir.file(n), "payload.bin"), kPayload);
            EXPECT_TRUE(testing::unzipTestsClean(dir.file(n)));
        }
    }
}

TEST(DizReliability, FullDiskLeavesTheArchiveWhole) {
    DizBench bench;  // the scratch folder is elsewhere
    const std::string big = bench.archive("big.zip");
    const std::string small = bench.archive("small.zip");
    makeArchive(big);  // about 1 MiB: no room for a second copy
    testing::makeZip(small, {{"FILE_ID.DIZ", "Old\r\n"}, {"x.txt", "x"}});
    const std::string original = testing::readBytes(big);
    // Room for 256 KiB in any new file of the archives' folder.
    bench.disk.fail(testing::FaultyFileSystem::Call::Write, bench.archives.path(), ENOSPC,
                    256 * 1024);

    HeadlessDizHost host;
    host.showFolder(bench.archives.path(), {"big.zip", "small.zip"}, {0, 1});
    host.editor = "New";
    bench.state.currentFilePath = big;
    const SaveOutcome outcome = saveDescription(bench.ctx, host);

    EXPECT_EQ(outcome.saved, 1);
    ASSERT_EQ(outcome.failures.size(), 1u);
    EXPECT_EQ(outcome.failures[0].toString(),
              big + ": the description could not be written (code 130): No space left on device");
    EXPECT_EQ(host.editor.rfind("          Error # ", 0), 0u) << host.editor;
    EXPECT_EQ(testing::readBytes(big), original);
    EXPECT_TRUE(testing::unzipTestsClean(big));
    // The save went on: the small archive fitted.
    EXPECT_EQ(DizBench::memberBytes(small, "file_id.diz"), "New\r\n");
    EXPECT_TRUE(testing::unzipTestsClean(small));
    // Nothing half-written stays behind to fill the disk further.
    EXPECT_EQ(folderNames(bench.archives.path()),
              (std::vector<std::string>{"big.zip", "small.zip"}));
}

}  // namespace
}  // namespace dirtally
