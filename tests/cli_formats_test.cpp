// dirtally-cli list with --all-formats: descriptions of 7z, LHA, CAB, tar
// and ISO archives in the same places and cuts as a ZIP archive's, and the
// list without the option exactly as before.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archive_fixture.h"
#include "list_fixture.h"
#include "rar_builder.h"

namespace dirtally {
namespace {

using testing::CliResult;
using testing::haveTool;
using testing::makeToolArchive;
using testing::runCli;
using testing::TempDir;
using testing::writeFile;

std::string blanks(std::size_t n) {
    return std::string(n, ' ');
}

// Right-aligns n in the short layout's 9 size columns. For example, 1234 becomes five blanks and
// then "1234". A number of more than 9 digits gets no padding and is never cut.
std::string size9(std::uint64_t n) {
    std::string s = std::to_string(n);
    return blanks(s.size() < 9 ? 9 - s.size() : 0) + s;
}

// Grouped by "," and right-aligned in the long layout's 11 columns.
std::string size11(std::uint64_t n) {
    std::string digits = std::to_string(n);
    std::string s;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before each digit that has a multiple of three digits after it. For
        // example, 1234567 has 6 digits after its second one and 3 after its fifth, giving
        // "1,234,567", which is padded with 2 blanks to 11 columns.
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            s += ',';
        }
        s += digits[i];
    }
    return blanks(s.size() < 11 ? 11 - s.size() : 0) + s;
}

// The date the list is expected to show for every file whose time was set to testing::kFileTime.
const std::string kDate = "01-15-98";

// GAME.7Z and TOOL.LZH with descriptions, BROKEN.TGZ that is no archive, an
// ARJ archive (a plain file) and a CAB without a description.
class FormatsTree {
  public:
    // If 7z, lha or gcab is missing, the first one found missing is recorded and nothing is built.
    // Every test must check missing before it uses the tree.
    FormatsTree() {
        for (const char* tool : {"7z", "lha", "gcab"}) {
            if (!haveTool(tool)) {
                missing = tool;
                return;
            }
        }
        const std::string in = dir.file("in");
        // The leading blanks, the capitals and the second line let the expected output show how a
        // one-line description is trimmed and cased, and what the multi-line layout keeps.
        writeFile(in + "/FILE_ID.DIZ", "  COOL GAME V1\r\nline two\r\n");
        writeFile(in + "/tool/FILE_ID.DIZ", "Handy tool\r\n");
        writeFile(in + "/readme.txt", "no description");
        const std::string r = dir.file("list");
        std::filesystem::create_directories(r);
        // GAME.7Z holds a description, TOOL.LZH holds only one, and setup.cab holds only
        // readme.txt, so the CAB is expected with an empty description in every run.
        makeToolArchive(r + "/GAME.7Z", in, {"FILE_ID.DIZ", "readme.txt"});
        makeToolArchive(r + "/TOOL.LZH", in + "/tool", {"FILE_ID.DIZ"});
        makeToolArchive(r + "/setup.cab", in, {"readme.txt"});
        // Random bytes under an archive name: with --all-formats its line is expected to carry the
        // damage text, and without the option, nothing.
        writeFile(r + "/BROKEN.TGZ", testing::pseudoRandomBytes(300));
        // Only the name marks this as an ARJ archive. It is expected with an empty description
        // even with --all-formats.
        writeFile(r + "/OLD.ARJ", "\x60\xea not read");
        // Each archive gets the same time, so each line's date is kDate.
        for (const char* name : {"GAME.7Z", "TOOL.LZH", "setup.cab", "BROKEN.TGZ", "OLD.ARJ"}) {
            testing::setMtime(r + "/" + name, testing::kFileTime);
        }
    }
    std::string path() const { return dir.file("list"); }
    // The long layout's head: the name padded to 72 columns, the grouped size in 11 columns and
    // the date, with no blanks after it. Names here are short enough that 72 minus their length
    // never goes below zero.
    std::string longHead(const std::string& name, const std::string& file) const {
        return name + blanks(72 - name.size()) +
               size11(std::filesystem::file_size(dir.file("list/" + file))) + "  " + kDate;
    }
    // The short layout's head: 12 columns of name, 9 of size, 2 blanks, 8 of date and 2 blanks
    // make 33 columns, and the description follows at once. The name is the one listed, in
    // capitals, and file is the name on disk, so "SETUP.CAB" is sized from setup.cab.
    std::string head(const std::string& name, const std::string& file) const {
        return name + blanks(12 - name.size()) +
               size9(std::filesystem::file_size(dir.file("list/" + file))) + "  " + kDate + "  ";
    }

