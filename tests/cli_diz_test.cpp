#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "diz_fixture.h"
#include "list_fixture.h"

namespace dirtally {
namespace {

using namespace std::string_literals;

using testing::DizBench;
using testing::runCli;

// Standard input for the command taken from a file.
std::function<void()> stdinFrom(const std::string& path) {
    return [path] {
        const int fd = ::open(path.c_str(), O_RDONLY);
        ::dup2(fd, 0);
    };
}

TEST(CliDiz, GetDizWritesTheMemberBytes) {
    testing::TempDir dir;
    const std::string member = "Art \xDB\xB2\r\nno final line end\n\0x"s;
    testing::makeZip(dir.file("a.zip"), {{"x.txt", "x"}, {"FILE_ID.DIZ", member}});
    const auto r = runCli({"get-diz", dir.file("a.zip")}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, member);
    EXPECT_EQ(r.err, "");
}

TEST(CliDiz, GetDizFailuresNameTheArchiveAndCode) {
    testing::TempDir dir;
    testing::makeZip(dir.file("plain.zip"), {{"x.txt", "x"}});
    testing::fillWithGarbage(dir.file("junk.zip"));
    testing::makeZip(dir.file("crc.zip"),
                     {{"FILE_ID.DIZ", "Some description\r\n", testing::Method::Store}});
    testing::flipDataByte(dir.file("crc.zip"), "FILE_ID.DIZ");
    struct Case {
        const char* name;
        const char* code;
    } cases[] = {{"plain.zip", "(code 140)"},
                 {"junk.zip", "(code 102)"},
                 {"crc.zip", "(code 120)"},
                 {"missing.zip", "(code 101)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = runCli({"get-diz", dir.file(c.name)}, dir.path());
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(dir.file(c.name)), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.code), std::string::npos) << r.err;
    }
}

TEST(CliDiz, SetDizWritesTheBytesAsGivenAndKeepsDates) {
    testing::TempDir dir;
    const std::string text = "LF only\nno closing line end";
    testing::writeBytes(dir.file("desc.txt"), text);
    for (const char* n : {"a.zip", "b.zip"}) {
        testing::makeZip(dir.file(n), {{"FILE_ID.DIZ", "old\r\n"}, {"x.txt", "kept"}});
        testing::setMtime(dir.file(n), testing::kFileTime);  // 1998-01-15 12:00 UTC
    }
    // From a file, and from standard input.
    auto r = runCli({"set-diz", "--from", dir.file("desc.txt"), dir.file("a.zip")}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    r = runCli({"set-diz", dir.file("b.zip")}, dir.path(), stdinFrom(dir.file("desc.txt")));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const char* n : {"a.zip", "b.zip"}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(DizBench::memberBytes(dir.file(n), "file_id.diz"), text);
        EXPECT_EQ(DizBench::memberBytes(dir.file(n), "x.txt"), "kept");
        EXPECT_TRUE(testing::unzipTestsClean(dir.file(n)));
        struct stat st {};
        ASSERT_EQ(::stat(dir.file(n).c_str(), &st), 0);
        // The command ran with TZ=UTC: the day is kept, the time is today's.
        EXPECT_EQ(st.st_mtime / 86400, testing::kFileTime / 86400);
    }
    // Nothing is left in the window's application folder.
    EXPECT_FALSE(testing::pathExists(dir.file(".config/dirtally/file_id.diz")));
}

TEST(CliDiz, SetDizReportsEachFailureAndTriesEveryArchive) {
    testing::TempDir dir;
    testing::writeBytes(dir.file("desc.txt"), "New\r\n");
    testing::makeZip(dir.file("a.zip"), {{"x.txt", "x"}});
    testing::fillWithGarbage(dir.file("junk.zip"));
    testing::makeZip(dir.file("c.zip"), {{"x.txt", "x"}});
    const auto r = runCli({"set-diz", "--from", dir.file("desc.txt"), dir.file("a.zip"),
                           dir.file("missing.zip"), dir.file("junk.zip"), dir.file("c.zip")},
                          dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(dir.file("missing.zip")), std::string::npos) << r.err;
    EXPECT_NE(
        r.err.find(dir.file("junk.zip") + ": the description could not be written (code 102)"),
        std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find(dir.file("a.zip")), std::string::npos) << r.err;
    EXPECT_EQ(DizBench::memberBytes(dir.file("a.zip"), "file_id.diz"), "New\r\n");
    EXPECT_EQ(DizBench::memberBytes(dir.file("c.zip"), "file_id.diz"), "New\r\n");

    const auto noInput =
        runCli({"set-diz", "--from", dir.file("nothere.txt"), dir.file("a.zip")}, dir.path());
    EXPECT_EQ(noInput.exitCode, 1);
    EXPECT_NE(noInput.err.find(dir.file("nothere.txt")), std::string::npos) << noInput.err;
    EXPECT_EQ(DizBench::memberBytes(dir.file("a.zip"), "file_id.diz"), "New\r\n");
}

}  // namespace
}  // namespace dirtally
