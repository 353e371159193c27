// The editor and archives of other formats than ZIP: Get diz and get-diz
// read them; a save passes over them, untouched, and saves the ZIPs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive_fixture.h"
#include "diz/diz_load.h"
#include "diz/diz_save.h"
#include "diz/diz_texts.h"
#include "diz_fixture.h"
#include "list_fixture.h"
#include "rar_builder.h"

namespace dirtally {
namespace {

using testing::DizBench;
using testing::haveTool;
using testing::makeToolArchive;
using testing::readBytes;
using testing::runCli;
using testing::toolFor;
using testing::writeBytes;

// Its upper-case first line and final CR LF let the tests see what is kept: the editor drops the
// last CR LF, while get-diz prints it.
const char* const kDiz = "COOL GAME V1\r\nby nobody\r\n";

// Makes name in dir holding FILE_ID.DIZ with kDiz; false when the tool is
// missing.
bool makeDescribed(const DizBench& bench, const std::string& name) {
    // toolFor names the outside program needed for the name's format; without it the caller skips.
    if (!haveTool(toolFor(name))) {
        return false;
    }
    // The member is staged in a folder named "in-" plus the archive name and packed from there.
    const std::string in = bench.archive("in-" + name);
    writeBytes(in + "/FILE_ID.DIZ", kDiz);
    return makeToolArchive(bench.archive(name), in, {"FILE_ID.DIZ"});
}

// Any one missing tool skips the whole test, since every format must be checked.
TEST(DizFormats, GetDizLoadsEveryFormatAndSaysWhyItCannot) {
    DizBench bench;
    const std::vector<std::string> names = {"a.7z", "b.lzh", "c.tar.gz", "d.cab", "e.iso"};
    for (const std::string& name : names) {
        if (!makeDescribed(bench, name)) {
            GTEST_SKIP() << toolFor(name) << " is not installed (scripts/install-deps.sh)";
        }
    }
    // f.7z holds random bytes behind a 7z name, so loading must report it as no archive.
    writeBytes(bench.archive("f.7z"), testing::pseudoRandomBytes(999));
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        HeadlessDizHost host;
        // Index 0, the only name, is given as the chosen entry.
        host.showFolder(bench.archives.path(), {name}, {0});
        loadDescription(bench.ctx, host);
        EXPECT_EQ(host.editor, "COOL GAME V1\r\nby nobody");  // text mode: the last CR LF goes
        EXPECT_TRUE(host.saveDizButtonEnabled);
        EXPECT_EQ(bench.state.currentFilePath, bench.archive(name));
    }
    HeadlessDizHost host;
    host.showFolder(bench.archives.path(), {"f.7z"}, {0});
    // The button is enabled first, so the load is seen turning it off.
    host.saveDizButtonEnabled = true;
    loadDescription(bench.ctx, host);
    EXPECT_EQ(host.editor, crcErrorText(ArchiveResult::NotAnArchive));
    EXPECT_FALSE(host.saveDizButtonEnabled);