    TempDir dir;
    // Null when every tool was found; otherwise the first missing tool's name.
    const char* missing = nullptr;
};

TEST(CliFormats, AllFormatsDescribesOtherArchivesAsZipsAreDescribed) {
    FormatsTree t;
    if (t.missing != nullptr) {
        GTEST_SKIP() << t.missing << " is not installed (scripts/install-deps.sh)";
    }
    // The title the list writes before the first entry: a blank line, today's date, a blank line
    // and the listed folder.
    const std::string top = "\r\n" + testing::todayUtc() + "\r\n\r\n" + t.path() + "\r\n";

    // Without --all-formats, each line is expected with an empty description, in name order,
    // whatever archive type it is.
    const CliResult plain = runCli({"list", t.path()}, t.path());
    EXPECT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(plain.out, top + t.head("BROKEN.TGZ", "BROKEN.TGZ") + "\r\n" +
                             t.head("GAME.7Z", "GAME.7Z") + "\r\n" + t.head("OLD.ARJ", "OLD.ARJ") +
                             "\r\n" + t.head("SETUP.CAB", "setup.cab") + "\r\n" +
                             t.head("TOOL.LZH", "TOOL.LZH") + "\r\n");

    const CliResult all = runCli({"list", t.path(), "--all-formats"}, t.path());
    EXPECT_EQ(all.exitCode, 0) << all.err;
    // The damage text stands in the description's place, and the 7z and LHA descriptions come out
    // as a ZIP's would.
    EXPECT_EQ(all.out, top + t.head("BROKEN.TGZ", "BROKEN.TGZ") + "** CRC Error ** 102\r\n" +
                           t.head("GAME.7Z", "GAME.7Z") + "Cool game v1\r\n" +
                           t.head("OLD.ARJ", "OLD.ARJ") + "\r\n" +
                           t.head("SETUP.CAB", "setup.cab") + "\r\n" +
                           t.head("TOOL.LZH", "TOOL.LZH") + "Handy tool\r\n");

    // Continuation lines start at column 34, right under the first line's description, after the
    // 33 columns that head() builds.
    const std::string indent = blanks(33);
    const CliResult multi = runCli({"list", t.path(), "--all-formats", "--multi-line"}, t.path());
    EXPECT_EQ(multi.exitCode, 0) << multi.err;
    // The multi-line layout keeps the DIZ's leading blanks after lowercasing, and it writes the
    // second line under the first.
    EXPECT_EQ(multi.out, top + t.head("BROKEN.TGZ", "BROKEN.TGZ") + "** CRC Error ** 102\r\n" +
                             t.head("GAME.7Z", "GAME.7Z") + "  cool game v1\r\n" + indent +
                             "line two\r\n" + t.head("OLD.ARJ", "OLD.ARJ") + "\r\n" +
                             t.head("SETUP.CAB", "setup.cab") + "\r\n" +
                             t.head("TOOL.LZH", "TOOL.LZH") + "Handy tool\r\n");

    // The same descriptions as the single-line run, but after the 72-column name and the grouped
    // size.
    const CliResult longNames =
        runCli({"list", t.path(), "--all-formats", "--long-names"}, t.path());
    EXPECT_EQ(longNames.exitCode, 0) << longNames.err;
    EXPECT_EQ(longNames.out, top + t.longHead("BROKEN.TGZ", "BROKEN.TGZ") +
                                 "** CRC Error ** 102\r\n" + t.longHead("GAME.7Z", "GAME.7Z") +
                                 "Cool game v1\r\n" + t.longHead("OLD.ARJ", "OLD.ARJ") + "\r\n" +
                                 t.longHead("SETUP.CAB", "setup.cab") + "\r\n" +
                                 t.longHead("TOOL.LZH", "TOOL.LZH") + "Handy tool\r\n");
}

