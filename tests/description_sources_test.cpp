/*
 * Tests the helpers that turn description sources into listing text. They cut a description's
 * bytes into lines and word the error shown for a damaged archive. They read FILE_ID.DIZ out of a
 * ZIP into memory and take an Internet shortcut's target. They also build the title line of a run
 * and the name of a list's backup.
 */
#include "listmaker/description_sources.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "archive/zip_archiver.h"
#include "listmaker/list_run.h"
#include "listmaker/run_title.h"
#include "zip_fixture.h"

namespace dirtally {
namespace {

using testing::TempDir;

// Single-line mode keeps the first line, strips its leading blanks and lowers it all but an
// initial capital. Multi-line mode keeps the blanks: "  ART" becomes "  art", because the
// character at the front is a blank and no letter gets the capital. A lone LF splits only in
// single-line mode, while a lone CR splits in both.
TEST(DescriptionLines, SingleAndMultiLine) {
    struct Case {
        const char* what;
        std::string bytes;
        bool multi;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"leading blanks go, initial capital",
         "    COOL PROGRAM V1.0\r\nsecond\r\n",
         false,
         {"Cool program v1.0"}},
        {"line feeds only: single-line cuts at the first",
         "FIRST line\nsecond\n",
         false,
         {"First line"}},
        {"line feeds only: multi-line keeps one line",
         "FIRST line\nsecond\n",
         true,
         {"First line\nsecond\n"}},
        {"empty member: one empty line, or no lines", "", false, {""}},
        {"empty member, multi-line", "", true, {}},
        {"multi-line: first line capitalised, others unchanged, blanks kept",
         "  ART\r\n  ###  ##\r\n\r\nEND",
         true,
         {"  art", "  ###  ##", "", "END"}},
        {"a lone CR ends a line too", "ONE\rTWO", true, {"One", "TWO"}},
    };
    // An empty member gives one empty line in single-line mode but no lines in multi-line mode.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(descriptionLines(c.bytes, c.multi), c.expected);
    }
}

// The text is "** CRC Error ** " followed by the code, 120 here. 101 and 123 count as damage,
// while 100 and 140 fall outside it, as do 0, 50 and 190.
TEST(ArchiveErrorText, OnlyDamageShowsTheErrorText) {
    EXPECT_EQ(archiveErrorText(120), "** CRC Error ** 120");
    EXPECT_TRUE(isArchiveError(101));
    EXPECT_TRUE(isArchiveError(123));
    EXPECT_FALSE(isArchiveError(0));
    EXPECT_FALSE(isArchiveError(50));
    EXPECT_FALSE(isArchiveError(100));
    EXPECT_FALSE(isArchiveError(140));
    EXPECT_FALSE(isArchiveError(190));
}

// The folder passed as the third argument must stay untouched: the member's bytes, CR LF kept,
// come back in memory, and no file_id.diz is written there. The member is matched though stored in
// upper case.
TEST(ExtractDescription, ReadsTheMemberIntoMemoryAndLeavesTheTargetFolderAlone) {
    TempDir dir;
    testing::makeZip(dir.file("pack.zip"), {{"readme.txt", "x"}, {"FILE_ID.DIZ", "Hello\r\n"}});
    ZipArchiver archiver;
    ArchiveDescription d = extractDescription(archiver, dir.file("pack.zip"), dir.path());
    EXPECT_EQ(d.result, 0);
    EXPECT_TRUE(d.present);
    EXPECT_EQ(d.bytes, "Hello\r\n");
    EXPECT_FALSE(testing::pathExists(dir.file("file_id.diz")));

    testing::makeZip(dir.file("none.zip"), {{"readme.txt", "x"}});
    d = extractDescription(archiver, dir.file("none.zip"), dir.path());
    // A ZIP without the member gives NothingToDo and present false, not an error.
    EXPECT_EQ(d.result, ArchiveResult::NothingToDo);
    EXPECT_FALSE(d.present);
}

