// dirtally-cli list end to end: trees built in the test, the real program,
// exact bytes, standard error and exit codes.

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "list_fixture.h"

namespace dirtally {
namespace {

using testing::CliResult;
using testing::runCli;
using testing::TempDir;
using testing::TmpfsMount;
using testing::writeFile;

std::string blanks(std::size_t n) {
    return std::string(n, ' ');
}

std::uint64_t sizeOf(const std::string& path) {
    return std::filesystem::file_size(path);
}

// A size right-aligned in the short layout's 9 columns.
std::string size9(std::uint64_t n) {
    std::string s = std::to_string(n);
    return blanks(s.size() < 9 ? 9 - s.size() : 0) + s;
}

// Grouped by "," and right-aligned in the long layout's 11 columns.
std::string size11(std::uint64_t n) {
    std::string digits = std::to_string(n);
    std::string s;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            s += ',';
        }
        s += digits[i];
    }
    return blanks(s.size() < 11 ? 11 - s.size() : 0) + s;
}

// A collection with one of everything DirTally describes.
class GoldenTree {
  public:
    GoldenTree() {
        const std::string& r = dir.path();
        testing::makeZip(r + "/CR.ZIP", {{"FILE_ID.DIZ", "  NICE TOOL v2\r\nSecond line\r\n",
                                          testing::Method::Store}});
        testing::makeZip(r + "/art.zip", {{"readme.txt", "read me"},
                                          {"file_id.diz", "  /\\_/\\\r\n ( o.o )\r\n  > ^ <\r\n"}});
        testing::makeZip(r + "/nodiz.zip", {{"readme.txt", "no description here"}});
        for (const char* zip : {"/CR.ZIP", "/art.zip", "/nodiz.zip"}) {
            testing::setMtime(r + zip, testing::kFileTime);
        }
        writeFile(r + "/Song.mp3", testing::mp3WithTag("The Band", "Blue Song"));
        writeFile(r + "/site.url", "[InternetShortcut]\r\nURL=http://example.com/\r\n");
        writeFile(r + "/empty.txt", "");
        writeFile(r + "/Long File Name.html", "hello");
        writeFile(r + "/DirTally.txt", "an older list");
        testing::makeDir(r + "/sub");
        writeFile(r + "/sub/readme.txt", "1234567890");
    }
    std::string path(const std::string& name = {}) const {
        return name.empty() ? dir.path() : dir.file(name);
    }
    std::uint64_t size(const std::string& name) const { return sizeOf(dir.file(name)); }

    TempDir dir;
};

const std::string kDate = "01-15-98";

