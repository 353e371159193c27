#include "platform/zip_archiver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "zip_fixture.h"

namespace dirtally {
namespace {

using testing::Encryption;
using testing::makeZip;
using testing::Member;
using testing::Method;
using testing::readBytes;
using testing::TempDir;

const std::string kDiz = "  COOL PROGRAM V1.0\r\nThe best tool.\r\n";

std::int16_t extractToMemory(const std::string& archive, std::string& bytes,
                             const std::string& spec = "file_id.diz") {
    ZipArchiver zip;
    zip.ArchiveName = archive;
    zip.FileSpec = spec;
    return zip.ExtractToMemory(bytes);
}

TEST(ZipArchiverExtract, OutcomesAndTheirPrecedence) {
    TempDir dir;
    const std::string mib(kDescriptionLimit, 'x');
    struct Case {
        const char* what;
        std::function<void(const std::string&)> build;
        std::int16_t code;
        std::string bytes;
    } cases[] = {
        {"deflated",
         [](auto& p) {
             makeZip(p, {{"FILE_ID.DIZ", kDiz}});
         },
         0, kDiz},
        {"stored",
         [](auto& p) {
             makeZip(p, {{"file_id.diz", kDiz, Method::Store}});
         },
         0, kDiz},
        {"bzip2",
         [](auto& p) {
             makeZip(p, {{"File_Id.Diz", kDiz, Method::Bzip2}});
         },
         0, kDiz},
        {"empty member",
         [](auto& p) {
             makeZip(p, {{"FILE_ID.DIZ", ""}});
         },
         0, ""},
        {"exactly the limit",
         [&](auto& p) {
             makeZip(p, {{"FILE_ID.DIZ", mib}});
         },
         0, mib},
        {"first match of several spellings",
         [](auto& p) {
             makeZip(p, {{"readme.txt", "r"}, {"file_id.diz", "first"}, {"FILE_ID.DIZ", "second"}});
         },
         0, "first"},
        {"only in a sub-folder",
         [](auto& p) {
             makeZip(p, {{"docs/", ""}, {"docs/file_id.diz", kDiz}});
         },
         140, ""},
        {"name that only ends like it",
         [](auto& p) {
             makeZip(p, {{"my_file_id.diz", kDiz}, {"file_id.diz.bak", kDiz}});
         },
         140, ""},
        {"no members", [](auto& p) { testing::makeEmptyZip(p); }, 140, ""},
        {"missing file", [](auto&) {}, 101, ""},
        {"a directory", [](auto& p) { mkdir(p.c_str(), 0755); }, 101, ""},
        {"a FIFO", [](auto& p) { mkfifo(p.c_str(), 0644); }, 101, ""},
        {"garbage", [](auto& p) { testing::fillWithGarbage(p); }, 102, ""},
        {"zero bytes", [](auto& p) { testing::writeBytes(p, ""); }, 102, ""},
        {"truncated to half",
         [](auto& p) {
             makeZip(p, {{"FILE_ID.DIZ", kDiz}, {"big.bin", testing::incompressible(5000)}});
             testing::truncateTo(p, readBytes(p).size() / 2);
         },
         102, ""},
        {"tail cut off",
         [](auto& p) {
             makeZip(p, {{"FILE_ID.DIZ", kDiz}});
             testing::truncateTo(p, readBytes(p).size() - 10);
         },
         102, ""},
        {"AES encrypted",
         [](auto& p) {
             makeZip(p, {{"FILE_ID.DIZ", kDiz, Method::Deflate, Encryption::Aes256}});
         },
         121, ""},
        {"traditionally encrypted",
         [](auto& p) {
             makeZip(p, {{"FILE_ID.DIZ", kDiz, Method::Deflate, Encryption::Traditional}});
         },
         121, ""},
        {"encrypted and unsupported method and too large",
         [&](auto& p) {
             makeZip(p, {{"FILE_ID.DIZ", mib + "x", Method::Store, Encryption::Aes256}});
             testing::setMethod(p, "FILE_ID.DIZ", 14);
         },
         121, ""},
        {"Deflate64",
         [](auto& p) {
             makeZip(p, {{"FILE_ID.DIZ", kDiz}});
             testing::setMethod(p, "FILE_ID.DIZ", 9);
         },
         122, ""},
        {"unsupported method and too large",
         [&](auto& p) {
             makeZip(p, {{"FILE_ID.DIZ", mib + "x"}});
             testing::setMethod(p, "FILE_ID.DIZ", 14);
         },
         122, ""},
        {"declared above the limit",
         [&](auto& p) {
             makeZip(p, {{"FILE_ID.DIZ", mib + "x"}});
         },
         123, ""},
        {"claims 1000 bytes, inflates to 2 MiB",
         [](auto& p) {
             makeZip(p, {{"FILE_ID.DIZ", std::string(2 * kDescriptionLimit, '\0')}});
             testing::setClaimedSize(p, "FILE_ID.DIZ", 1000);
         },
         123, ""},
        {"CRC mismatch, claimed size exact",
         [](auto& p) {
             makeZip(p, {{"FILE_ID.DIZ", kDiz, Method::Store}});
             testing::flipDataByte(p, "FILE_ID.DIZ");
         },
         120, ""},
        {"damaged deflate data",
         [](auto& p) {
             makeZip(p, {{"FILE_ID.DIZ", testing::incompressible(4000) + std::string(4000, 'a')}});
             testing::flipDataByte(p, "FILE_ID.DIZ");
         },
         120, ""},
        {"damaged and encrypted neighbours do not matter",
         [](auto& p) {
             makeZip(p, {{"a.bin", "neighbour data", Method::Store},
                         {"b.bin", kDiz, Method::Deflate, Encryption::Aes256},
                         {"FILE_ID.DIZ", kDiz}});
             testing::flipDataByte(p, "a.bin");
         },
         0, kDiz},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = dir.file("case" + std::to_string(n++) + ".zip");
        c.build(path);
        std::string bytes = "stale";
        EXPECT_EQ(extractToMemory(path, bytes), c.code) << c.what;
        // Compared as a whole; a 1 MiB mismatch would flood the log.
        EXPECT_TRUE(bytes == c.bytes) << c.what << ": got " << bytes.size() << " bytes";
    }
}

TEST(ZipArchiverExtract, SeveralSpecsEachEndedByCr) {
    TempDir dir;
    const std::string path = dir.file("a.zip");
    makeZip(path, {{"readme.txt", "r"}, {"FILE_ID.DIZ", kDiz}});
    std::string bytes;
    EXPECT_EQ(extractToMemory(path, bytes, "nothing.txt\rfile_id.diz\r"), 0);
    EXPECT_EQ(bytes, kDiz);
    EXPECT_EQ(extractToMemory(path, bytes, "\r"), ArchiveResult::NothingToDo);
}

TEST(ZipArchiverExtract, WritesTheMemberAsFileIdDizInTheTargetFolder) {
    TempDir dir;
    const std::string archive = dir.file("a.zip");
    makeZip(archive, {{"docs/", ""}, {"docs/file_id.diz", "nested"}, {"FiLe_Id.DiZ", kDiz}});
    const std::string target = dir.file("target");
    mkdir(target.c_str(), 0700);

    ZipArchiver zip;
    zip.ArchiveName = archive;
    zip.FileSpec = "file_id.diz";
    zip.TargetFolder = target;
    ASSERT_EQ(zip.Extract(0), 0);
    EXPECT_EQ(readBytes(target + "/file_id.diz"), kDiz);
    EXPECT_FALSE(testing::pathExists(target + "/FiLe_Id.DiZ"));
    EXPECT_FALSE(testing::pathExists(target + "/docs/file_id.diz"));
}

TEST(ZipArchiverExtract, NeverWritesThroughALinkPlantedAtTheTarget) {
    TempDir dir;
    const std::string archive = dir.file("a.zip");
    makeZip(archive, {{"FILE_ID.DIZ", kDiz}});
    const std::string target = dir.file("target");
    mkdir(target.c_str(), 0700);
    const std::string victim = dir.file("victim.txt");
    testing::writeBytes(victim, "keep me");
    ASSERT_EQ(symlink(victim.c_str(), (target + "/file_id.diz").c_str()), 0);

    ZipArchiver zip;
    zip.ArchiveName = archive;
    zip.FileSpec = "file_id.diz";
    zip.TargetFolder = target;
    ASSERT_EQ(zip.Extract(0), 0);
    EXPECT_EQ(readBytes(victim), "keep me");
    struct stat st {};
    ASSERT_EQ(lstat((target + "/file_id.diz").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(readBytes(target + "/file_id.diz"), kDiz);
}

TEST(ZipArchiverExtract, FailureLeavesNoDescriptionBehind) {
    TempDir dir;
    const std::string target = dir.file("target");
    mkdir(target.c_str(), 0700);
    const std::string none = dir.file("none.zip");
    makeZip(none, {{"readme.txt", "r"}});
    const std::string crc = dir.file("crc.zip");
    makeZip(crc, {{"FILE_ID.DIZ", kDiz, Method::Store}});
    testing::flipDataByte(crc, "FILE_ID.DIZ");

    for (const auto& [archive, code] :
         {std::pair{none, ArchiveResult::NothingToDo}, std::pair{crc, ArchiveResult::DamagedData},
          std::pair{dir.file("missing.zip"), ArchiveResult::CannotOpen}}) {
        // A description left from an earlier archive must not pass for this one's.
        testing::writeBytes(target + "/file_id.diz", "earlier archive");
        ZipArchiver zip;
        zip.ArchiveName = archive;
        zip.FileSpec = "file_id.diz";
        zip.TargetFolder = target;
        EXPECT_EQ(zip.Extract(0), code) << archive;
        EXPECT_FALSE(testing::pathExists(target + "/file_id.diz")) << archive;
    }
}

TEST(ZipArchiverExtract, UnwritableTargetFolderGives130) {
    TempDir dir;
    const std::string archive = dir.file("a.zip");
    makeZip(archive, {{"FILE_ID.DIZ", kDiz}});
    ZipArchiver zip;
    zip.ArchiveName = archive;
    zip.FileSpec = "file_id.diz";
    zip.TargetFolder = dir.file("no-such-folder");
    EXPECT_EQ(zip.Extract(0), ArchiveResult::CannotWrite);

    // A full file system: the cut-off file is removed, not left as the description.
    const std::string small = dir.file("small");
    mkdir(small.c_str(), 0700);
    if (testing::runCommand("mount -t tmpfs -o size=16k tmpfs '" + small + "' 2>/dev/null") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    }
    makeZip(archive, {{"FILE_ID.DIZ", testing::incompressible(200 * 1024)}});
    zip.TargetFolder = small;
    EXPECT_EQ(zip.Extract(0), ArchiveResult::CannotWrite);
    EXPECT_FALSE(testing::pathExists(small + "/file_id.diz"));
    testing::runCommand("umount '" + small + "'");
}

TEST(ZipArchiverExtract, CancelStopsTheReadAndThenLapses) {
    TempDir dir;
    const std::string archive = dir.file("a.zip");
    const std::string big = testing::incompressible(900 * 1024);
    makeZip(archive, {{"FILE_ID.DIZ", big}});

    ZipArchiver zip;
    zip.ArchiveName = archive;
    zip.FileSpec = "file_id.diz";
    std::vector<int> seen;
    zip.Completion = [&](int completion) {
        seen.push_back(completion);
        zip.CancelRunning = true;  // as an Abort click handled during the event
    };
    std::string bytes;
    EXPECT_EQ(zip.ExtractToMemory(bytes), ArchiveResult::Aborted);
    EXPECT_FALSE(zip.CancelRunning);
    EXPECT_TRUE(bytes.empty());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_GT(seen[0], 0);
    EXPECT_LT(seen[0], 100);

    // The request lapsed: the next operation runs to its end, progress reaching 100.
    seen.clear();
    zip.Completion = [&](int completion) { seen.push_back(completion); };
    EXPECT_EQ(zip.ExtractToMemory(bytes), 0);
    EXPECT_EQ(bytes, big);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 100);

    // A request made while nothing ran has nothing to stop.
    zip.CancelRunning = true;
    EXPECT_EQ(zip.ExtractToMemory(bytes), 0);
}

}  // namespace
}  // namespace dirtally