// The target is the second line from its fifth character on, so "URL=" is skipped without being
// checked, and a shorter line gives "". In these cases the end of the first line picks the rule.
// After a CR, lines end at CR or CR LF and a lone LF stays inside a line; after an LF, LF ends
// lines and a CR before it is dropped. A file with no second line fails, and its status names the
// file.
TEST(ShortcutTarget, SecondLineFromItsFifthCharacter) {
    TempDir dir;
    const std::string longLine(70000, 'x');  // longer than any read buffer
    struct Case {
        const char* what;
        std::string bytes;
        bool ok;
        std::string target;
    };
    const Case cases[] = {
        {"usual shortcut", "[InternetShortcut]\r\nURL=http://example.com/\r\nIconIndex=0\r\n", true,
         "http://example.com/"},
        {"second line without its end", "[InternetShortcut]\r\nURL=http://a/", true, "http://a/"},
        {"second line shorter than five characters", "[InternetShortcut]\r\nURL\r\n", true, ""},
        {"an empty second line", "[InternetShortcut]\r\n\r\n", true, ""},
        {"a lone CR ends a line", "[X]\rURL=a\rIcon\r", true, "a"},
        {"a lone LF stays in the line", "[X]\r\nURL=a\nb\r\n", true, "a\nb"},
        {"LF line ends", "[InternetShortcut]\nURL=http://a/\nIconIndex=0\n", true, "http://a/"},
        {"LF line ends, the last one CR LF", "[X]\nURL=http://a/\r\n", true, "http://a/"},
        {"LF line ends, the file ending in CR", "[X]\nURL=http://a/\r", true, "http://a/"},
        {"a first line over 64 KiB", longLine + "\r\nURL=http://a/\r\n", true, "http://a/"},
        {"a first line over 64 KiB, LF line ends", longLine + "\nURL=http://a/\n", true,
         "http://a/"},
        {"a target over 64 KiB is kept whole", "[X]\r\nURL=" + longLine + "\r\n", true, longLine},
        {"one line only", "[InternetShortcut]\r\n", false, ""},
        {"one bare address and an LF", "https://translationproject.org/team/\n", false, ""},
        {"the CR rule finds a second line: a lone LF", "https://a/\r\n\n", true, ""},
        {"one long line", longLine, false, ""},
        {"empty file", "", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::writeBytes(dir.file("s.url"), c.bytes);
        // Starting from "stale" proves that each success overwrites the target, even with an empty
        // one.
        std::string target = "stale";
        Status s = shortcutTarget(dir.file("s.url"), target);
        EXPECT_EQ(s.isOk(), c.ok) << s.toString();
        if (c.ok) {
            EXPECT_EQ(target, c.target);
        } else {
            EXPECT_EQ(s.path(), dir.file("s.url"));
        }
    }
    std::string target;
    Status missing = shortcutTarget(dir.file("missing.url"), target);
    EXPECT_FALSE(missing.isOk());
    EXPECT_EQ(missing.path(), dir.file("missing.url"));
}

// The first line runs from boundary-2 to boundary+1 bytes. With 4096 and CR LF, a first line of
// 4094 puts its CR and LF on bytes 4094 and 4095, right at the boundary. A first line of 4095
// splits the pair across it. The URL line is boundary+1 bytes long, so its end lands near the next
// boundary too.
TEST(ShortcutTarget, LineEndsAcrossTheReadBuffer) {
    // A line end split by, or next to, the boundary of a 4 KiB or a 64 KiB
    // read, at the end of the first line and of the second.
    TempDir dir;
    for (std::size_t boundary : {std::size_t{4096}, std::size_t{65536}}) {
        for (std::size_t first = boundary - 2; first <= boundary + 1; ++first) {
            for (const std::string end : {"\r\n", "\n"}) {
                SCOPED_TRACE(std::to_string(first) + (end == "\n" ? " LF" : " CR LF"));
                const std::string url = "URL=" + std::string(boundary - 3, 'u');
                testing::writeBytes(dir.file("s.url"),
                                    std::string(first, 'h') + end + url + end + "Icon=1" + end);
                std::string target;
                Status s = shortcutTarget(dir.file("s.url"), target);
                ASSERT_TRUE(s.isOk()) << s.toString();
                EXPECT_EQ(target, url.substr(4));
            }
        }
    }
}

TEST(RunTitle, TextSeparatorAndDate) {
    // TZ is set to UTC, so the local date of each timestamp is the same on every machine.
    setenv("TZ", "UTC", 1);
    tzset();
    const std::time_t may7 = 926078400;  // 1999-05-07 12:00 UTC
    EXPECT_EQ(makeRunTitle(std::nullopt, may7), "May 7, 1999");
    EXPECT_EQ(makeRunTitle(std::string(), may7), "May 7, 1999");
    EXPECT_EQ(makeRunTitle(std::string("Shareware CD 3"), may7), "Shareware CD 3  -  May 7, 1999");
    // A title of blanks only is kept as given: three blanks, then two before the dash, make the
    // five at the front.
    EXPECT_EQ(makeRunTitle(std::string("   "), 912859200), "     -  December 5, 1998");
    // TZ is removed rather than put back to any earlier value.
    unsetenv("TZ");
    tzset();
}

// The last three characters of the file name are replaced by "bak", counted as UTF-8 characters:
// "mylist.text" loses "ext" and becomes "mylist.tbak". A two-byte character counts as one
// character, and a byte that is not valid UTF-8 counts as one too.
TEST(BackupPath, LastThreeCharactersOfTheNameBecomeBak) {
    const std::pair<std::string, std::string> cases[] = {
        {"/lists/dirtally.txt", "/lists/dirtally.bak"},
        {"/lists/mylist.text", "/lists/mylist.tbak"},
        {"/lists/\xC3\xA9t\xC3\xA9.t\xC3\xA9",
         "/lists/\xC3\xA9t\xC3\xA9"
         "bak"},
        {"/lists/abc", "/lists/bak"},
        // A shorter name is replaced whole: the backup stays in its folder.
        {"/lists/d/a", "/lists/d/bak"},
        {"/lists/d/ab", "/lists/d/bak"},
        {"/lists/d/\xC3\xA9\xC3\xA9", "/lists/d/bak"},
        {"/a", "/bak"},
        // Bytes that are not UTF-8 count one each, in the name as in the path.
        {"/\xE9/x\xE9", "/\xE9/bak"},
        {"/\xE9/ab\xE9", "/\xE9/bak"},
        {"/\xE9/xab\xE9", "/\xE9/xbak"},
    };
    for (const auto& [list, backup] : cases) {
        EXPECT_EQ(backupPathOf(list), backup) << list;
    }
}

}  // namespace
}  // namespace dirtally
