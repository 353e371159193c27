// dirtally-cli list with the options that go beyond the classic list:
// totals, UTF-8 descriptions, excluded names and a depth limit. Exact bytes
// where the text list is written, the folders and files listed elsewhere.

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

// The date expected for files whose time was set to testing::kFileTime.
const std::string kDate = "01-15-98";

// Right-aligns n in 9 columns. For example, 15 becomes seven blanks and "15". A number longer than
// 9 digits is not padded.
std::string size9(std::uint64_t n) {
    std::string s = std::to_string(n);
    return std::string(s.size() < 9 ? 9 - s.size() : 0, ' ') + s;
}

// One short-layout line with no description: the head's two closing blanks come right before the
// line end.
std::string shortEntry(const std::string& name, std::uint64_t size) {
    return name + std::string(12 - name.size(), ' ') + size9(size) + "  " + kDate + "  \r\n";
}

// The folders and entry names of a short-layout text list after its title,
// in order: "/path" for a folder, "  NAME" for an entry.
std::vector<std::string> outline(const std::string& list, const std::string& root) {
    // Only names and folders are compared, so the sizes, dates and title need not be spelled out.
    std::vector<std::string> items;
    std::size_t at = 0;
    while (at < list.size()) {
        std::size_t end = list.find("\r\n", at);
        if (end == std::string::npos) {
            end = list.size();
        }
        const std::string line = list.substr(at, end - at);
        at = end + 2;
        // A line that starts with the root path is a folder. For example, with root "/tmp/x", the
        // line "/tmp/x/sub" gives "/sub", and the root itself gives "/".
        if (line.rfind(root, 0) == 0) {
            items.push_back(line.substr(root.size()).empty() ? "/" : line.substr(root.size()));
        } else if (!items.empty() && line.size() >= 12 && line[0] != ' ') {
            // Lines before the first folder make up the title and are skipped. Lines that start
            // with a blank are continuations. What is left is an entry, named up to its first
            // blank.
            items.push_back("  " + line.substr(0, line.find(' ')));
        }
    }
    return items;
}