TEST(CliList, ShortLayoutGolden) {
    GoldenTree t;
    CliResult r = runCli({"list", t.path()}, t.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string expected =
        "\r\n" + testing::todayUtc() + "\r\n" + "\r\n" + t.path() + "\r\n" + "ART.ZIP     " +
        size9(t.size("art.zip")) + "  " + kDate + "  /\\_/\\\r\n" + "CR.ZIP      " +
        size9(t.size("CR.ZIP")) + "  " + kDate + "  Nice tool v2\r\n" + "LONGFI~1.HTM" + size9(5) +
        "  " + kDate + "  \r\n" + "NODIZ.ZIP   " + size9(t.size("nodiz.zip")) + "  " + kDate +
        "  \r\n" + "SITE.URL    " + size9(t.size("site.url")) + "  http://example.com/\r\n" +
        "Song.mp3" + blanks(64) + size11(t.size("Song.mp3")) + "  " + kDate + "\r\n" + "\r\n" +
        t.path("sub") + "\r\n" + "README.TXT  " + size9(10) + "  " + kDate + "  \r\n";
    EXPECT_EQ(r.out, expected);
}

TEST(CliList, LongLayoutWithTagsAndInitialCapitalsGolden) {
    GoldenTree t;
    CliResult r = runCli({"list", t.path(), "--long-names", "--mp3-tags", "--no-uppercase",
                          "--title", "Shareware CD 3"},
                         t.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    auto head = [&](const std::string& name, const std::string& file) {
        return name + blanks(72 - name.size()) + size11(t.size(file)) + "  ";
    };
    const std::string expected =
        "\r\nShareware CD 3  -  " + testing::todayUtc() + "\r\n" + "\r\n" + t.path() + "\r\n" +
        head("Art.zip", "art.zip") + kDate + "/\\_/\\\r\n" + head("Cr.zip", "CR.ZIP") + kDate +
        "Nice tool v2\r\n" + head("Long file name.html", "Long File Name.html") + kDate + "\r\n" +
        head("Nodiz.zip", "nodiz.zip") + kDate + "\r\n" + head("Site.url", "site.url") +
        "http://example.com/\r\n" + head("The band ~ blue song.mp3", "Song.mp3") + kDate + "\r\n" +
        "\r\n" + t.path("sub") + "\r\n" + head("Readme.txt", "sub/readme.txt") + kDate + "\r\n";
    EXPECT_EQ(r.out, expected);
}

TEST(CliList, MultiLineDescriptionsGolden) {
    GoldenTree t;
    CliResult r = runCli({"list", t.path(), "--multi-line", "--no-subdirs"}, t.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string indent = blanks(33);
    const std::string expected =
        "\r\n" + testing::todayUtc() + "\r\n" + "\r\n" + t.path() + "\r\n" + "ART.ZIP     " +
        size9(t.size("art.zip")) + "  " + kDate + "    /\\_/\\\r\n" + indent + " ( o.o )\r\n" +
        indent + "  > ^ <\r\n" + "CR.ZIP      " + size9(t.size("CR.ZIP")) + "  " + kDate +
        "    nice tool v2\r\n" + indent + "Second line\r\n" + "LONGFI~1.HTM" + size9(5) + "  " +
        kDate + "  \r\n" + "NODIZ.ZIP   " + size9(t.size("nodiz.zip")) + "  " + kDate + "  \r\n" +
        "SITE.URL    " + size9(t.size("site.url")) + "  http://example.com/\r\n" + "Song.mp3" +
        blanks(64) + size11(t.size("Song.mp3")) + "  " + kDate + "\r\n";
    EXPECT_EQ(r.out, expected);
}

// TagLib comes with the MP3 tag module, loaded by a run that reads a tag and
// by no other: a start, a list without tags and a warm list whose tags the
// description cache serves are spared it.
TEST(CliList, TaglibIsLoadedOnlyByARunThatReadsATag) {
    GoldenTree t;
    TempDir scratch;
    auto loadsTaglib = [&](const std::vector<std::string>& args) {
        const CliResult r = runCli(args, scratch.path(), [] { ::setenv("LD_DEBUG", "files", 1); });
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_NE(r.err.find("file="), std::string::npos) << "the loader tells nothing";
        return r.err.find("libtag.so") != std::string::npos;
    };
    const std::vector<std::string> tags = {"list", t.path(), "--long-names", "--mp3-tags"};
    EXPECT_FALSE(loadsTaglib({"--version"}));
    EXPECT_FALSE(loadsTaglib({"list", t.path(), "--long-names"}));
    // The cache keeps what it read of files unchanged for two seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    EXPECT_TRUE(loadsTaglib(tags));   // fills the cache
    EXPECT_FALSE(loadsTaglib(tags));  // served by it
}

// Without the module the run says so once, naming it, and lists every MP3
// file under its own name, as a file without a tag; nothing of that is kept
// by the cache, so the next run with the module finds the tags.
TEST(CliList, AMissingTagModuleIsToldOnceAndItsFilesKeepTheirNames) {
    GoldenTree t;
    writeFile(t.path("sub/Other.mp3"), testing::mp3WithTag("Other Band", "Red Song"));
    TempDir scratch;
    const std::string missing = scratch.file("gone/dirtally-mp3tags.so");
    const std::vector<std::string> args = {"list", t.path(), "--long-names", "--no-uppercase"};
    std::vector<std::string> withTags = args;
    withTags.emplace_back("--mp3-tags");

    const CliResult untagged = runCli(args, scratch.path());
    ASSERT_EQ(untagged.exitCode, 0) << untagged.err;
    const CliResult r = runCli(withTags, scratch.path(),
                               [&] { ::setenv("DIRTALLY_MP3TAGS_MODULE", missing.c_str(), 1); });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, untagged.out);
    const std::string warning = "dirtally-cli: cannot load the MP3 tag module " + missing + ": ";
    EXPECT_EQ(r.err.find(warning), 0u) << r.err;
    EXPECT_EQ(r.err.find(warning, 1), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;

    const CliResult found = runCli(withTags, scratch.path());
    EXPECT_EQ(found.exitCode, 0) << found.err;
    EXPECT_EQ(found.err, "");
    EXPECT_NE(found.out.find("The band ~ blue song.mp3"), std::string::npos) << found.out;
    EXPECT_NE(found.out.find("Other band ~ red song.mp3"), std::string::npos) << found.out;
}

TEST(CliList, ListFileGetsTheBytesOfStandardOutputAndAppendReplaceWork) {
    GoldenTree t;
    TempDir out;
    const std::string list = out.file("list.txt");
    CliResult toStdout = runCli({"list", t.path()}, out.path());
    CliResult created = runCli({"list", t.path(), "-o", list}, out.path());
    EXPECT_EQ(created.exitCode, 0) << created.err;
    EXPECT_EQ(created.out, "");
    EXPECT_EQ(testing::readBytes(list), toStdout.out);

    // An existing list needs --append or --replace, and stays untouched.
    CliResult refused = runCli({"list", t.path(), "-o", list}, out.path());
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("--append"), std::string::npos) << refused.err;
    EXPECT_EQ(testing::readBytes(list), toStdout.out);

    CliResult appended = runCli({"list", t.path(), "-o", list, "--append"}, out.path());
    EXPECT_EQ(appended.exitCode, 0) << appended.err;
    EXPECT_EQ(testing::readBytes(list), toStdout.out + toStdout.out);

    CliResult replaced = runCli({"list", t.path(), "-o", list, "--replace"}, out.path());
    EXPECT_EQ(replaced.exitCode, 0) << replaced.err;
    EXPECT_EQ(testing::readBytes(list), toStdout.out);
    EXPECT_EQ(testing::readBytes(out.file("list.bak")), toStdout.out + toStdout.out);
}

TEST(CliList, UsageErrorsExitTwo) {
    TempDir t;
    const std::vector<std::vector<std::string>> cases = {
        {"list", t.path(), "--long-names", "--multi-line"},
        {"list", t.path(), "--append"},
        {"list", t.path(), "-o", t.file("x.txt"), "--append", "--replace"},
        {"list", t.file("no-such-dir")},
        {"list", t.path(), "--no-such-option"},
        {},
    };
    for (const auto& args : cases) {
        CliResult r = runCli(args, t.path());
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_FALSE(r.err.empty());
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(testing::pathExists(t.file("x.txt")));
}

TEST(CliList, DamagedArchivesGiveTheirCodesAndTheRunGoesOn) {
    TempDir t;
    const std::string& r = t.path();
    const std::string diz = "GOOD DESCRIPTION\r\n";
    testing::makeZip(r + "/a-trunc.zip",
                     {{"FILE_ID.DIZ", diz}, {"data.bin", testing::pseudoRandomBytes(4000)}});
    testing::truncateTo(r + "/a-trunc.zip", 3000);
    testing::fillWithGarbage(r + "/b-garbage.zip");
    testing::makeZip(r + "/c-encrypted.zip",
                     {{"FILE_ID.DIZ", diz, testing::Method::Deflate, testing::Encryption::Aes256}});
    testing::makeZip(r + "/d-crc.zip", {{"FILE_ID.DIZ", diz + diz + diz, testing::Method::Store}});
    testing::flipDataByte(r + "/d-crc.zip", "FILE_ID.DIZ");
    testing::makeZip(r + "/e-bomb.zip", {{"FILE_ID.DIZ", std::string(2 << 20, 'A')}});
    testing::setClaimedSize(r + "/e-bomb.zip", "FILE_ID.DIZ", 100);
    testing::makeZip(r + "/f-large.zip", {{"FILE_ID.DIZ", std::string(2 << 20, 'A')}});
    testing::makeZip(r + "/g-ok.zip", {{"FILE_ID.DIZ", diz}});

    CliResult out = runCli({"list", r}, r);
    EXPECT_EQ(out.exitCode, 0) << out.err;
    const std::pair<const char*, const char*> expected[] = {
        {"A-TRUNC.ZIP", "** CRC Error ** 102"},  {"B-GARB~1.ZIP", "** CRC Error ** 102"},
        {"C-ENCR~1.ZIP", "** CRC Error ** 121"}, {"D-CRC.ZIP", "** CRC Error ** 120"},
        {"E-BOMB.ZIP", "** CRC Error ** 123"},   {"F-LARGE.ZIP", "** CRC Error ** 123"},
        {"G-OK.ZIP", "Good description"},
    };
    for (const auto& [name, description] : expected) {
        std::size_t at = out.out.find(std::string("\r\n") + name);
        ASSERT_NE(at, std::string::npos) << name << "\n" << out.out;
        std::string line = out.out.substr(at + 2, out.out.find("\r\n", at + 2) - at - 2);
        EXPECT_EQ(line.substr(33), description) << line;
    }
}

TEST(CliList, OddNamesNeverBreakALine) {
    TempDir t;
    const std::string lf = "a\nb.txt";
    const std::string latin1 = "caf\xE9.txt";
    const std::string longName = std::string(200, 'x') + ".txt";
    writeFile(t.file(lf), "1");
    writeFile(t.file(latin1), "22");
    writeFile(t.file(longName), "333");
    ASSERT_EQ(::mkfifo(t.file("x.zip").c_str(), 0644), 0);

    // A FIFO must never be opened: the alarm turns a hang into a failure.
    CliResult r = runCli({"list", t.path(), "--long-names"}, t.path(), [] { ::alarm(20); });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string tail = "  " + kDate + "\r\n";
    const std::string expected = "\r\n" + testing::todayUtc() + "\r\n" + "\r\n" + t.path() +
                                 "\r\n" + "A?B.TXT" + blanks(65) + size11(1) + tail +
                                 "CAF\xE9.TXT" + blanks(64) + size11(2) + tail +
                                 std::string(200, 'X') + ".TXT\r\n" + blanks(72) + size11(3) + tail;
    EXPECT_EQ(r.out, expected);

    // The short layout too: every line feed is part of a CR LF.
    r = runCli({"list", t.path()}, t.path(), [] { ::alarm(20); });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (std::size_t at = r.out.find('\n'); at != std::string::npos;
         at = r.out.find('\n', at + 1)) {
        ASSERT_GT(at, 0u);
        EXPECT_EQ(r.out[at - 1], '\r') << "bare line feed at " << at;
    }
    EXPECT_EQ(r.out.find("X.ZIP"), std::string::npos);
}

TEST(CliList, LargeFileNamedMp3IsNotReadWhole) {
    TempDir t;
    const std::string zeros = t.file("zeros.mp3");
    { std::ofstream(zeros, std::ios::binary); }
    std::filesystem::resize_file(zeros, 200ull << 20);  // sparse: no disk used
    testing::setMtime(zeros, testing::kFileTime);
    CliResult r = runCli({"list", t.path(), "--mp3-tags"}, t.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Zeros.mp3" + blanks(63) + "209,715,200  " + kDate + "\r\n"),
              std::string::npos)
        << r.out;
    EXPECT_LT(r.readChars, 16u << 20) << "the file was read in full";
}

TEST(CliList, ShortcutsWrittenOnLinuxAreReadAndOneLineShortcutsDoNotEndTheWalk) {
    TempDir t;
    const std::string longLine(70000, 'x');
    writeFile(t.file("a.txt"), "a");
    // What gettext installs as teams.url: one bare address and an LF.
    writeFile(t.file("b.url"), "https://translationproject.org/team/\n");
    writeFile(t.file("c.url"), "[InternetShortcut]\nURL=http://example.com/c\n");
    writeFile(t.file("d.url"), longLine + "\r\nURL=http://example.com/d\r\n");
    writeFile(t.file("e.url"), "[InternetShortcut]\r\nURL=" + longLine + "\r\n");
    writeFile(t.file("f.txt"), "f");
    testing::makeDir(t.file("sub"));
    writeFile(t.file("sub/g.txt"), "g");
    TempDir out;
    const std::string list = out.file("list.txt");
    CliResult r = runCli({"list", t.path(), "-o", list}, out.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "dirtally-cli: " + t.file("b.url") +
                         ": the shortcut has fewer than two lines (listed without a target)\n");
    auto head = [&](const std::string& name, const std::string& file) {
        return name + blanks(12 - name.size()) + size9(sizeOf(t.file(file))) + "  ";
    };
    const std::string expected =
        "\r\n" + testing::todayUtc() + "\r\n" + "\r\n" + t.path() + "\r\n" +
        head("A.TXT", "a.txt") + kDate + "  \r\n" + head("B.URL", "b.url") + "\r\n" +
        head("C.URL", "c.url") + "http://example.com/c\r\n" + head("D.URL", "d.url") +
        "http://example.com/d\r\n" + head("E.URL", "e.url") + longLine + "\r\n" +
        head("F.TXT", "f.txt") + kDate + "  \r\n" + "\r\n" + t.file("sub") + "\r\n" +
        head("G.TXT", "sub/g.txt") + kDate + "  \r\n";
    EXPECT_EQ(testing::readBytes(list), expected);
}

// The path lines of a list: every line that follows an empty line, the
// title's included.
std::vector<std::string> blockPaths(const std::string& list) {
    std::vector<std::string> paths;
    bool afterEmpty = false;
    for (std::size_t at = 0; at < list.size();) {
        std::size_t end = std::min(list.find("\r\n", at), list.size());
        if (afterEmpty && end > at) {
            paths.push_back(list.substr(at, end - at));
        }
        afterEmpty = end == at;
        at = end + 2;
    }
    return paths;
}

TEST(CliList, TreeDeeperThanPathMaxIsListedToTheBottom) {
    // On a tmpfs where one can be mounted: removing thousands of directories
    // is slow on some disks.
    TmpfsMount fs("size=64m");
    TempDir scratch;
    const std::string root = fs.mounted() ? fs.path() : scratch.path();
    constexpr int kDepth = 4100;  // "/d" a level: paths reach twice PATH_MAX
    testing::makeZip(scratch.file("pack.zip"), {{"FILE_ID.DIZ", "DEEP PACK\r\n"}});
    const std::string zip = testing::readBytes(scratch.file("pack.zip"));
    ::unlink(scratch.file("pack.zip").c_str());
    testing::makeDeepChain(root, kDepth, [&](int fd, int level) {
        if (level % 1000 == 0 || level == kDepth) {
            testing::writeFileAt(fd, "l" + std::to_string(level) + ".txt", "x");
        }
        if (level == kDepth) {
            testing::writeFileAt(fd, "pack.zip", zip);
            testing::writeFileAt(fd, "site.url", "[InternetShortcut]\r\nURL=http://deep/\r\n");
        }
    });
    TempDir out;
    const std::string list = out.file("list.txt");
    // A 256 KiB stack, a 32nd of the usual: a walk that used the stack per
    // level would overflow it long before the bottom.
    CliResult r = runCli({"list", root, "-o", list}, out.path(), [] {
        const rlimit stack{256 << 10, 256 << 10};
        ::setrlimit(RLIMIT_STACK, &stack);
    });
    const std::string text = testing::readBytes(list);
    testing::removeDeepChain(root);

    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> paths = blockPaths(text);
    ASSERT_EQ(paths.size(), std::size_t{kDepth + 2});  // the title, the start, every level
    std::string expected = root;
    for (int level = 0; level <= kDepth; ++level) {
        ASSERT_EQ(paths[level + 1], expected) << "level " << level;
        expected += "/d";
    }
    for (const char* entry : {"L1000.TXT", "L4000.TXT", "L4100.TXT"}) {
        EXPECT_NE(text.find(std::string("\r\n") + entry), std::string::npos) << entry;
    }
    // The description sources reach the deepest files too.
    EXPECT_NE(text.find("  " + kDate + "  Deep pack\r\n"), std::string::npos);
    EXPECT_NE(text.find("  http://deep/\r\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}

TEST(CliList, ListTheDiskRefusesIsReportedNotPassedOffAsDone) {
    TempDir tree;
    for (int i = 0; i < 400; ++i) {
        writeFile(tree.file("file" + std::to_string(i) + ".txt"), "x");
    }
    TempDir out;
    const std::string list = out.file("list.txt");
    // A file size limit makes the disk refuse the list after 4 KiB, as a
    // full one would, without root and without mounting one.
    CliResult r = runCli({"list", tree.path(), "-o", list}, out.path(), [] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit size{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &size);
    });
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.err, "dirtally-cli: the list is incomplete: " + list +
                         ": cannot write the list file: File too large\n");
}

TEST(CliList, ProgressOnATerminalCountsTheDirectoriesTheWalkEntered) {
    TempDir t;
    writeFile(t.file("a.txt"), "a");
    testing::makeDir(t.file("sub1"));
    writeFile(t.file("sub1/b.txt"), "b");
    testing::makeDir(t.file("sub2"));
    writeFile(t.file("sub2/c.txt"), "c");
    TempDir out;
    int master = -1;
    int terminal = -1;
    ASSERT_EQ(::openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
    std::string shown;
    CliResult r = runCli(
        {"list", t.path(), "-o", out.file("list.txt")}, out.path(),
        [terminal] { ::dup2(terminal, STDERR_FILENO); },
        [&](pid_t) {
            // Everything the program writes to the terminal, until it has
            // closed its end.
            ::close(terminal);
            char buffer[4096];
            ssize_t n = 0;
            while ((n = ::read(master, buffer, sizeof buffer)) > 0) {
                shown.append(buffer, static_cast<std::size_t>(n));
            }
        });
    ::close(master);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Each directory entered shows the count at once, with the files listed
    // before it; the walk's return to the start directory is not counted.
    for (const std::string& line : {"1 directories, 0 files  " + t.path() + "/",
                                    "2 directories, 1 files  " + t.file("sub1") + "/",
                                    "3 directories, 2 files  " + t.file("sub2") + "/"}) {
        EXPECT_NE(shown.find("\r\033[K" + line), std::string::npos) << line << "\n" << shown;
    }
    EXPECT_EQ(shown.find("4 directories"), std::string::npos) << shown;
    // The line is gone when the run ends.
    EXPECT_TRUE(shown.ends_with("\r\033[K")) << shown;
}

TEST(CliList, UnreadableDirectoryIsListedEmptyAndReported) {
    TempDir t;
    ::chmod(t.path().c_str(), 0755);
    testing::makeDir(t.file("locked"));
    writeFile(t.file("locked/secret.txt"), "s");
    testing::makeDir(t.file("open"));
    writeFile(t.file("open/f.txt"), "f");
    writeFile(t.file("open/g.url"), "[InternetShortcut]\r\nURL=http://g/\r\n");
    ::chmod(t.file("open/g.url").c_str(), 0);
    writeFile(t.file("open/h.txt"), "h");
    ::chmod(t.file("locked").c_str(), 0);
    TempDir out;
    ::chmod(out.path().c_str(), 0777);
    CliResult r = testing::runCliAsNobody({"list", t.path()}, out.path());
    ::chmod(t.file("locked").c_str(), 0755);
    ASSERT_NE(r.exitCode, testing::kCannotDropPrivileges) << "cannot drop privileges";
    if (r.exitCode == testing::kProgramOutOfReach) {
        GTEST_SKIP() << "nobody cannot enter the temporary folder " << t.path();
    }
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("\r\n\r\n" + t.file("locked") + "\r\n\r\n" + t.file("open") + "\r\nF.TXT"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("SECRET"), std::string::npos);
    EXPECT_NE(r.err.find(t.file("locked")), std::string::npos) << r.err;
    // A shortcut it cannot read is listed without a target, and named.
    EXPECT_NE(r.out.find("\r\nG.URL       " + size9(sizeOf(t.file("open/g.url"))) + "  \r\nH.TXT"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find(t.file("open/g.url") + ": cannot read the shortcut: Permission denied"),
              std::string::npos)
        << r.err;
}

TEST(CliList, InterruptAbortsAndKeepsThePartialList) {
    TempDir t;
    for (int d = 0; d < 200; ++d) {
        const std::string dir = t.file("d" + std::to_string(d));
        testing::makeDir(dir);
        for (int f = 0; f < 100; ++f) {
            writeFile(dir + "/file" + std::to_string(f) + ".txt", "x");
        }
    }
    TempDir out;
    const std::string list = out.file("list.txt");
    CliResult r = runCli({"list", t.path(), "-o", list}, out.path(), {}, [&](pid_t pid) {
        // Once the first buffer of the list is out, press Ctrl+C.
        for (int i = 0; i < 20000 && !(testing::pathExists(list) && sizeOf(list) > 0); ++i) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        ::kill(pid, SIGINT);
    });
    EXPECT_EQ(r.exitCode, 130) << r.err;
    EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
    const std::string text = testing::readBytes(list);
    EXPECT_GT(text.size(), 0u);
    EXPECT_EQ(text.find(t.file("d99")), std::string::npos) << "the run was not stopped";
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}

}  // namespace
}  // namespace dirtally
