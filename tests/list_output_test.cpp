// The pieces the list formats share: JSON strings that stay valid whatever
// the bytes, base64 for the bytes themselves, the format a list file's name
// asks for, and ISO 8601 times with their offset.

#include "listmaker/list_output.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "listmaker/html_list_output.h"
#include "listmaker/json_list_output.h"

namespace dirtally {
namespace {

TEST(ListOutput, JsonStringsEscapeControlsAndReplaceInvalidUtf8) {
    // text is a std::string so the NUL case can carry all nine of its bytes; built from a bare
    // literal it would stop at the NUL.
    struct Case {
        std::string text;
        bool forHtml;
        std::string json;
    };
    const std::vector<Case> cases = {
        {"plain", false, "\"plain\""},
        {"a\"b\\c", false, "\"a\\\"b\\\\c\""},
        {"tab\tline\ncr\r", false, "\"tab\\tline\\ncr\\r\""},
        {std::string("nul\0bell\x07", 9), false, "\"nul\\u0000bell\\u0007\""},
        {"caf\xE9.txt", false, "\"caf\xEF\xBF\xBD.txt\""},
        {"\xE2\x95\x94 box", false, "\"\xE2\x95\x94 box\""},
        {"\xC0\xAF overlong", false, "\"\xEF\xBF\xBD\xEF\xBF\xBD overlong\""},
        {"</script><b>&", false, "\"</script><b>&\""},
        {"</script><b>&", true, "\"\\u003c/script\\u003e\\u003cb\\u003e\\u0026\""},
    };
    for (const Case& c : cases) {
        std::string out;
        appendJsonString(out, c.text, c.forHtml);
        EXPECT_EQ(out, c.json) << c.text;
    }
}

TEST(ListOutput, HtmlEscapeLeavesNoMarkup) {
    EXPECT_EQ(htmlEscape("<img src=x onerror='a()'> & \"q\""),
              "&lt;img src=x onerror=&#39;a()&#39;&gt; &amp; &quot;q&quot;");
    // Invalid UTF-8 is replaced here just as in JSON strings, so the page text stays valid UTF-8.
    EXPECT_EQ(htmlEscape("caf\xE9"), "caf\xEF\xBF\xBD");
}

TEST(ListOutput, Base64OfRfc4648Vectors) {
    // Each three bytes become four characters. A last group of one byte gives two characters and
    // ==, and a last group of two bytes gives three characters and =. The last two cases show that
    // bytes above 0x7F are encoded as raw bytes, not as text.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"caf\xE9", "Y2Fm6Q=="},
        {"\xFF\xFE\xFD", "//79"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(base64(bytes), text) << bytes;
    }
}

TEST(ListOutput, FormatFollowsTheExtensionInAnyCase) {
    // Only the last extension counts and case is ignored: list.html.txt is Text, .HTML and .JSONL
    // are recognised, and a name without a dot, even html, falls back to Text.
    const std::vector<std::pair<std::string, ListFormat>> cases = {
        {"/l/DirTally.txt", ListFormat::Text},  {"/l/list.HTML", ListFormat::Html},
        {"/l/list.htm", ListFormat::Html},      {"/l/list.json", ListFormat::Json},
        {"/l/list.JSONL", ListFormat::Json},    {"/l/html", ListFormat::Text},
        {"/l/list.html.txt", ListFormat::Text}, {"/l/list", ListFormat::Text},
    };
    for (const auto& [path, format] : cases) {
        EXPECT_EQ(listFormatOfPath(path), format) << path;
    }
}

TEST(ListOutput, IsoTimesCarryTheLocalOffset) {
    const char* saved = std::getenv("TZ");
    // The old value is copied because the pointer from getenv may not survive the setenv calls
    // below. It is put back after the loop so later tests see the zone they started with.
    const std::string before = saved ? saved : "";
    struct Case {
        const char* zone;
        std::string iso;
    };
    // 1998-01-15 12:00:00 UTC.
    const std::vector<Case> cases = {
        {"UTC", "1998-01-15T12:00:00+00:00"},
        {"<+0530>-5:30", "1998-01-15T17:30:00+05:30"},
        {"<-0330>3:30", "1998-01-15T08:30:00-03:30"},
    };
    // In POSIX TZ strings the sign is reversed: -5:30 means 5:30 east of UTC, so 12:00 UTC reads
    // 17:30 with +05:30, while 3:30 means west, giving 08:30 with -03:30. tzset makes the new TZ
    // take effect before the conversion.
    for (const Case& c : cases) {
        ::setenv("TZ", c.zone, 1);
        ::tzset();
        EXPECT_EQ(isoLocalTime(884865600), c.iso) << c.zone;
    }
    if (saved) {
        ::setenv("TZ", before.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

}  // namespace
}  // namespace dirtally
