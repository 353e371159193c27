#include "listmaker/main_state.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "zip_fixture.h"

namespace dirtally {
namespace {

// The Options menu's clicks as the window makes them: each one turns its
// option over through the shared rule.
ListOptions afterClicks(const std::vector<std::string>& clicks) {
    ListOptions options;
    for (const std::string& click : clicks) {
        if (click == "long") {
            setLongNames(options, !options.longNames);
        } else if (click == "multi") {
            setMultiLine(options, !options.multiLine);
        }
    }
    return options;
}

TEST(ListOptions, LongNamesAndMultiLineExcludeEachOther) {
    struct Case {
        std::vector<std::string> clicks;
        bool longNames;
        bool multiLine;
    } cases[] = {
        {{}, false, false},
        {{"long"}, true, false},
        {{"multi"}, false, true},
        {{"long", "multi"}, false, true},
        {{"multi", "long"}, true, false},
        {{"long", "long"}, false, false},
        {{"long", "multi", "multi"}, false, false},
        // Turning one off does not bring the other back.
        {{"multi", "long", "long"}, false, false},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const std::string& click : c.clicks) {
            trace += click + " ";
        }
        SCOPED_TRACE(trace);
        const ListOptions options = afterClicks(c.clicks);
        EXPECT_EQ(options.longNames, c.longNames);
        EXPECT_EQ(options.multiLine, c.multiLine);
        // The other options are never touched.
        EXPECT_FALSE(options.noSubdirs);
        EXPECT_FALSE(options.mp3Tags);
        EXPECT_TRUE(options.upperCase);
    }
}

TEST(ListFileProbe, TheFirstDirtallyTxtInAnyCaseBecomesTheLastListPath) {
    auto files = [](const std::vector<std::string>& names) {
        std::vector<FileEntry> entries;
        for (const std::string& name : names) {
            entries.push_back({name, 1, 0});
        }
        return entries;
    };
    struct Case {
        const char* what;
        std::vector<std::string> names;  // in listing order
        std::string found;               // "" when the probe finds nothing
    } cases[] = {
        {"no files", {}, ""},
        {"suggested spelling", {"a.zip", "DirTally.txt", "z.txt"}, "DirTally.txt"},
        {"first of two in listing order", {"DIRTALLY.TXT", "dirtally.txt"}, "DIRTALLY.TXT"},
        {"backup only", {"dirtally.bak"}, ""},
        {"longer names", {"dirtally.txt.old", "old dirtally.txt", "dirtally.tx"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MainState state;
        state.lastListPath = "/earlier/DirTally.txt";
        const bool found = probeListFile(state, "/lists", files(c.names));
        EXPECT_EQ(found, !c.found.empty());
        // Without a list file of its own the directory leaves the last one.
        EXPECT_EQ(state.lastListPath,
                  c.found.empty() ? "/earlier/DirTally.txt" : "/lists/" + c.found);
    }
    MainState atRoot;
    EXPECT_TRUE(probeListFile(atRoot, "/", files({"dirtally.txt"})));
    EXPECT_EQ(atRoot.lastListPath, "/dirtally.txt");
}

TEST(ShutDown, RemovesTheScratchFileAndTheListBackupsOfTheShownDirectory) {
    testing::TempDir dir;
    testing::TempDir elsewhere;
    for (const char* name : {"dirtally.bak", "DirTally.BAK", "keep.txt", "dirtally.bak.old",
                             "dirtally.txt", "old dirtally.bak", ".dirtally.bak"}) {
        testing::writeBytes(dir.file(name), "x");
    }
    // A directory of that name is no backup; a link to a file is one of the
    // pane's files like any other.
    ASSERT_EQ(::mkdir(elsewhere.file("dirtally.bak").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(elsewhere.file("dirtally.bak").c_str(), dir.file("DIRTALLY.BAK").c_str()),
              0);
    testing::writeBytes(elsewhere.file("target"), "x");
    ASSERT_EQ(::symlink(elsewhere.file("target").c_str(), dir.file("Dirtally.Bak").c_str()), 0);

    const std::string scratch = "/config/dirtally/file_id.diz";
    EXPECT_EQ(shutDownRemovals(scratch, dir.path()),
              (std::vector<std::string>{scratch, dir.file("DirTally.BAK"), dir.file("Dirtally.Bak"),
                                        dir.file("dirtally.bak")}));
    // No directory shown yet: the scratch file alone.
    EXPECT_EQ(shutDownRemovals(scratch, ""), std::vector<std::string>{scratch});
}

}  // namespace
}  // namespace dirtally