TEST(CliListOptions, TotalsFollowEachFolderAndEndTheList) {
    TempDir t;
    writeFile(t.file("a.txt"), std::string(10, 'a'));
    writeFile(t.file("b.txt"), std::string(5, 'b'));
    // The empty file is expected nowhere: neither as an entry nor in any count.
    writeFile(t.file("empty.txt"), "");
    testing::makeDir(t.file("sub"));
    writeFile(t.file("sub/c.txt"), std::string(1234, 'c'));
    testing::makeDir(t.file("sub/none"));

    CliResult r = runCli({"list", t.path(), "--totals"}, t.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Each folder ends with its own count, "1 file" in the singular and "0 files, 0 bytes" when
    // empty. The total counts three folders (the root, sub and sub/none) and 10 + 5 + 1234 = 1,249
    // bytes.
    const std::string expected = "\r\n" + testing::todayUtc() + "\r\n" + "\r\n" + t.path() +
                                 "\r\n" + shortEntry("A.TXT", 10) + shortEntry("B.TXT", 5) +
                                 "2 files, 15 bytes\r\n" + "\r\n" + t.file("sub") + "\r\n" +
                                 shortEntry("C.TXT", 1234) + "1 file, 1,234 bytes\r\n" + "\r\n" +
                                 t.file("sub/none") + "\r\n" + "0 files, 0 bytes\r\n" + "\r\n" +
                                 "Total: 3 folders, 3 files, 1,249 bytes\r\n";
    EXPECT_EQ(r.out, expected);
}

TEST(CliListOptions, Utf8WritesDescriptionsDecodedFromCodePage437) {
    TempDir t;
    // A framed "HI" in code page 437 box drawing.
    testing::makeZip(t.file("box.zip"),
                     {{"FILE_ID.DIZ", "\xC9\xCD\xCD\xBB\r\n\xBAHI\xBA\r\n\xC8\xCD\xCD\xBC\r\n",
                       testing::Method::Store}});
    testing::setMtime(t.file("box.zip"), testing::kFileTime);
    const std::uint64_t size = std::filesystem::file_size(t.file("box.zip"));
    const std::string head = "\r\n" + testing::todayUtc() + "\r\n\r\n" + t.path() + "\r\n" +
                             "BOX.ZIP     " + size9(size) + "  " + kDate + "  ";
    const std::string indent(33, ' ');
    struct Case {
        std::vector<std::string> options;
        std::string entry;
    };
    // Without --utf8, the first line's bytes pass through unchanged. With it, they are decoded,
    // and the multi-line layout adds the other two lines at the 33-column indent.
    const std::vector<Case> cases = {
        {{}, "\xC9\xCD\xCD\xBB\r\n"},
        {{"--utf8"}, "╔══╗\r\n"},
        {{"--utf8", "--multi-line"}, "╔══╗\r\n" + indent + "║HI║\r\n" + indent + "╚══╝\r\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"list", t.path()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        CliResult r = runCli(args, t.path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, head + c.entry) << ::testing::PrintToString(c.options);
    }
}

TEST(CliListOptions, ExcludeAndMaxDepthChooseWhatIsListed) {
    TempDir t;
    writeFile(t.file("keep.txt"), "k");
    writeFile(t.file("skip.tmp"), "s");
    testing::makeDir(t.file("cache"));
    writeFile(t.file("cache/inside.txt"), "i");
    testing::makeDir(t.file("sub"));
    writeFile(t.file("sub/old.tmp"), "o");
    writeFile(t.file("sub/new.txt"), "n");
    testing::makeDir(t.file("sub/deep"));
    writeFile(t.file("sub/deep/d.txt"), "d");
    testing::makeDir(t.file("sub/deep/cache"));
    writeFile(t.file("sub/deep/cache/c.txt"), "c");

    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> listed;
    };
    // A pattern matches names at any depth: "cache" drops both cache folders and all below them,
    // and "s*" drops skip.tmp and the whole sub tree. --max-depth 0 keeps only the root's files,
    // and 1 adds the folders directly under it.
    const std::vector<Case> cases = {
        {{},
         {"/", "  KEEP.TXT", "  SKIP.TMP", "/cache", "  INSIDE.TXT", "/sub", "  NEW.TXT",
          "  OLD.TMP", "/sub/deep", "  D.TXT", "/sub/deep/cache", "  C.TXT"}},
        {{"--exclude", "*.tmp", "--exclude", "cache"},
         {"/", "  KEEP.TXT", "/sub", "  NEW.TXT", "/sub/deep", "  D.TXT"}},
        {{"--exclude", "s*"}, {"/", "  KEEP.TXT", "/cache", "  INSIDE.TXT"}},
        {{"--max-depth", "0"}, {"/", "  KEEP.TXT", "  SKIP.TMP"}},
        {{"--max-depth", "1", "--exclude", "*.tmp"},
         {"/", "  KEEP.TXT", "/cache", "  INSIDE.TXT", "/sub", "  NEW.TXT"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"list", t.path()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        CliResult r = runCli(args, t.path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(outline(r.out, t.path()), c.listed) << ::testing::PrintToString(c.options);
    }
}

TEST(CliListOptions, ExcludedFolderIsNotEntered) {
    // Run as nobody where the tests run as root, who reads a closed folder.
    TempDir t;
    ::chmod(t.path().c_str(), 0755);
    testing::makeDir(t.file("closed"));
    writeFile(t.file("closed/x.txt"), "x");
    ::chmod(t.file("closed").c_str(), 0);
    TempDir out;
    ::chmod(out.path().c_str(), 0777);
    CliResult entered = testing::runCliAsNobody({"list", t.path()}, out.path());
    CliResult excluded =
        testing::runCliAsNobody({"list", t.path(), "--exclude", "closed"}, out.path());
    ::chmod(t.file("closed").c_str(), 0755);
    ASSERT_NE(entered.exitCode, testing::kProgramOutOfReach) << "nobody cannot reach the tree";
    // Entering the closed folder is reported by name, and with the folder excluded nothing is
    // reported.
    EXPECT_NE(entered.err.find("closed"), std::string::npos) << entered.err;
    EXPECT_EQ(excluded.exitCode, 0) << excluded.err;
    EXPECT_EQ(excluded.err, "");
    EXPECT_EQ(excluded.out.find(t.file("closed")), std::string::npos) << excluded.out;
}

TEST(CliListOptions, UsageErrors) {
    TempDir t;
    writeFile(t.file("page.html"), "old");
    // Each case is refused with exit code 2, an error message and nothing on standard output.
    const std::vector<std::vector<std::string>> cases = {
        {"list", t.path(), "--format", "pdf"},
        {"list", t.path(), "--max-depth", "-1"},
        {"list", t.path(), "--format", "html", "-o", t.file("page.html"), "--append"},
    };
    for (const auto& args : cases) {
        CliResult r = runCli(args, t.path());
        EXPECT_EQ(r.exitCode, 2) << ::testing::PrintToString(args) << r.err;
        EXPECT_FALSE(r.err.empty());
        EXPECT_EQ(r.out, "");
    }
    // The refused --append run leaves the existing output file's bytes unchanged.
    EXPECT_EQ(testing::readBytes(t.file("page.html")), "old");
}

// --max-depth takes up to nine digits (leading zeros aside); a refused value
// is told with the real range, whatever made it wrong.
TEST(CliListOptions, MaxDepthStatesItsRange) {
    TempDir t;
    writeFile(t.file("a.txt"), "a");
    // 999999999 is the largest depth accepted. Leading zeros don't count toward the nine digits,
    // so the 13-character "0000000000001" is accepted.
    const struct {
        const char* value;
        bool accepted;
    } cases[] = {
        {"0", true},           {"999999999", true},   {"0000000000001", true},
        {"1000000000", false}, {"1234567890", false}, {"99999999999999999999", false},
        {"-1", false},         {"1.5", false},        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        CliResult r = runCli({"list", t.path(), "--max-depth", c.value}, t.path());
        if (c.accepted) {
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_NE(r.out.find("A.TXT"), std::string::npos) << r.out;
            continue;
        }
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_EQ(r.out, "");
        // The message gives the same range and quotes the refused value as given, even when it is
        // empty.
        EXPECT_NE(r.err.find("N is a number of folders from 0 to 999999999, not \"" +
                             std::string(c.value) + "\""),
                  std::string::npos)
            << r.err;
    }
}

}  // namespace
}  // namespace dirtally
