// DESCRIPT.ION and FILES.BBS: their entries, their multi-line forms, and
// which files of a folder they describe.

#include "listmaker/description_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "faulty_file_system.h"
#include "fixture.h"

namespace dirtally {
namespace {

using Entries = std::map<std::string, std::string>;

// Names become upper-case keys. One blank after a name is the separator, so a second blank stays
// in the text. A quoted name may hold blanks, and its text may follow the closing quote directly.
// A literal backslash-n becomes CR LF only on a line ending in byte 0x04 and one more byte, and
// that pair is dropped. When a name appears twice, its first entry wins. A name alone gets an
// empty text, and a blank line adds nothing. Bytes above 0x7F are kept raw, not converted.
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
    // Each case is streamed on failure, so the input that broke shows in the report.
    for (const auto& c : cases) {
        EXPECT_EQ(parseDescriptIon(c.bytes), c.entries) << c.bytes;
    }
}

// Unlike DESCRIPT.ION, any run of blanks or a tab after the name is trimmed. A continuation line
// loses its leading blanks, or a bar and the blank after it, and is joined with CR LF. A
// continuation before any entry is dropped. The continuation of a repeated name goes with the
// ignored repeat, not with the first entry.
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

// The two orders put FILES.BBS last and then first, so precedence cannot come from listing order.
// DESCRIPT.ION wins for a name both describe, and FILES.BBS fills in the rest. Lookups ignore
// case, and the two files are found in whatever case the folder spells them.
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
        // load takes the folder's files, a function turning a bare name into a full path, and the
        // file system to read through.
        d.load(
            files, [&dir](const std::string& name) { return dir.file(name); }, realFileSystem());
        ASSERT_NE(d.find("A.txt"), nullptr);
        EXPECT_EQ(d.find("A.txt")->bytes, "from descript.ion");
        EXPECT_EQ(d.find("A.txt")->origin, DescriptionOrigin::DescriptIon);
        ASSERT_NE(d.find("b.txt"), nullptr);
        EXPECT_EQ(d.find("b.txt")->bytes, "only here");
        EXPECT_EQ(d.find("b.txt")->origin, DescriptionOrigin::FilesBbs);
        // Each file's line about itself is dropped, so neither description file ever gets a
        // description.
        EXPECT_EQ(d.find("descript.ion"), nullptr);
        EXPECT_EQ(d.find("FILES.BBS"), nullptr);
        EXPECT_EQ(d.find("c.txt"), nullptr);
    }
}

