/*
 * Loads a description into a code page host and saves it straight back, checking the archive gets
 * back the exact member bytes it started with, then checks that edited text is converted to the
 * code page and saved with one closing CR LF.
 */
#include <gtest/gtest.h>

#include <string>

#include "diz/diz_load.h"
#include "diz/diz_save.h"
#include "diz_fixture.h"

namespace dirtally {
namespace {

using namespace std::string_literals;

using testing::DizBench;

// Code page 437 art: box drawing, shades, accented letters and the glyphs of
// control bytes, with CR LF line ends.
std::string artDescription() {
    std::string art;
    art += "\xC9\xCD\xCD\xCD\xCD\xBB\r\n";
    art += "\xBA \x01\x02 \xBA  \xB0\xB1\xB2\xDB caf\x82 \x9C\x9D \x7F\r\n";
    art += "\xC8\xCD\xCD\xCD\xCD\xBC\r\n";
    // The "s" suffix makes a std::string from the whole literal, so the embedded NUL and the bytes
    // after it are kept, where a plain char literal would end at the NUL.
    art += "tab\there, nul\0, esc\x1B"s + "\r\n";
    return art;
}

// Some rows are shown differently in the editor, such as LF only or no final line end, yet an
// unedited save must not rebuild the member from what the editor shows.
TEST(DizRoundTrip, UneditedDescriptionIsWrittenBackByteForByte) {
    struct Case {
        const char* what;
        std::string member;
    } cases[] = {
        {"CR LF", "Line one\r\nLine two\r\n"},
        {"LF only", "Line one\nLine two\n"},
        {"code page 437 art", artDescription()},
        {"CR LF without a final line end", "Line one\r\nLine two"},
        {"no line end", "just one line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DizBench bench;
        const std::string archive = bench.archive("a.zip");
        testing::makeZip(archive, {{"FILE_ID.DIZ", c.member}, {"x.txt", "x"}});
        testing::Cp437Host host;
        host.showFolder(bench.archives.path(), {"a.zip"}, {0});
        loadDescription(bench.ctx, host);
        // Saving must be enabled after the load, or the save below would not run.
        ASSERT_TRUE(host.saveDizButtonEnabled);
        const SaveOutcome outcome = saveDescription(bench.ctx, host);
        EXPECT_EQ(outcome.saved, 1);
        EXPECT_EQ(DizBench::memberBytes(archive, "file_id.diz"), c.member);
    }
}

TEST(DizRoundTrip, EditedTextIsSavedWithOneClosingLineEnd) {
    DizBench bench;
    const std::string archive = bench.archive("a.zip");
    testing::makeZip(archive, {{"FILE_ID.DIZ", "one\ntwo\n"}});
    testing::Cp437Host host;
    host.showFolder(bench.archives.path(), {"a.zip"}, {0});
    loadDescription(bench.ctx, host);
    EXPECT_EQ(host.shownUtf8, "one\r\ntwo\r\n");
    // Replacing what is shown makes the save encode new text. The expectation shows code page
    // bytes for the accented letter and the line character, "?" for the euro sign and one CR LF
    // added at the end.
    host.shownUtf8 =
        "one\r\ntwo\r\nthr\u00E9e \u2500 \u20AC";  // the euro sign is not in the code page
    saveDescription(bench.ctx, host);
    EXPECT_EQ(DizBench::memberBytes(archive, "file_id.diz"),
              "one\r\ntwo\r\nthr\x82"
              "e \xC4 ?\r\n");
}

}  // namespace
}  // namespace dirtally
