/*
 * Checks how EntryLineWriter lays out list lines. The written helper opens a new ListFile in a
 * temporary directory, runs the given writer calls, closes the file and returns its bytes, so each
 * case compares whole lines including their CR LF. The cases cover the columns of the short and
 * long layouts, the rule moveTo follows, and dateText's local month-day-year form.
 */
#include "listmaker/entry_line_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/list_file.h"
#include "zip_fixture.h"

namespace dirtally {
namespace {

using testing::TempDir;

// What writer calls put into a list file.
template <typename Fn>
std::string written(Fn&& fn) {
    // Each call gets its own directory and file, so no case sees another's output.
    TempDir dir;
    ListFile file;
    EXPECT_TRUE(file.open(dir.file("list.txt"), ListFile::Mode::Create).isOk());
    EntryLineWriter out(file);
    fn(out);
    EXPECT_TRUE(file.close().isOk());
    return testing::readBytes(dir.file("list.txt"));
}

std::string blanks(std::size_t n) {
    return std::string(n, ' ');
}

struct HeadCase {
    const char* what;
    const EntryLayout* layout;
    std::string name;
    std::uint64_t size;
    bool shortcut;
    std::string date;  // or a shortcut's target
    std::string expected;
};

TEST(EntryLineWriter, EntryHeadColumns) {
    // A 72-character name fills the long layout's name columns exactly, while 73 characters push
    // the size onto the next line.
    const std::string name72(72, 'a');
    const std::string name73(73, 'a');
    const std::string date = "01-15-98";
    // In the short layout the size ends at column 21 and the date or target starts at 24:
    // "Readme.txt" plus 7 blanks puts "1234" in 18-21, and only a 10-digit size reaches 22. In the
    // long layout the size ends at 83 and the date starts at 86, so "1,234,567,890" fills 73-85.
    // Columns count UTF-8 characters, so "Über.txt" gets 4 blanks, but they count bytes in an
    // invalid name.
    const HeadCase cases[] = {
        {"short layout, the usual entry", &kShortLayout, "Readme.txt", 1234, false, date,
         "Readme.txt  " + blanks(5) + "1234  " + date + "  \r\n"},
        {"12-char short name: a 9-digit size touches it", &kShortLayout, "ABCDEFGH.TXT", 123456789,
         false, date, "ABCDEFGH.TXT123456789  " + date + "  \r\n"},
        {"10-digit size fills 13-22, one blank before the date", &kShortLayout, "A.ZIP", 1234567890,
         false, date, "A.ZIP" + blanks(7) + "1234567890 " + date + "  \r\n"},
        {"long layout: grouped size, description right after the date", &kLongLayout, "Readme.txt",
         1234, false, date, "Readme.txt" + blanks(62) + blanks(6) + "1,234  " + date + "\r\n"},
        {"72-char long name: size on the same line", &kLongLayout, name72, 1234, false, date,
         name72 + blanks(6) + "1,234  " + date + "\r\n"},
        {"73-char long name: the size starts the next line at column 73", &kLongLayout, name73,
         1234, false, date, name73 + "\r\n" + blanks(72) + blanks(6) + "1,234  " + date + "\r\n"},
        {"1,234,567,890 fills 73-85, the date follows with no blank", &kLongLayout, "Big.iso",
         1234567890, false, date, "Big.iso" + blanks(65) + "1,234,567,890" + date + "\r\n"},
        {"shortcut: target in the date column, no description column", &kLongLayout, "Site.url", 80,
         true, "http://example.com/",
         "Site.url" + blanks(64) + blanks(9) + "80  http://example.com/\r\n"},
        {"shortcut in the short layout", &kShortLayout, "SITE.URL", 80, true, "http://x/",
         "SITE.URL" + blanks(4) + blanks(7) + "80  http://x/\r\n"},
        {"UTF-8 name: columns count characters", &kShortLayout,
         "\xC3\x9C"
         "ber.txt",
         5, false, date,
         "\xC3\x9C"
         "ber.txt" +
             blanks(4) + blanks(8) + "5  " + date + "  \r\n"},
        {"invalid UTF-8 name: columns count bytes", &kShortLayout, "\xFF\xFE.TXT", 5, false, date,
         "\xFF\xFE.TXT" + blanks(6) + blanks(8) + "5  " + date + "  \r\n"},
    };
    for (const HeadCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string line = written([&](EntryLineWriter& out) {
            // The expected "1234" and "1,234" show that sizeText groups with "," only in the long
            // layout.
            out.writeEntryHead(*c.layout, c.name, sizeText(*c.layout, c.size, ","), c.date,
                               c.shortcut);
            out.endLine();
        });
        EXPECT_EQ(line, c.expected);
    }
}

TEST(EntryLineWriter, MoveToFollowsTheColumnRule) {
    std::string text = written([](EntryLineWriter& out) {
        out.write("abc");
        out.moveTo(4);  // exactly there: nothing
        out.write("d");
        out.moveTo(3);  // past it: new line, two blanks
        out.write("e");
        out.moveTo(6);
        out.write("a\nb");  // a line feed inside a text is one column
        out.moveTo(10);
        out.endLine();
    });
    // Columns count from 1. After "abc" the next column is 4, so moveTo(4) adds nothing. After
    // "d", moveTo(3) starts a new line padded to column 3. Then moveTo(6) adds two blanks, "a\nb"
    // takes 6-8 with its LF written unchanged, and moveTo(10) adds one blank.
    EXPECT_EQ(text, "abcd\r\n  e  a\nb \r\n");
}

TEST(EntryLineWriter, DateIsLocalMonthDayYear) {
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(dateText(884865600), "01-15-98");   // 1998-01-15 12:00
    EXPECT_EQ(dateText(946684799), "12-31-99");   // 1999-12-31 23:59:59
    EXPECT_EQ(dateText(1709164800), "02-29-24");  // 2024-02-29
    setenv("TZ", "XYZ-14", 1);                    // UTC+14: already the next day
    tzset();
    EXPECT_EQ(dateText(946684799), "01-01-00");
    unsetenv("TZ");
    tzset();
}

}  // namespace
}  // namespace dirtally