// A DESCRIPT.ION that cannot be read, or is over 16 MiB, describes nothing
// and is named with why; FILES.BBS beside it still describes. One gone
// since the folder was read is no trouble.
TEST(FolderDescriptions, AnUnreadableOrOversizedFileIsNamedWithWhy) {
    using Call = testing::FaultyFileSystem::Call;
    const struct {
        const char* what;
        Call call;  // failed with error on DESCRIPT.ION, when error is not 0
        int error;
        std::string bytes;  // DESCRIPT.ION's bytes
        bool fifo;
        const char* why;  // "" for no trouble
    } cases[] = {
        {"no permission", Call::Open, EACCES, "a.txt from descript.ion\r\n", false,
         "cannot open the description file: Permission denied"},
        {"I/O error", Call::Read, EIO, "a.txt from descript.ion\r\n", false,
         "cannot read the description file: Input/output error"},
        {"over 16 MiB", Call::Open, 0,
         "a.txt from descript.ion\r\n" + std::string(16 * 1024 * 1024, ' '), false,
         "the description file is larger than 16 MiB"},
        {"a FIFO", Call::Open, 0, "", true,
         "cannot open the description file: not a regular file (a FIFO)"},
        {"gone", Call::Open, ENOENT, "", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder for each case, so one case's FIFO or 16 MiB file cannot reach the next.
        testing::TempDir dir;
        if (c.fifo) {
            // The FIFO case injects no error: the refusal must come from load checking the file's
            // type itself.
            ASSERT_EQ(::mkfifo(dir.file("DESCRIPT.ION").c_str(), 0644), 0);
        } else {
            testing::writeBytes(dir.file("DESCRIPT.ION"), c.bytes);
        }
        testing::writeBytes(dir.file("FILES.BBS"), "B.TXT from files.bbs\r\n");
        testing::FaultyFileSystem disk;
        // With error 0 only the real contents are at play; the size and FIFO cases rely on that.
        if (c.error != 0) {
            disk.fail(c.call, dir.file("DESCRIPT.ION"), c.error);
        }
        const std::vector<FileEntry> files = {
            {"a.txt", 1, 0}, {"b.txt", 1, 0}, {"DESCRIPT.ION", 1, 0}, {"FILES.BBS", 1, 0}};
        FolderDescriptions d;
        d.load(
            files, [&dir](const std::string& name) { return dir.file(name); }, disk);
        // a.txt is described only in DESCRIPT.ION, so it stays undescribed in every case, while
        // FILES.BBS keeps describing b.txt.
        EXPECT_EQ(d.find("a.txt"), nullptr);
        ASSERT_NE(d.find("b.txt"), nullptr);
        EXPECT_EQ(d.find("b.txt")->bytes, "from files.bbs");
        // The ENOENT case is the file that vanished after the listing: it is passed over without a
        // report.
        if (*c.why == '\0') {
            EXPECT_TRUE(d.unreadable().empty());
            continue;
        }
        ASSERT_EQ(d.unreadable().size(), 1u);
        EXPECT_EQ(d.unreadable()[0].path(), "DESCRIPT.ION");
        // rfind(why, 0) == 0 is a prefix test, so the message may carry more detail after the
        // expected text.
        EXPECT_EQ(d.unreadable()[0].message().rfind(c.why, 0), 0u) << d.unreadable()[0].message();
        // Zero open descriptors shows that every failing path closes what it had opened.
        EXPECT_EQ(disk.openDescriptors(), 0u);
        // Loaded again (the next folder), the trouble is not named twice.
        d.load(
            {{"a.txt", 1, 0}}, [&dir](const std::string& name) { return dir.file(name); }, disk);
        EXPECT_TRUE(d.unreadable().empty());
    }
}

// A description file that is no plain file describes nothing and is named
// with what it is, without being opened: a FIFO would hold the walk. One gone
// since the folder was read, and other names, are passed over.
TEST(FolderDescriptions, OneThatIsNoPlainFileIsNamedUnopened) {
    const struct {
        const char* what;
        const char* name;
        std::function<void(const std::string& path)> make;
        const char* why;  // "" for nothing named
    } cases[] = {
        {"a FIFO", "FILES.BBS",
         [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); },
         "cannot open the description file: not a regular file (a FIFO)"},
        {"a folder", "Descript.Ion",
         [](const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0); },
         "cannot open the description file: not a regular file (a folder)"},
        {"a dangling link", "DESCRIPT.ION",
         [](const std::string& path) { ASSERT_EQ(::symlink("nowhere", path.c_str()), 0); },
         "cannot open the description file: a link to a file that does not exist"},
        {"gone", "FILES.BBS", [](const std::string&) {}, ""},
        {"a plain file since", "FILES.BBS",
         [](const std::string& path) { testing::writeBytes(path, "A.TXT late\r\n"); }, ""},
        {"another name", "README.FIFO",
         [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempDir dir;
        // make builds the odd entry under c.name; the "gone" case builds nothing.
        c.make(dir.file(c.name));
        // A readable lower-case descript.ion sits beside every case, to show that a bad FILES.BBS
        // or a second DESCRIPT.ION spelling does not stop it.
        testing::writeBytes(dir.file("descript.ion"), "b.txt from descript.ion\r\n");
        testing::FaultyFileSystem disk;
        FolderDescriptions d;
        // This overload takes a second list, the names that were neither plain files nor folders.
        // Only those matching a description file name are examined, so README.FIFO is ignored.
        d.load(
            {{"b.txt", 1, 0}, {"descript.ion", 1, 0}}, {c.name},
            [&dir](const std::string& name) { return dir.file(name); }, disk);
        ASSERT_NE(d.find("b.txt"), nullptr);
        EXPECT_EQ(d.find("b.txt")->bytes, "from descript.ion");
        // In the "a plain file since" case FILES.BBS says A.TXT, yet a.txt stays undescribed: a
        // name from the second list is not read, even when it is a plain file by now.
        EXPECT_EQ(d.find("a.txt"), nullptr);
        // No descriptor is left open even for the FIFO, which is judged without a read that could
        // block.
        EXPECT_EQ(disk.openDescriptors(), 0u);
        if (*c.why == '\0') {
            EXPECT_TRUE(d.unreadable().empty());
            continue;
        }
        ASSERT_EQ(d.unreadable().size(), 1u);
        EXPECT_EQ(d.unreadable()[0].path(), c.name);
        // Here the whole message is compared, unlike the prefix test above, since no system error
        // text follows.
        EXPECT_EQ(d.unreadable()[0].message(), c.why);
    }
}

}  // namespace
}  // namespace dirtally
