// Lists made with descriptions read on several threads: the same bytes as
// read in turn, whatever the number of threads and whatever the files.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "list_fixture.h"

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

}  // namespace
}  // namespace dirtally