// libzip and libarchive, and the libraries they bring, are loaded by the
// runs that need them, and by no other: every start is spared them.
TEST(CliFormats, LibrariesAreLoadedOnlyByTheRunsThatNeedThem) {
    FormatsTree t;
    if (t.missing != nullptr) {
        GTEST_SKIP() << t.missing << " is not installed (scripts/install-deps.sh)";
    }
    TempDir scratch;
    // A ZIP archive the direct read answers, and one whose damaged member
    // only libzip's reading judges.
    testing::makeZip(scratch.file("good.zip"), {{"FILE_ID.DIZ", "Good\r\n"}});
    std::filesystem::create_directory(scratch.file("damaged"));
    // The damaged ZIP sits in its own folder, so a run on the scratch folder with --no-subdirs
    // never reaches it.
    testing::makeZip(scratch.file("damaged/bad.zip"), {{"FILE_ID.DIZ", "Damaged\r\n"}});
    testing::flipDataByte(scratch.file("damaged/bad.zip"), "FILE_ID.DIZ");
    writeFile(scratch.file("new.diz"), "New\r\n");
    // Runs dirtally-cli with LD_DEBUG=files set. The dynamic loader then writes a "file=" line on
    // standard error for each library it loads. It returns whether libzip and whether libarchive
    // were among them.
    auto loads = [&](const std::vector<std::string>& args) {
        const CliResult r = runCli(args, scratch.path(), [] { ::setenv("LD_DEBUG", "files", 1); });
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // Without the loader's lines, every check below would see no library and pass for nothing.
        EXPECT_NE(r.err.find("file="), std::string::npos) << "the loader tells nothing";
        return std::pair{r.err.find("libzip.so") != std::string::npos,
                         r.err.find("libarchive.so") != std::string::npos};
    };
    using Loaded = std::pair<bool, bool>;  // libzip, libarchive
    // Printing the version and listing without --all-formats load neither library. Only
    // --all-formats loads libarchive. Only the damaged member and set-diz load libzip.
    EXPECT_EQ(loads({"--version"}), Loaded(false, false));
    EXPECT_EQ(loads({"list", t.path()}), Loaded(false, false));
    EXPECT_EQ(loads({"list", t.path(), "--all-formats", "--no-cache"}), Loaded(false, true));
    EXPECT_EQ(loads({"list", scratch.path(), "--no-cache", "--no-subdirs"}), Loaded(false, false));
    EXPECT_EQ(loads({"list", scratch.file("damaged"), "--no-cache"}), Loaded(true, false));
    EXPECT_EQ(loads({"set-diz", "--from", scratch.file("new.diz"), scratch.file("good.zip")}),
              Loaded(true, false));
}

// A line's head in the short layout for the file at path.
std::string shortHead(const std::string& name, const std::string& path) {
    // Same as FormatsTree::head, but it sizes the file at a full path.
    return name + blanks(12 - name.size()) + size9(std::filesystem::file_size(path)) + "  " +
           kDate + "  ";
}

