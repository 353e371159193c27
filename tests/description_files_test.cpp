// DESCRIPT.ION and FILES.BBS: their entries, their multi-line forms, and
// which files of a folder they describe.

#include "listmaker/description_files.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "fixture.h"

namespace dirtally {
namespace {

using Entries = std::map<std::string, std::string>;

TEST(DescriptIon, NamesQuotesAndMultiLineEntries) {
    const struct {
        const char* bytes;
        Entries entries;
    } cases[] = {
        {"game.zip Cool game\r\nTOOL.LZH  two blanks\r\n",
         {{"GAME.ZIP", "Cool game"}, {"TOOL.LZH", " two blanks"}}},
        {"\"Long Name.txt\" A long one\n\"odd\"x\n",
         {{"LONG NAME.TXT", "A long one"}, {"ODD", "x"}}},
        {"art.zip First\\nSecond\\n  third\x04\xc2\r\n",
         {{"ART.ZIP", "First\r\nSecond\r\n  third"}}},
        {"a.txt one\\ntwo\r\n", {{"A.TXT", "one\\ntwo"}}},  // no mark: one line
        {"dup.txt first\r\nDUP.TXT second\r\nnodesc.txt\r\n\r\n",
         {{"DUP.TXT", "first"}, {"NODESC.TXT", ""}}},
        {"cp.txt \xb0\xb1\xb2 \x80", {{"CP.TXT", "\xb0\xb1\xb2 \x80"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseDescriptIon(c.bytes), c.entries) << c.bytes;
    }
}

TEST(FilesBbs, ContinuationLinesStartWithBlanksOrBar) {
    const struct {
        const char* bytes;
        Entries entries;
    } cases[] = {
        {"GAME.ZIP    Cool game\r\n             second line\r\n            | third line\r\n"
         "|fourth\r\nTOOL.ZIP\tA tool\r\n",
         {{"GAME.ZIP", "Cool game\r\nsecond line\r\nthird line\r\nfourth"},
          {"TOOL.ZIP", "A tool"}}},
        {"   orphan continuation\r\nA.TXT x\r\n", {{"A.TXT", "x"}}},
        {"a.txt first\r\nA.TXT second\r\n  more\r\n", {{"A.TXT", "first"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseFilesBbs(c.bytes), c.entries) << c.bytes;
    }
}

TEST(FolderDescriptions, DescriptIonFirstThenFilesBbsAndNeverThemselves) {
    testing::TempDir dir;
    testing::writeBytes(dir.file("descript.ion"),
                        "a.txt from descript.ion\r\ndescript.ion about itself\r\n");
    testing::writeBytes(dir.file("Files.Bbs"),
                        "A.TXT from files.bbs\r\nB.TXT only here\r\nFILES.BBS about itself\r\n");
    // Whichever of the two is read first.
    const std::vector<std::vector<FileEntry>> orders = {
        {{"a.txt", 1, 0}, {"b.txt", 1, 0}, {"descript.ion", 1, 0}, {"Files.Bbs", 1, 0}},
        {{"Files.Bbs", 1, 0}, {"a.txt", 1, 0}, {"b.txt", 1, 0}, {"descript.ion", 1, 0}},
    };
    for (const std::vector<FileEntry>& files : orders) {
        SCOPED_TRACE(files.front().name);
        FolderDescriptions d;
        d.load(
            files, [&dir](const std::string& name) { return dir.file(name); }, realFileSystem());
        ASSERT_NE(d.find("A.txt"), nullptr);
        EXPECT_EQ(d.find("A.txt")->bytes, "from descript.ion");
        EXPECT_EQ(d.find("A.txt")->origin, DescriptionOrigin::DescriptIon);
        ASSERT_NE(d.find("b.txt"), nullptr);
        EXPECT_EQ(d.find("b.txt")->bytes, "only here");
        EXPECT_EQ(d.find("b.txt")->origin, DescriptionOrigin::FilesBbs);
        EXPECT_EQ(d.find("descript.ion"), nullptr);
        EXPECT_EQ(d.find("FILES.BBS"), nullptr);
        EXPECT_EQ(d.find("c.txt"), nullptr);
    }
}

}  // namespace
}  // namespace dirtally