    // get-diz prints the member's bytes as they are, final CR LF included, and exits 0.
    const auto got = runCli({"get-diz", bench.archive("a.7z")}, bench.scratch.path());
    EXPECT_EQ(got.exitCode, 0) << got.err;
    EXPECT_EQ(got.out, kDiz);
    const auto bad = runCli({"get-diz", bench.archive("f.7z")}, bench.scratch.path());
    EXPECT_EQ(bad.exitCode, 1);
    // The error starts with the archive's path and gives the numeric code after it.
    EXPECT_NE(bad.err.find(bench.archive("f.7z") + ": is not an archive"), std::string::npos)
        << bad.err;
    EXPECT_NE(bad.err.find("(code 102)"), std::string::npos) << bad.err;
}

TEST(DizFormats, ASaveLeavesOtherFormatsUntouchedAndSavesTheZips) {
    DizBench bench;
    if (!makeDescribed(bench, "a.7z")) {
        GTEST_SKIP() << "7z is not installed (scripts/install-deps.sh)";
    }
    testing::makeZip(bench.archive("b.zip"), {{"FILE_ID.DIZ", "old\r\n"}});
    const std::string before = readBytes(bench.archive("a.7z"));

    HeadlessDizHost host;
    host.showFolder(bench.archives.path(), {"a.7z", "b.zip"}, {0, 1});
    host.editor = "New text";
    // The current file is b.zip, yet both rows are chosen, so the save still reaches a.7z and
    // refuses it.
    bench.state.currentFilePath = bench.archive("b.zip");
    const SaveOutcome outcome = saveDescription(bench.ctx, host);
    // The refusal costs only a.7z: b.zip still counts as saved, and the failure's text is also put
    // in the editor.
    EXPECT_EQ(outcome.saved, 1);
    ASSERT_EQ(outcome.failures.size(), 1u);
    EXPECT_EQ(outcome.failures[0].toString(),
              bench.archive("a.7z") + ": only ZIP archives can be changed");
    EXPECT_EQ(host.editor, bench.archive("a.7z") + ": only ZIP archives can be changed");
    // The whole 7z file is compared byte for byte with its copy from before.
    EXPECT_TRUE(readBytes(bench.archive("a.7z")) == before) << "the 7z archive changed";
    // "New text" is stored with a CR LF added at its end.
    EXPECT_EQ(DizBench::memberBytes(bench.archive("b.zip"), "file_id.diz"), "New text\r\n");

    // The command line refuses it the same way, names it, and exits 1.
    writeBytes(bench.archive("desc.txt"), "Other text\r\n");
    // set-diz goes on past the refused archive, saves b.zip, and still exits 1.
    const auto r = runCli({"set-diz", "--from", bench.archive("desc.txt"), bench.archive("a.7z"),
                           bench.archive("b.zip")},
                          bench.scratch.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(bench.archive("a.7z") + ": only ZIP archives can be changed"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(readBytes(bench.archive("a.7z")) == before) << "the 7z archive changed";
    EXPECT_EQ(DizBench::memberBytes(bench.archive("b.zip"), "file_id.diz"), "Other text\r\n");
}

// get-diz says which member stopped the reading, and blames the description
// only for its own faults.
TEST(DizFormats, GetDizNamesTheMemberAtFault) {
    DizBench bench;
    // Random bytes declared as method 3 and 10000 unpacked bytes cannot decode to the member they
    // claim.
    testing::RarMember bad{"A.BIN", testing::pseudoRandomBytes(4000, 11)};
    bad.method = 3;
    bad.unpackedSize = 10000;
    testing::RarArchiveOptions solid;
    // In a solid archive each member needs those before it, so a broken A.BIN keeps FILE_ID.DIZ
    // from being reached.
    solid.solid = true;
    writeBytes(bench.archive("solid.rar"),
               testing::rar5Archive({bad, {"FILE_ID.DIZ", "never reached"}}, solid));
    // The third field marks the member itself as encrypted.
    testing::RarMember encrypted{"FILE_ID.DIZ", testing::pseudoRandomBytes(64), true};
    writeBytes(bench.archive("own.rar"), testing::rar5Archive({{"A.BIN", "a"}, encrypted}));
    // Here the true argument encrypts the archive's headers instead of one member.
    writeBytes(bench.archive("headers.rar"), testing::rar5Archive({{"FILE_ID.DIZ", "x"}}, true));
    writeBytes(bench.archive("none.rar"), testing::rar5Archive({{"A.BIN", "a"}}));
    const struct {
        const char* name;
        std::string says;
    } cases[] = {
        {"solid.rar", ": cannot be read past A.BIN, "},
        {"own.rar", ": has an encrypted description (code 121): FILE_ID.DIZ is encrypted\n"},
        {"headers.rar", ": is encrypted (its headers) (code 121)"},
        {"none.rar", ": has no description (code 140)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = runCli({"get-diz", bench.archive(c.name)}, bench.scratch.path());
        EXPECT_EQ(r.exitCode, 1);
        // The expected text must follow the archive's path directly.
        EXPECT_NE(r.err.find(bench.archive(c.name) + c.says), std::string::npos) << r.err;
    }
    // The solid case's error must not mention the description, since the fault is in A.BIN.
    const auto r = runCli({"get-diz", bench.archive("solid.rar")}, bench.scratch.path());
    EXPECT_EQ(r.err.find("description"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace dirtally