TEST(CliFormats, DescriptionFilesDescribeTheFilesWithoutTheirOwn) {
    TempDir t;
    const std::string& r = t.path();
    // Each line names a file and its description. The quoted long name holds a literal
    // backslash-n, which the multi-line layout breaks into a second line. own.zip's entry is
    // expected to lose to the archive's own FILE_ID.DIZ, and the entry for DESCRIPT.ION itself to
    // show nowhere.
    writeFile(r + "/DESCRIPT.ION",
              "readme.txt Read me first\r\nnodiz.zip  NO DIZ HERE\r\nown.zip not used\r\n"
              "\"Long Name.html\" Page\\n  second line\x04\xc2\r\ndescript.ion itself\r\n"
              "site.url a shortcut keeps its target\r\n");
    writeFile(r + "/readme.txt", "text");
    writeFile(r + "/Long Name.html", "html");
    writeFile(r + "/site.url", "[InternetShortcut]\r\nURL=http://example.com/\r\n");
    testing::makeZip(r + "/nodiz.zip", {{"readme.txt", "no description here"}});
    testing::makeZip(r + "/own.zip", {{"FILE_ID.DIZ", "Own text\r\n"}});
    // FILES.BBS entries start after the name's columns, and a line of blanks and "|" continues the
    // entry above it.
    writeFile(r + "/sub/FILES.BBS", "NOTES.TXT   Notes\r\n            | more notes\r\n");
    writeFile(r + "/sub/notes.txt", "notes");
    for (const char* name : {"/DESCRIPT.ION", "/readme.txt", "/Long Name.html", "/site.url",
                             "/nodiz.zip", "/own.zip", "/sub/FILES.BBS", "/sub/notes.txt"}) {
        testing::setMtime(r + name, testing::kFileTime);
    }
    const std::string top = "\r\n" + testing::todayUtc() + "\r\n\r\n" + r + "\r\n";
    // The shortcut's line shows its URL after the size, with no date. This happens in every run,
    // so the DESCRIPT.ION entry for site.url never shows.
    const std::string site = "SITE.URL    " + size9(std::filesystem::file_size(r + "/site.url")) +
                             "  http://example.com/\r\n";
    // d holds the descriptions, each with its line end, in this order: Long Name.html, nodiz.zip,
    // readme.txt and sub/notes.txt. The listed names are the short ones, such as LONGNA~1.HTM, and
    // the subfolder follows a blank line under its own path header.
    auto expected = [&](const std::vector<std::string>& d) {
        return top + shortHead("DESCRIPT.ION", r + "/DESCRIPT.ION") + "\r\n" +
               shortHead("LONGNA~1.HTM", r + "/Long Name.html") + d[0] +
               shortHead("NODIZ.ZIP", r + "/nodiz.zip") + d[1] +
               shortHead("OWN.ZIP", r + "/own.zip") + "Own text\r\n" +
               shortHead("README.TXT", r + "/readme.txt") + d[2] + site + "\r\n" + r + "/sub\r\n" +
               shortHead("FILES.BBS", r + "/sub/FILES.BBS") + "\r\n" +
               shortHead("NOTES.TXT", r + "/sub/notes.txt") + d[3];
    };

    const CliResult plain = runCli({"list", r}, r);
    EXPECT_EQ(plain.exitCode, 0) << plain.err;
    // Without --description-files, only own.zip's DIZ and the shortcut's URL describe anything.
    EXPECT_EQ(plain.out, expected({"\r\n", "\r\n", "\r\n", "\r\n"}));

    const CliResult described = runCli({"list", r, "--description-files"}, r);
    EXPECT_EQ(described.exitCode, 0) << described.err;
    EXPECT_EQ(described.out,
              expected({"Page\r\n", "No diz here\r\n", "Read me first\r\n", "Notes\r\n"}));

    const std::string indent = blanks(33);
    const CliResult multi = runCli({"list", r, "--description-files", "--multi-line"}, r);
    EXPECT_EQ(multi.exitCode, 0) << multi.err;
    // The multi-line layout keeps the one blank that nodiz.zip's entry has beyond its separator.
    // It also writes the continued lines at the 33-column indent.
    EXPECT_EQ(multi.out, expected({"Page\r\n" + indent + "  second line\r\n", " no diz here\r\n",
                                   "Read me first\r\n", "Notes\r\n" + indent + "more notes\r\n"}));
}

// RAR archives as a list meets them: a folder or a link before the
// description, an encrypted member before it, and the volumes of a set.
// Each shows its description or none; none shows damage.
TEST(CliFormats, RarFoldersLinksAndVolumesShowNoFalseDamage) {
    using testing::RarMember;
    TempDir t;
    const std::string& r = t.path();
    // A folder member and a link member both come before the description, and both must be passed
    // over without a damage report.
    RarMember folder{"docs", ""};
    folder.directory = true;
    folder.method = 3;
    RarMember link{"latest", ""};
    link.linkTarget = "docs/readme.txt";
    link.method = 3;
    // The third field marks the member that the test's comment calls encrypted. The unpacked size
    // differs from the 4000 stored bytes.
    RarMember secret{"A.BIN", testing::pseudoRandomBytes(4000, 11), true};
    secret.method = 3;
    secret.unpackedSize = 10000;
    // One member, BIG.BIN, split across volumes: before and after tell whether it goes on from the
    // previous volume and into the next one.
    auto part = [](bool before, bool after) {
        RarMember m{"BIG.BIN", testing::pseudoRandomBytes(1000, 12)};
        m.method = 3;
        m.unpackedSize = 3000;
        m.continuedFromPreviousVolume = before;
        m.continuedInNextVolume = after;
        return m;
    };
    // first is the opening volume of a set with more to come. last is volume number 1, the set's
    // end.
    testing::RarArchiveOptions first;
    first.volume = true;
    first.moreVolumes = true;
    testing::RarArchiveOptions last;
    last.volume = true;
    last.volumeNumber = 1;
    writeFile(r + "/PACK.RAR", testing::rar5Archive({folder,
                                                     link,
                                                     {"docs/readme.txt", "text"},
                                                     secret,
                                                     {"FILE_ID.DIZ", "  PACKED TOOL\r\n"}}));
    writeFile(
        r + "/SET1.RAR",
        testing::rar5Archive(
            {{"FILE_ID.DIZ", "FIRST VOLUME\r\n"}, {"README.TXT", "r"}, part(false, true)}, first));
    // The set's last volume holds no FILE_ID.DIZ, so it is expected with an empty description and
    // without damage.
    writeFile(r + "/SET2.RAR", testing::rar5Archive({part(true, false), {"C.TXT", "c"}}, last));
    // An RAR4 first volume with no description shows an empty description.
    writeFile(r + "/OLD1.RAR",
              testing::rar4Archive({{"README.TXT", "r"}, part(false, true)}, first));
    for (const char* name : {"/PACK.RAR", "/SET1.RAR", "/SET2.RAR", "/OLD1.RAR"}) {
        testing::setMtime(r + name, testing::kFileTime);
    }
    const CliResult all = runCli({"list", r, "--all-formats"}, r);
    EXPECT_EQ(all.exitCode, 0) << all.err;
    EXPECT_EQ(all.out, "\r\n" + testing::todayUtc() + "\r\n\r\n" + r + "\r\n" +
                           shortHead("OLD1.RAR", r + "/OLD1.RAR") + "\r\n" +
                           shortHead("PACK.RAR", r + "/PACK.RAR") + "Packed tool\r\n" +
                           shortHead("SET1.RAR", r + "/SET1.RAR") + "First volume\r\n" +
                           shortHead("SET2.RAR", r + "/SET2.RAR") + "\r\n");
}

// A description file that cannot be read, or is over 16 MiB, is named on
// standard error with why; the run succeeds and the list is the one written
// without description files.
TEST(CliFormats, AnUnreadableOrOversizedDescriptionFileIsNamedAndTheListStaysAsItWas) {
    // Each case pairs the DESCRIPT.ION bytes and mode with the reason expected on standard error.
    const struct {
        const char* what;
        std::string bytes;
        mode_t mode;
        const char* why;
    } cases[] = {
        {"unreadable", "a.txt Not for nobody\r\n", 0,
         "cannot open the description file: Permission denied"},
        {"oversized", "a.txt Too far\r\n" + std::string(16 * 1024 * 1024, ' '), 0644,
         "the description file is larger than 16 MiB and is not read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        ::chmod(t.path().c_str(), 0755);
        writeFile(t.file("a.txt"), "a");
        writeFile(t.file("DESCRIPT.ION"), c.bytes);
        ::chmod(t.file("a.txt").c_str(), 0644);
        ::chmod(t.file("DESCRIPT.ION").c_str(), c.mode);
        TempDir out;
        ::chmod(out.path().c_str(), 0777);
        // As nobody when the tests run as root, who reads every file.
        const CliResult plain = testing::runCliAsNobody({"list", t.path()}, out.path());
        // A failure to drop privileges stops the case, since running as root would read the mode-0
        // file.
        ASSERT_NE(plain.exitCode, testing::kCannotDropPrivileges) << "cannot drop privileges";
        if (plain.exitCode == testing::kProgramOutOfReach) {
            GTEST_SKIP() << "nobody cannot enter the temporary folder " << t.path();
        }
        const CliResult described =
            testing::runCliAsNobody({"list", t.path(), "--description-files"}, out.path());
        EXPECT_EQ(described.exitCode, 0) << described.err;
        EXPECT_EQ(described.err, "dirtally-cli: " + t.file("DESCRIPT.ION") + ": " + c.why +
                                     " (it describes nothing)\n");
        // The failed description file leaves the list exactly as the run without
        // --description-files wrote it.
        EXPECT_EQ(described.out, plain.out);
        // The plain list must name DESCRIPT.ION, so two empty outputs can't pass as equal.
        EXPECT_NE(plain.out.find("DESCRIPT.ION"), std::string::npos) << plain.out;
    }
}

// A description file that is no plain file describes nothing and is named
// with what it is; a FIFO is never opened (the alarm turns a hang into a
// failure), and a plain FILES.BBS beside a folder named DESCRIPT.ION still
// describes. The list is otherwise the one written without the option.
TEST(CliFormats, ADescriptionFileThatIsNoPlainFileIsNamedWithWhatItIs) {
    // Each case names the description file, a maker that puts something other than a plain file
    // under that name, and the reason expected.
    const struct {
        const char* what;
        const char* name;
        std::function<void(const std::string& path)> make;
        const char* why;
    } cases[] = {
        {"a FIFO", "FILES.BBS",
         [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); },
         "not a regular file (a FIFO)"},
        {"a folder", "DESCRIPT.ION", [](const std::string& path) { testing::makeDir(path); },
         "not a regular file (a folder)"},
        {"a dangling link", "descript.ion",
         [](const std::string& path) { ASSERT_EQ(::symlink("gone.txt", path.c_str()), 0); },
         "a link to a file that does not exist"},
        {"a link to itself", "Files.Bbs",
         [](const std::string& path) { ASSERT_EQ(::symlink(path.c_str(), path.c_str()), 0); },
         "Too many levels of symbolic links"},
        {"a link to a FIFO", "DESCRIPT.ION",
         [](const std::string& path) {
             // The link points at a FIFO beside it. The FIFO is listed in both runs, so it never
             // changes the difference between them.
             ASSERT_EQ(::mkfifo((path + ".fifo").c_str(), 0644), 0);
             ASSERT_EQ(::symlink((path + ".fifo").c_str(), path.c_str()), 0);
         },
         "not a regular file (a FIFO)"},
    };
    // The loop resets the trace, the folder and a.txt for each case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        writeFile(t.file("a.txt"), "a");
        c.make(t.file(c.name));
        // The other description file, when it is plain, still describes.
        const bool otherIsBbs = std::string(c.name).size() == 12;
        // The odd file's name has 12 characters only when it is a DESCRIPT.ION spelling, so the
        // other description file is then FILES.BBS, and DESCRIPT.ION otherwise.
        writeFile(t.file(otherIsBbs ? "FILES.BBS" : "DESCRIPT.ION"), "a.txt From the other\r\n");
        // After 20 seconds the alarm signal ends a child that is stuck opening a FIFO, and the run
        // fails instead of hanging.
        const CliResult plain = runCli({"list", t.path()}, t.path(), [] { ::alarm(20); });
        ASSERT_EQ(plain.exitCode, 0) << plain.err;
        const CliResult described =
            runCli({"list", t.path(), "--description-files"}, t.path(), [] { ::alarm(20); });
        EXPECT_EQ(described.exitCode, 0) << described.err;
        // The reason follows the common prefix. For the link to itself, it is the system's text
        // for a loop of links.
        EXPECT_EQ(described.err, "dirtally-cli: " + t.file(c.name) +
                                     ": cannot open the description file: " + c.why +
                                     " (it describes nothing)\n");
        std::string expected = plain.out;
        // a is the line end before A.TXT's entry. The search from a + 2 finds the end of that
        // entry, and the other file's description goes just before it, after the head's two
        // closing blanks.
        const std::size_t a = expected.find("\r\nA.TXT ");
        ASSERT_NE(a, std::string::npos) << plain.out;
        expected.insert(expected.find("\r\n", a + 2), "From the other");
        EXPECT_EQ(described.out, expected);
    }
}

}  // namespace
}  // namespace dirtally
