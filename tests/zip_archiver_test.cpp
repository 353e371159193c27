/*
 * Exercises ZipArchiver on real and hand-made ZIP files. Reading: ExtractToMemory and Extract(0)
 * find the description by name, return one result code and report progress through Completion,
 * which may set CancelRunning. Writing: a Delete only stages the removal, and the following Add,
 * AddFromMemory or other operation writes one new archive that is renamed over the old one;
 * ArchiveFile's hooks and a FaultyFileSystem given to the constructor let tests kill or fail that
 * path at chosen steps. Tests set ArchiveName and FileSpec before each call and then check the
 * archive's bytes and the files beside it.
 */
#include "archive/zip_archiver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <zip.h>

#include "archive/archive_file.h"
#include "archive_fixture.h"
#include "faulty_file_system.h"
#include "zip_counting_back.h"
#include "zip_fixture.h"

namespace dirtally {
namespace {

using testing::Encryption;
using testing::FaultyFileSystem;
using testing::makeZip;
using testing::Member;
using testing::Method;
using testing::readBytes;
using testing::TempDir;

const std::string kDiz = "  COOL PROGRAM V1.0\r\nThe best tool.\r\n";

// A fresh archiver per call, so no staged Delete or cancel request carries over between cases; the
// cases expect bytes to hold the member only on success.
std::int16_t extractToMemory(const std::string& archive, std::string& bytes,
                             const std::string& spec = "file_id.diz") {
    ZipArchiver zip;
    zip.ArchiveName = archive;
    zip.FileSpec = spec;
    return zip.ExtractToMemory(bytes);
}

// Where one member fails in several ways, the cases fix which code wins: encryption (121) over an
// unsupported method (122) over a size above kDescriptionLimit (123). Damaged data gives 120, an
// unreadable path 101, a file that is not a ZIP 102, and no matching member 140.
TEST(ZipArchiverExtract, OutcomesAndTheirPrecedence) {
    TempDir dir;
    // Exactly kDescriptionLimit bytes still extract; the cases that append one "x" are one byte
    // over and give 123 when nothing ranks higher.
    const std::string mib(kDescriptionLimit, 'x');
    struct Case {
        const char* what;
        std::function<void(const std::string&)> build;
        std::int16_t code;
        std::string bytes;
    } cases[] = {
        {"deflated",
         [](auto& p) {
             // With the next two cases, shows the match ignores case: FILE_ID.DIZ, file_id.diz and
             // File_Id.Diz all answer the spec file_id.diz.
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
             // An empty member is a success with empty bytes, not the 140 of a missing member.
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
             // Two members match; the one listed first in the archive is returned.
             makeZip(p, {{"readme.txt", "r"}, {"file_id.diz", "first"}, {"FILE_ID.DIZ", "second"}});
         },
         0, "first"},
        {"only in a sub-folder",
         [](auto& p) {
             // Only a member at the archive's root matches; the same name inside docs/ gives 140.
             makeZip(p, {{"docs/", ""}, {"docs/file_id.diz", kDiz}});
         },
         140, ""},
        {"name that only ends like it",
         [](auto& p) {
             // The whole name must match: a longer name that contains the spec does not.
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
             // The 5000 pseudo-random bytes make the file large enough that halving it cuts off
             // the central directory and end record: 102.
             makeZip(p, {{"FILE_ID.DIZ", kDiz}, {"big.bin", testing::pseudoRandomBytes(5000)}});
             testing::truncateTo(p, readBytes(p).size() / 2);
         },
         102, ""},
        {"tail cut off",
         [](auto& p) {
             makeZip(p, {{"FILE_ID.DIZ", kDiz}});
             // Ten bytes off the end cut into the end record, so the file no longer reads as an
             // archive: 102.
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
             // One member that is encrypted, has its method field rewritten to 14 and is one byte
             // over the limit: encryption is reported first.
             makeZip(p, {{"FILE_ID.DIZ", mib + "x", Method::Store, Encryption::Aes256}});
             testing::setMethod(p, "FILE_ID.DIZ", 14);
         },
         121, ""},
        {"Deflate64",
         [](auto& p) {
             makeZip(p, {{"FILE_ID.DIZ", kDiz}});
             // Deflate data relabelled as method 9, which the reader does not handle: 122.
             testing::setMethod(p, "FILE_ID.DIZ", 9);
         },
         122, ""},
        {"unsupported method and too large",
         [&](auto& p) {
             // The same method rewrite on a member one byte over the limit: the method's 122 comes
             // before the size's 123.
             makeZip(p, {{"FILE_ID.DIZ", mib + "x"}});
             testing::setMethod(p, "FILE_ID.DIZ", 14);
         },
         122, ""},
        {"declared above the limit",
         [&](auto& p) {
             // The declared size alone is over the limit, so the member is refused with 123.
             makeZip(p, {{"FILE_ID.DIZ", mib + "x"}});
         },
         123, ""},
        {"claims 1000 bytes, inflates to 2 MiB",
         [](auto& p) {
             // Two MiB of zeros deflate small, and the header is then made to claim 1000 bytes;
             // since that claim passes, the 123 can only come from counting bytes as they inflate
             // and stopping at the limit.
             makeZip(p, {{"FILE_ID.DIZ", std::string(2 * kDescriptionLimit, '\0')}});
             testing::setClaimedSize(p, "FILE_ID.DIZ", 1000);
         },
         123, ""},
        {"CRC mismatch, claimed size exact",
         [](auto& p) {
             // Stored data with one byte flipped: the size still matches, so only the CRC check
             // catches it, 120.
             makeZip(p, {{"FILE_ID.DIZ", kDiz, Method::Store}});
             testing::flipDataByte(p, "FILE_ID.DIZ");
         },
         120, ""},
        {"damaged deflate data",
         [](auto& p) {
             // Random bytes followed by a run of "a" give a deflate stream with real structure; a
             // flipped byte in it must come out as 120, whether inflating fails or the CRC does.
             makeZip(p,
                     {{"FILE_ID.DIZ", testing::pseudoRandomBytes(4000) + std::string(4000, 'a')}});
             testing::flipDataByte(p, "FILE_ID.DIZ");
         },
         120, ""},
        {"damaged and encrypted neighbours do not matter",
         [](auto& p) {
             // A damaged stored neighbour and an AES-encrypted one listed before the description
             // must not change its outcome: only the matched member is read.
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
        // Preset to junk so each failure is seen to clear the output, not merely leave it alone.
        std::string bytes = "stale";
        EXPECT_EQ(extractToMemory(path, bytes), c.code) << c.what;
        // Compared as a whole; a 1 MiB mismatch would flood the log.
        EXPECT_TRUE(bytes == c.bytes) << c.what << ": got " << bytes.size() << " bytes";
    }
}

// Each name in the spec ends with a CR and names are tried in order: "nothing.txt" matching
// nothing does not stop "file_id.diz" from matching. A spec of only "\r" holds one empty name,
// which matches nothing: NothingToDo.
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
    // A nested docs/file_id.diz, which never matches, and the root FiLe_Id.DiZ, whose bytes must
    // land under the lower-case name file_id.diz in the target folder.
    makeZip(archive, {{"docs/", ""}, {"docs/file_id.diz", "nested"}, {"FiLe_Id.DiZ", kDiz}});
    const std::string target = dir.file("target");
    mkdir(target.c_str(), 0700);

    ZipArchiver zip;
    zip.ArchiveName = archive;
    zip.FileSpec = "file_id.diz";
    zip.TargetFolder = target;
    // Extract(0) writes into TargetFolder; the checks show the member's spelling and archive
    // folders are not carried over to the written file.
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
    // A symbolic link already stands where the description goes, pointing at another file.
    ASSERT_EQ(symlink(victim.c_str(), (target + "/file_id.diz").c_str()), 0);

    ZipArchiver zip;
    zip.ArchiveName = archive;
    zip.FileSpec = "file_id.diz";
    zip.TargetFolder = target;
    ASSERT_EQ(zip.Extract(0), 0);
    // The linked file keeps its bytes and the path is now a regular file holding the description,
    // so the link was replaced rather than written through.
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
    EXPECT_FALSE(testing::unzipTestsClean(crc));  // the check the rewrite tests rely on can fail

    // Three failures of different kinds, each with its own code: no matching member, a CRC
    // mismatch found while reading, and no archive at all; in each the target's file_id.diz must
    // be gone afterwards.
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
    // A TargetFolder that does not exist gives CannotWrite, the 130 of the test's name.
    EXPECT_EQ(zip.Extract(0), ArchiveResult::CannotWrite);

    // A disk that fails the write, or reports the failure only when the file
    // is closed: the cut-off file is removed, not left as the description.
    makeZip(archive, {{"FILE_ID.DIZ", testing::pseudoRandomBytes(200 * 1024)}});
    // 200 KiB of random bytes do not compress, so the write passes the 16 KiB at which the first
    // case's fault fires.
    const std::string target = dir.file("target");
    mkdir(target.c_str(), 0700);
    struct Case {
        FaultyFileSystem::Call call;
        int error;
        std::uint64_t afterBytes;
    } cases[] = {
        {FaultyFileSystem::Call::Write, ENOSPC, 16 * 1024},
        {FaultyFileSystem::Call::Write, EIO, 0},
        {FaultyFileSystem::Call::Close, EIO, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(strerror(c.error));
        FaultyFileSystem disk;
        // Each case fails one kind of call on paths in target with the given errno, after the
        // given number of bytes; in the close case every write goes through.
        disk.fail(c.call, target, c.error, c.afterBytes);
        // Built on the faulty disk, so its file operations meet the injected errors.
        ZipArchiver faulty(disk);
        faulty.ArchiveName = archive;
        faulty.FileSpec = "file_id.diz";
        faulty.TargetFolder = target;
        EXPECT_EQ(faulty.Extract(0), ArchiveResult::CannotWrite);
        // ErrorText is a fixed prefix plus strerror of the injected errno, e.g. "cannot write the
        // description: No space left on device" for ENOSPC.
        EXPECT_EQ(faulty.ErrorText,
                  std::string("cannot write the description: ") + strerror(c.error));
        EXPECT_FALSE(testing::pathExists(target + "/file_id.diz"));
        EXPECT_EQ(disk.logOf("remove " + target + "/file_id.diz").size(), 2u);  // before and after
    }
}

TEST(ZipArchiverExtract, CancelStopsTheReadAndThenLapses) {
    TempDir dir;
    const std::string archive = dir.file("a.zip");
    // 900 KiB of random bytes are enough for a progress report before the read ends, giving the
    // handler a chance to cancel midway.
    const std::string big = testing::pseudoRandomBytes(900 * 1024);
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
    // Aborted, the flag cleared again, no bytes, and exactly one progress value strictly between 0
    // and 100: the cancel takes effect before a second report.
    EXPECT_EQ(zip.ExtractToMemory(bytes), ArchiveResult::Aborted);
    EXPECT_FALSE(zip.CancelRunning);
    EXPECT_TRUE(bytes.empty());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_GT(seen[0], 0);
    EXPECT_LT(seen[0], 100);

    // The request lapsed: the next operation runs to its end, progress reaching 100.
    seen.clear();
    zip.Completion = [&](int completion) { seen.push_back(completion); };
    // With the flag cleared, the same archive extracts whole and the last report is 100.
    EXPECT_EQ(zip.ExtractToMemory(bytes), 0);
    EXPECT_EQ(bytes, big);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 100);

    // A request made while nothing ran has nothing to stop.
    zip.CancelRunning = true;
    // Set before the call rather than during it, the flag does not abort: the extract still
    // returns 0.
    EXPECT_EQ(zip.ExtractToMemory(bytes), 0);
}

// The save's replace step: Delete the description, then Add the scratch file.
std::int16_t replaceDescription(ZipArchiver& zip, const std::string& archive,
                                const std::string& scratch) {
    // Delete's own result is not checked here; Add's code is what callers of this helper see. The
    // trailing "\r" ends the one name in each spec, and the scratch file is given by its whole
    // path.
    zip.ArchiveName = archive;
    zip.FileSpec = "file_id.diz\r";
    zip.Delete();
    zip.FileSpec = scratch + "\r";
    return zip.Add(0);
}

// Names in dir other than the ones given: what an update left behind.
std::vector<std::string> strayFiles(const std::string& dir, const std::vector<std::string>& known) {
    // A folder that cannot be opened gives an empty list, as does one holding only the known
    // names.
    std::vector<std::string> out;
    DIR* d = opendir(dir.c_str());
    while (const dirent* e = d ? readdir(d) : nullptr) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." &&
            std::find(known.begin(), known.end(), name) == known.end()) {
            out.push_back(name);
        }
    }
    if (d) {
        closedir(d);
    }
    return out;
}

// A file's bytes, or "" when it is missing or not a regular file (never
// opens a FIFO).
std::string regularFileBytes(const std::string& path) {
    struct stat st {};
    // lstat rather than stat: a symbolic link or FIFO at path yields "", and a FIFO is never
    // opened, which would block.
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? readBytes(path) : "";
}

ino_t inodeOf(const std::string& path) {
    struct stat st {};
    // 0 when stat fails; the tests compare the number before and after a Delete to show the
    // archive's file was not replaced.
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A scratch description file in its own folder, as the save writes it.
struct Scratch {
    // dir is declared before path, so the folder exists when path is built from it; the file is
    // named file_id.diz, the member name the replaced archives are expected to hold.
    TempDir dir;
    std::string path = dir.file("file_id.diz");
    explicit Scratch(const std::string& bytes) { testing::writeBytes(path, bytes); }
};

// CRLF line ends and bytes above 0x7F, which must reach the archive unchanged.
const std::string kNewDiz = "NEW DESCRIPTION\r\n\xB0\xB1\xB2 art \xDB\r\n";

TEST(ZipArchiverReplace, DeleteThenAddRewritesOnceKeepingOtherMembersBitForBit) {
    TempDir dir;
    const std::string archive = dir.file("a.zip");
    // Two root spellings of the description, a stored member, a folder, a nested file_id.diz and a
    // bzip2 member, so the rewrite is seen to drop only root descriptions and carry over every
    // other kind of member.
    makeZip(archive, {{"readme.txt", std::string(20000, 'r')},
                      {"FILE_ID.DIZ", "old"},
                      {"data.bin", testing::pseudoRandomBytes(3000), Method::Store},
                      {"file_id.diz", "old too"},
                      {"docs/", ""},
                      {"docs/file_id.diz", "nested, not a description"},
                      {"packed.bz2", std::string(5000, 'b'), Method::Bzip2}});
    const std::string before = readBytes(archive);
    const ino_t inode = inodeOf(archive);
    std::vector<std::string> raw;
    // The raw, still compressed data of the members to keep, compared after the rewrite to show
    // they were copied rather than packed again.
    for (const char* m : {"readme.txt", "data.bin", "docs/file_id.diz", "packed.bz2"}) {
        raw.push_back(testing::rawMemberData(archive, m));
    }
    Scratch scratch(kNewDiz);

    ZipArchiver zip;
    zip.ArchiveName = archive;
    zip.FileSpec = "file_id.diz\r";
    EXPECT_EQ(zip.Delete(), 0);
    // Staged: nothing written yet, so the archive never lacks its description.
    EXPECT_EQ(readBytes(archive), before);
    EXPECT_EQ(inodeOf(archive), inode);
    zip.FileSpec = scratch.path + "\r";
    ASSERT_EQ(zip.Add(0), 0);

    const auto members = testing::readZip(archive);
    ASSERT_TRUE(members.has_value());
    std::vector<std::string> names;
    for (const auto& m : *members) {
        names.push_back(m.name);
    }
    // Both root descriptions are gone, the nested one and the folder stay in their old order, and
    // the new file_id.diz comes last.
    EXPECT_EQ(names, (std::vector<std::string>{"readme.txt", "data.bin", "docs/",
                                               "docs/file_id.diz", "packed.bz2", "file_id.diz"}));
    EXPECT_EQ(members->back().bytes, kNewDiz);
    int n = 0;
    for (const char* m : {"readme.txt", "data.bin", "docs/file_id.diz", "packed.bz2"}) {
        EXPECT_TRUE(testing::rawMemberData(archive, m) == raw[n++]) << m;
    }
    // An outside ZIP tester accepts the result, and nothing is left beside the archive.
    EXPECT_TRUE(testing::unzipTestsClean(archive));
    EXPECT_TRUE(strayFiles(dir.path(), {"a.zip"}).empty());
}

TEST(ZipArchiverReplace, ArchiveWhoseOnlyMemberIsTheDescriptionIsNeverRemoved) {
    TempDir dir;
    Scratch scratch(kNewDiz);

    // Delete and Add: one rewrite, the description replaced.
    const std::string a = dir.file("a.zip");
    // The only member is the description; after one Delete and Add the archive holds just the new
    // text under the lower-case name.
    makeZip(a, {{"FILE_ID.DIZ", "old"}});
    ZipArchiver zip;
    ASSERT_EQ(replaceDescription(zip, a, scratch.path), 0);
    EXPECT_EQ(testing::readZip(a), (std::vector<testing::ReadMember>{{"file_id.diz", kNewDiz}}));

    // A Delete on its own (written before the next operation) leaves a valid
    // empty archive, not a missing file.
    const std::string b = dir.file("b.zip");
    makeZip(b, {{"FILE_ID.DIZ", "old"}});
    zip.ArchiveName = b;
    zip.FileSpec = "file_id.diz\r";
    EXPECT_EQ(zip.Delete(), 0);
    std::string bytes;
    // The extract first writes the Delete staged above, then finds nothing: NothingToDo. The file
    // must still exist and read as a ZIP with no members.
    EXPECT_EQ(zip.ExtractToMemory(bytes), ArchiveResult::NothingToDo);
    ASSERT_TRUE(testing::pathExists(b));
    EXPECT_EQ(testing::readZip(b), std::vector<testing::ReadMember>{});

    // A staged Delete on one archive is written before an Add on another.
    const std::string c = dir.file("c.zip");
    const std::string d = dir.file("d.zip");
    makeZip(c, {{"keep.txt", "k"}, {"FILE_ID.DIZ", "old"}});
    makeZip(d, {{"keep.txt", "k"}});
    zip.ArchiveName = c;
    zip.FileSpec = "file_id.diz\r";
    EXPECT_EQ(zip.Delete(), 0);
    // Switching ArchiveName with a Delete staged: the Add on d must first write c without its
    // description, then add to d.
    zip.ArchiveName = d;
    zip.FileSpec = scratch.path + "\r";
    EXPECT_EQ(zip.Add(0), 0);
    EXPECT_EQ(testing::readZip(c), (std::vector<testing::ReadMember>{{"keep.txt", "k"}}));
    EXPECT_EQ(testing::readZip(d),
              (std::vector<testing::ReadMember>{{"keep.txt", "k"}, {"file_id.diz", kNewDiz}}));
}

TEST(ZipArchiverReplace, FailuresGiveTheirCodeAndChangeNothing) {
    TempDir dir;
    Scratch scratch(kNewDiz);
    struct Case {
        const char* what;
        std::function<void(const std::string&)> build;
        bool deleteFirst;
        std::string addSpec;
        std::int16_t code;
    } cases[] = {
        {"missing archive", [](auto&) {}, false, scratch.path + "\r", 101},
        {"a FIFO", [](auto& p) { mkfifo(p.c_str(), 0644); }, true, scratch.path + "\r", 101},
        {"garbage", [](auto& p) { testing::fillWithGarbage(p); }, true, scratch.path + "\r", 102},
        {"a member's data runs past the end of the file",
         [](auto& p) {
             makeZip(p, {{"readme.txt", std::string(3000, 'r')}, {"FILE_ID.DIZ", kDiz}});
             std::string b = readBytes(p);
             // Offset 20 of a central record is the compressed size; 0x7FFFFF makes readme.txt's
             // data run far past the file's end.
             testing::putLe(b, testing::locateEntry(b, "readme.txt").centralOffset + 20, 0x7FFFFF,
                            4);
             testing::writeBytes(p, b);
         },
         true, scratch.path + "\r", 102},
        {"two members share one local header",
         [](auto& p) {
             makeZip(p, {{"readme.txt", "r"}, {"other.txt", "o"}, {"FILE_ID.DIZ", kDiz}});
             std::string b = readBytes(p);
             // Offset 42 of a central record is the local header offset; other.txt is pointed at
             // readme.txt's header, so two members claim one record.
             testing::putLe(
                 b, testing::locateEntry(b, "other.txt").centralOffset + 42,
                 static_cast<std::uint32_t>(testing::locateEntry(b, "readme.txt").localOffset), 4);
             testing::writeBytes(p, b);
         },
         true, scratch.path + "\r", 102},
        {"a member's local header is missing",
         [](auto& p) {
             makeZip(p, {{"readme.txt", std::string(300, 'r')}, {"FILE_ID.DIZ", kDiz}});
             std::string b = readBytes(p);
             // The third byte of readme.txt's local header signature is changed, so no local
             // header is found where the directory says.
             b[testing::locateEntry(b, "readme.txt").localOffset + 2] = 'X';
             testing::writeBytes(p, b);
         },
         true, scratch.path + "\r", 102},
        {"missing file to add",
         [](auto& p) {
             // A missing file here and a folder in the next case, given to Add, both give 101, and
             // the staged Delete is not written either.
             makeZip(p, {{"FILE_ID.DIZ", kDiz}});
         },
         true, dir.file("nothing-here/file_id.diz") + "\r", 101},
        {"a folder to add",
         [](auto& p) {
             makeZip(p, {{"FILE_ID.DIZ", kDiz}});
         },
         true, dir.path() + "\r", 101},
        {"nothing to add",
         [](auto& p) {
             // No Delete and an empty spec: 140, and nothing written.
             makeZip(p, {{"readme.txt", kDiz}});
         },
         false, "", 140},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = dir.file("case" + std::to_string(n++) + ".zip");
        c.build(path);
        // regularFileBytes leaves a FIFO unopened; a missing archive gives "" before and after.
        const std::string before = regularFileBytes(path);
        ZipArchiver zip;
        zip.ArchiveName = path;
        // Only cases with deleteFirst stage a Delete, whose result is ignored; the code checked is
        // Add's, as in a save.
        if (c.deleteFirst) {
            zip.FileSpec = "file_id.diz\r";
            zip.Delete();
        }
        zip.FileSpec = c.addSpec;
        EXPECT_EQ(zip.Add(0), c.code) << c.what;
        EXPECT_EQ(regularFileBytes(path), before) << c.what;
        const std::string name = path.substr(path.rfind('/') + 1);
        // Any file named like this case's archive followed by a dot counts as a leftover and fails
        // the case.
        for (const std::string& stray : strayFiles(dir.path(), {})) {
            EXPECT_TRUE(stray.rfind(name + ".", 0) != 0) << c.what << ": left " << stray;
        }
    }

    // Delete reports what it found without writing anything.
    const std::string plain = dir.file("plain.zip");
    makeZip(plain, {{"readme.txt", "r"}, {"docs/", ""}, {"docs/FILE_ID.DIZ", "nested"}});
    const std::string before = readBytes(plain);
    ZipArchiver zip;
    zip.ArchiveName = plain;
    zip.FileSpec = "file_id.diz\r";
    // Only docs/FILE_ID.DIZ has the name, and nested members never match: NothingToDo.
    EXPECT_EQ(zip.Delete(), ArchiveResult::NothingToDo);
    zip.ArchiveName = dir.file("missing.zip");
    EXPECT_EQ(zip.Delete(), ArchiveResult::CannotOpen);
    zip.ArchiveName = plain;
    std::string bytes;
    // An extract writes any staged Delete first; the unchanged bytes show that neither refused
    // Delete staged one.
    zip.ExtractToMemory(bytes);
    EXPECT_EQ(readBytes(plain), before);
}

TEST(ZipArchiverReplace, KeepsPermissionsOwnerAndUpdatesALinkTarget) {
    TempDir dir;
    Scratch scratch(kNewDiz);
    const std::string real = dir.file("store/real.zip");
    mkdir(dir.file("store").c_str(), 0755);
    makeZip(real, {{"readme.txt", "r"}, {"FILE_ID.DIZ", "old"}});
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    const bool root = geteuid() == 0;
    if (root) {
        // Giving a file to other ids needs root, so the owner checks below run only then.
        ASSERT_EQ(chown(real.c_str(), 4321, 8765), 0);
    }
    const std::string link = dir.file("link.zip");
    // A relative link, resolved against the link's own folder to store/real.zip.
    ASSERT_EQ(symlink("store/real.zip", link.c_str()), 0);

    ZipArchiver zip;
    ASSERT_EQ(replaceDescription(zip, link, scratch.path), 0);

    struct stat st {};
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    // The link stays a link, and the file it names holds the new archive with its mode still 0640.
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 8765u);
    }
    EXPECT_EQ(testing::readZip(real),
              (std::vector<testing::ReadMember>{{"readme.txt", "r"}, {"file_id.diz", kNewDiz}}));
    // Only the top folder is listed: beside link.zip there must be nothing but store.
    EXPECT_TRUE(strayFiles(dir.path(), {"store", "link.zip"}).empty());
}

TEST(ZipArchiverReplace, ReadOnlyArchiveIsNotReplaced) {
    TempDir dir;
    Scratch scratch(kNewDiz);
    const std::string archive = dir.file("a.zip");
    makeZip(archive, {{"FILE_ID.DIZ", "old"}});
    // 0444 leaves the archive readable but writable by no one but root.
    ASSERT_EQ(chmod(archive.c_str(), 0444), 0);
    const std::string before = readBytes(archive);
    // Root may write anything: the check runs as an ordinary user then.
    if (geteuid() == 0) {
        // As root the folder is opened to all so an ordinary user could create and rename there;
        // only the archive's own mode stands in the way.
        ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
        ASSERT_EQ(chmod(scratch.dir.path().c_str(), 0755), 0);
        ASSERT_EQ(chmod(scratch.path.c_str(), 0644), 0);
        // The archive is given to a non-root user id.
        ASSERT_EQ(chown(archive.c_str(), 65534, 65534), 0);
    }
    // runUnprivileged runs the lambda as an ordinary user and returns its result; 0 means the
    // replace was refused with CannotWrite.
    const int code = testing::runUnprivileged([&] {
        ZipArchiver zip;
        return replaceDescription(zip, archive, scratch.path) == ArchiveResult::CannotWrite ? 0 : 1;
    });
    EXPECT_EQ(code, 0) << "1: wrong code, 99: could not drop privileges";
    EXPECT_EQ(readBytes(archive), before);
    EXPECT_TRUE(strayFiles(dir.path(), {"a.zip"}).empty());
}

// Archives other programs write: Zip64 records, data descriptors, a program in
// front of the archive, an archive comment. Replacing the description keeps
// every other byte of each member's record and whatever precedes the members.
TEST(ZipArchiverReplace, ArchivesOfOtherWritersKeepEverythingButTheDescription) {
    TempDir dir;
    Scratch scratch(kNewDiz);
    const std::string files = dir.file("files");
    mkdir(files.c_str(), 0755);
    testing::writeBytes(files + "/readme.txt", std::string(5000, 'r'));
    testing::writeBytes(files + "/FILE_ID.DIZ", kDiz);
    // A shell script put in front of the archive, as a self-extractor's program is.
    const std::string stub = "#!/bin/sh\necho a self-extracting archive\nexit 0\n";
    struct Case {
        const char* what;
        std::string command;       // run in files/, makes ../<name>
        std::string prefix;        // bytes expected in front of the first member
        bool headersAgree = true;  // local headers repeat the directory's sizes
    } cases[] = {
        {"zip64", "zip -q -fz ../zip64.zip readme.txt FILE_ID.DIZ", ""},
        {"streamed", "zip -q - readme.txt FILE_ID.DIZ | cat > ../streamed.zip", "", false},
        {"self-extracting",
         "zip -q ../sfx.part readme.txt FILE_ID.DIZ && printf '" + std::string("%s") + "' '" +
             stub +
             "' | cat - ../sfx.part > ../self-extracting.zip && "
             "zip -q -A ../self-extracting.zip",
         stub},
        {"commented",
         "zip -q ../commented.zip readme.txt FILE_ID.DIZ && "
         "echo 'Downloaded from a fine BBS' | zip -q -z ../commented.zip",
         ""},
        // A comment longer than the part of the file read first.
        {"long-comment",
         "zip -q ../long-comment.zip readme.txt FILE_ID.DIZ && "
         "printf '%02000d\\n' 7 | zip -q -z ../long-comment.zip",
         ""},
    };
    for (const Case& c : cases) {
        const std::string archive = dir.file(std::string(c.what) + ".zip");
        // The archive is made by the zip tool in files/; the streamed case has zip write to a
        // pipe, which it cannot seek back in, and the long comment is about 2000 bytes of
        // zero-padded digits.
        ASSERT_EQ(testing::runCommand("cd '" + files + "' && " + c.command), 0) << c.what;
        const std::string before = readBytes(archive);
        const std::size_t readmeAt = before.find(std::string("PK\x03\x04", 4));
        // The first local header must sit right after the expected prefix: at 0, or after the
        // script for the self-extractor.
        ASSERT_EQ(readmeAt, c.prefix.size()) << c.what;
        // The readme's whole local record: header, data and any descriptor.
        const std::size_t dizAt = before.find(std::string("PK\x03\x04", 4), readmeAt + 4);
        // From the readme's local header up to the description's: header, data and any data
        // descriptor, all expected unchanged after the save.
        const std::string readmeRecord = before.substr(readmeAt, dizAt - readmeAt);
        int commentLength = 0;
        std::string comment;
        // The archive comment, read raw through libzip, kept for comparison after the save; an
        // archive libzip cannot open leaves it empty.
        if (zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, nullptr)) {
            const char* text = zip_get_archive_comment(za, &commentLength, ZIP_FL_ENC_RAW);
            comment.assign(text ? text : "", static_cast<std::size_t>(commentLength));
            zip_discard(za);
        }

        ZipArchiver zip;
        ASSERT_EQ(replaceDescription(zip, archive, scratch.path), 0) << c.what;

        const std::string after = readBytes(archive);
        EXPECT_EQ(after.substr(0, c.prefix.size()), c.prefix) << c.what;
        // The readme's record sits at the same offset with the same bytes; only the description's
        // part of the file may change.
        EXPECT_EQ(after.substr(readmeAt, readmeRecord.size()), readmeRecord) << c.what;
        EXPECT_TRUE(testing::unzipTestsClean(archive)) << c.what;
        // headersAgree is false for the streamed archive, so readZip does not expect its local
        // headers to repeat the directory's sizes.
        EXPECT_EQ(testing::readZip(archive, c.headersAgree),
                  (std::vector<testing::ReadMember>{{"readme.txt", std::string(5000, 'r')},
                                                    {"file_id.diz", kNewDiz}}))
            << c.what;
        zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, nullptr);
        ASSERT_NE(za, nullptr) << c.what;
        int length = 0;
        const char* text = zip_get_archive_comment(za, &length, ZIP_FL_ENC_RAW);
        EXPECT_EQ(std::string(text ? text : "", static_cast<std::size_t>(length)), comment)
            << c.what;
        zip_discard(za);
    }
}

// The new description is deflated when that makes it smaller, stored when not.
TEST(ZipArchiverReplace, NewDescriptionIsDeflatedOnlyWhenThatHelps) {
    TempDir dir;
    // Sixty identical lines of high bytes and text deflate well, so method 8 (deflate) is
    // expected; pseudo-random bytes, a four-byte line and an empty file are expected stored (0).
    const std::string art = [] {
        std::string s;
        for (int i = 0; i < 60; ++i) {
            s += "\xDB\xDB\xB2\xB2\xB1\xB1\xB0\xB0  ANSI ART  \xB0\xB0\xB1\xB1\xB2\xB2\xDB\xDB\r\n";
        }
        return s;
    }();
    struct Case {
        const char* what;
        std::string bytes;
        std::uint32_t method;
    } cases[] = {
        {"art", art, 8},
        {"random bytes", testing::pseudoRandomBytes(3000, 9), 0},
        {"a short line", "Hi\r\n", 0},
        {"nothing", "", 0},
    };
    for (const Case& c : cases) {
        const std::string archive = dir.file("a.zip");
        makeZip(archive, {{"readme.txt", "r"}, {"FILE_ID.DIZ", "old"}});
        Scratch scratch(c.bytes);
        ZipArchiver zip;
        ASSERT_EQ(replaceDescription(zip, archive, scratch.path), 0) << c.what;
        const std::string b = readBytes(archive);
        const auto e = testing::locateEntry(b, "file_id.diz");
        // The method field sits at offset 10 of the central record.
        EXPECT_EQ(testing::le(b, e.centralOffset + 10, 2), c.method) << c.what;
        // In every case the stored or deflated size is at most the text's length.
        EXPECT_LE(e.compressedSize, c.bytes.size()) << c.what;
        EXPECT_EQ(testing::readZip(archive),
                  (std::vector<testing::ReadMember>{{"readme.txt", "r"}, {"file_id.diz", c.bytes}}))
            << c.what;
        EXPECT_TRUE(testing::unzipTestsClean(archive)) << c.what;
    }
}

// An archive of several members, big enough for progress steps along the way.
void makeBigArchive(const std::string& path, std::size_t memberSize = 100 * 1024) {
    // Eight stored members of pseudo-random bytes, each from its own seed (1 to 8), with the
    // description last; at the default size that is about 800 KiB.
    std::vector<Member> members;
    for (std::uint32_t i = 0; i < 8; ++i) {
        members.push_back({"part" + std::to_string(i) + ".bin",
                           testing::pseudoRandomBytes(memberSize, i + 1), Method::Store});
    }
    members.push_back({"FILE_ID.DIZ", "old"});
    makeZip(path, members);
}

// A folder holding a.zip as makeBigArchive makes it, and a new description.
struct BigArchive {
    // dir comes before path, so the folder exists when path is built; before holds the bytes every
    // failing save must leave.
    TempDir dir;
    Scratch scratch{kNewDiz};
    std::string path = dir.file("a.zip");
    std::string before;
    BigArchive() {
        makeBigArchive(path);
        before = readBytes(path);
    }
};

TEST(ZipArchiverReplace, CancelLeavesTheArchiveUnchangedAndLapses) {
    const BigArchive big;

    ZipArchiver zip;
    std::vector<int> seen;
    // Progress values are recorded; the first one of 30 or more also sets the flag within the same
    // call.
    zip.Completion = [&](int completion) {
        seen.push_back(completion);
        if (completion >= 30) {
            zip.CancelRunning = true;  // an Abort click handled during the event
        }
    };
    // The cancel ends the whole replace: Aborted, the flag cleared, the bytes unchanged and
    // nothing left beside the archive.
    EXPECT_EQ(replaceDescription(zip, big.path, big.scratch.path), ArchiveResult::Aborted);
    EXPECT_FALSE(zip.CancelRunning);
    EXPECT_EQ(readBytes(big.path), big.before);
    EXPECT_TRUE(strayFiles(big.dir.path(), {"a.zip"}).empty());

    // A cancel requested between the Delete and the Add stops both.
    zip.Completion = nullptr;
    zip.ArchiveName = big.path;
    zip.FileSpec = "file_id.diz\r";
    EXPECT_EQ(zip.Delete(), 0);
    // Unlike the idle request in the extract test, a flag set after Delete has staged its change
    // does stop the Add, and nothing is written.
    zip.CancelRunning = true;
    zip.FileSpec = big.scratch.path + "\r";
    EXPECT_EQ(zip.Add(0), ArchiveResult::Aborted);
    EXPECT_EQ(readBytes(big.path), big.before);

    // The request lapsed: the next save runs through, progress ending at 100.
    seen.clear();
    zip.Completion = [&](int completion) { seen.push_back(completion); };
    // The next full save runs to 100 and the description reads back as the new text.
    EXPECT_EQ(replaceDescription(zip, big.path, big.scratch.path), 0);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 100);
    std::string bytes;
    zip.FileSpec = "file_id.diz";
    EXPECT_EQ(zip.ExtractToMemory(bytes), 0);
    EXPECT_EQ(bytes, kNewDiz);
}

// Runs a replace in a child process that is killed at the chosen moment.
void killedReplace(const std::string& archive, const std::string& scratch, bool atCommit) {
    // The child runs the save; the parent only waits and checks how it ended.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ZipArchiver zip;
        if (atCommit) {
            // Killed after the new file has its name and before it replaces the archive.
            ArchiveFile::beforeCommitHook = [] { raise(SIGKILL); };
        } else {
            // Otherwise killed while the archive is copied, at the first report of 40 or more.
            zip.Completion = [](int completion) {
                if (completion >= 40) {
                    raise(SIGKILL);
                }
            };
        }
        replaceDescription(zip, archive, scratch);
        // _exit skips the test framework's exit handlers in the child; reaching it means the kill
        // never came.
        _exit(3);  // not killed: the test fails below
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Only a death by SIGKILL counts.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child was not killed";
}

TEST(ZipArchiverReplace, KilledUpdateLeavesTheArchiveWholeAndItsLeftoverIsRemovedNextTime) {
    const BigArchive big;
    // A user's files that merely look like leftovers stay.
    testing::writeBytes(big.dir.file("a.zip.backup"), big.before);
    // Names that start like the archive's name plus a dot but belong to the user: the cleanup must
    // tell them from a killed save's file.
    testing::writeBytes(big.dir.file("a.zip.X1y2Z3"), "mine");
    const std::vector<std::string> mine = {"a.zip", "a.zip.backup", "a.zip.X1y2Z3"};

    // Killed while copying: the new file never had a name.
    killedReplace(big.path, big.scratch.path, false);
    EXPECT_EQ(readBytes(big.path), big.before);
    // Besides the user's files, nothing else may appear in the folder.
    EXPECT_TRUE(strayFiles(big.dir.path(), mine).empty());
    // Killed between naming the new file and the rename: it stays behind...
    killedReplace(big.path, big.scratch.path, true);
    EXPECT_EQ(readBytes(big.path), big.before);
    EXPECT_TRUE(testing::unzipTestsClean(big.path));
    EXPECT_EQ(strayFiles(big.dir.path(), mine).size(), 1u) << "the killed update's new file";
    // ...until the next update takes it away; the user's files stay.
    ZipArchiver zip;
    // This save removes the killed update's file; the checks after it show it touched nothing
    // else.
    ASSERT_EQ(replaceDescription(zip, big.path, big.scratch.path), 0);
    EXPECT_TRUE(strayFiles(big.dir.path(), mine).empty());
    EXPECT_EQ(readBytes(big.dir.file("a.zip.backup")), big.before);
    EXPECT_EQ(readBytes(big.dir.file("a.zip.X1y2Z3")), "mine");
    EXPECT_TRUE(testing::unzipTestsClean(big.path));
}

// Saves of one archive from several processes at once, some of them killed
// just before their rename: the archive is always whole, and its description
// is the one of a save that reported success.
TEST(ZipArchiverReplace, SavesOfOneArchiveAtOnceNeverLoseIt) {
    TempDir dir;
    const std::string archive = dir.file("a.zip");
    makeBigArchive(archive, 20 * 1024);
    const std::string part0 = testing::rawMemberData(archive, "part0.bin");
    // Four savers and a fifth child whose saves are always killed, each for 12 rounds.
    constexpr int kSavers = 4;
    constexpr int kRounds = 12;
    std::vector<pid_t> children;
    // c runs up to kSavers inclusive: children 0 to 3 save, child 4 is the one whose saves are
    // killed.
    for (int c = 0; c <= kSavers; ++c) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int r = 0; r < kRounds; ++r) {
                const std::string text =
                    "saver " + std::to_string(c) + " round " + std::to_string(r);
                if (c == kSavers) {
                    // One that is always killed once its new file is named.
                    const pid_t victim = fork();
                    if (victim == 0) {
                        ArchiveFile::beforeCommitHook = [] { raise(SIGKILL); };
                        ZipArchiver zip;
                        zip.ArchiveName = archive;
                        // AddFromMemory adds the text as file_id.diz with no scratch file and no
                        // Delete before it.
                        zip.AddFromMemory("file_id.diz", "killed " + text);
                        _exit(0);
                    }
                    int status = 0;
                    // Its status is not checked: whether or not the hook fired, the archive must
                    // stay whole.
                    waitpid(victim, &status, 0);
                    continue;
                }
                ZipArchiver zip;
                zip.ArchiveName = archive;
                zip.FileSpec = "file_id.diz\r";
                zip.Delete();
                if (zip.AddFromMemory("file_id.diz", text) == 0) {
                    // A marker file named after the text, made only when the save reports success;
                    // the final description must match one of them.
                    testing::writeBytes(dir.file("ok " + text), "");
                }
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // Each child must exit with 0.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::string bytes;
    ASSERT_EQ(extractToMemory(archive, bytes), 0);
    EXPECT_TRUE(testing::pathExists(dir.file("ok " + bytes)))
        << "description of no success: " << bytes;
    EXPECT_EQ(testing::rawMemberData(archive, "part0.bin"), part0);
    EXPECT_TRUE(testing::unzipTestsClean(archive));
    const auto members = testing::readZip(archive);
    ASSERT_TRUE(members.has_value());
    // Eight parts and exactly one description: no save doubled or lost a member.
    EXPECT_EQ(members->size(), 9u);
    // At most a killed save's named file is left, and the next save removes it.
    ZipArchiver zip;
    zip.ArchiveName = archive;
    // A last save, which must also clear what the killed saves left; after it only the "ok"
    // markers may be beside the archive.
    ASSERT_EQ(zip.AddFromMemory("file_id.diz", "last"), 0);
    for (const std::string& stray : strayFiles(dir.path(), {"a.zip"})) {
        EXPECT_EQ(stray.rfind("ok ", 0), 0u) << "left behind: " << stray;
    }
}

TEST(ZipArchiverReplace, WaitsForARunningUpdateOfTheArchiveAndCanBeCancelledMeanwhile) {
    TempDir dir;
    const std::string archive = dir.file("a.zip");
    makeZip(archive, {{"readme.txt", "r"}, {"FILE_ID.DIZ", "old"}});
    const std::string before = readBytes(archive);
    // The lock another update holds while it works.
    const int held = open(archive.c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    ZipArchiver zip;
    zip.ArchiveName = archive;
    int waits = 0;
    // Completion is called while the save waits for the lock; the twentieth call asks to cancel.
    zip.Completion = [&](int) {
        if (++waits == 20) {
            zip.CancelRunning = true;
        }
    };
    EXPECT_EQ(zip.AddFromMemory("file_id.diz", "new"), ArchiveResult::Aborted);
    // Exactly 20 calls: no further report after the cancel, and the archive untouched.
    EXPECT_EQ(waits, 20);
    EXPECT_EQ(readBytes(archive), before);
    close(held);
    // With the lock released the same archiver saves, and the extract below finds "new" although
    // "old" came first before the save.
    EXPECT_EQ(zip.AddFromMemory("file_id.diz", "new"), 0);
    std::string bytes;
    ASSERT_EQ(extractToMemory(archive, bytes), 0);
    EXPECT_EQ(bytes, "new");
}

// Sets the file's modification time to noon of the given local date.
void setLocalDate(const std::string& path, int year, int month, int day) {
    // tm_isdst -1 lets mktime decide whether daylight saving applies; noon keeps the date the same
    // whichever way it decides.
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    // UTIME_OMIT leaves the access time as it is; only the modification time is set.
    const timespec times[2] = {{0, UTIME_OMIT}, {std::mktime(&t), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::tm localModification(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    std::tm t{};
    // The modification time in local time, compared with what setLocalDate set.
    localtime_r(&st.st_mtim.tv_sec, &t);
    return t;
}

// A save that is killed right after its rename has already dated the archive.
TEST(ZipArchiverReplace, KeptDateIsOnTheNewArchiveBeforeItsRename) {
    TempDir dir;
    const std::string archive = dir.file("a.zip");
    makeZip(archive, {{"readme.txt", "r"}, {"FILE_ID.DIZ", "old"}});
    setLocalDate(archive, 1998, 5, 17);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Killed right after the rename, so anything the save would do after it never runs.
        ArchiveFile::afterCommitHook = [] { raise(SIGKILL); };
        ZipArchiver zip;
        zip.ArchiveName = archive;
        // KeepDate keeps the archive's date across the save.
        zip.KeepDate = true;
        zip.AddFromMemory("file_id.diz", "new");
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child was not killed";
    std::string bytes;
    ASSERT_EQ(extractToMemory(archive, bytes), 0);
    EXPECT_EQ(bytes, "new");
    const std::tm t = localModification(archive);
    // The year, month and day set before the save survive it, although the kill came right after
    // the rename.
    EXPECT_EQ(t.tm_year + 1900, 1998);
    EXPECT_EQ(t.tm_mon + 1, 5);
    EXPECT_EQ(t.tm_mday, 17);
    // The time of day is the update's.
    const std::time_t now = std::time(nullptr);
    std::tm today{};
    localtime_r(&now, &today);
    // Seconds since midnight of the two times differ by at most 120.
    EXPECT_LE(std::abs((t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec) -
                       (today.tm_hour * 3600 + today.tm_min * 60 + today.tm_sec)),
              120);
}

TEST(ZipArchiverReplace, KeepsExtendedAttributesAndRefusesToSplitHardLinksOrHandOverTheArchive) {
    TempDir dir;
    const std::string archive = dir.file("a.zip");
    makeZip(archive, {{"readme.txt", "r"}, {"FILE_ID.DIZ", "old"}});
    const std::string url = "https://example.org/downloads/a.zip";
    // setxattr can fail where the file system takes no user attributes; the attribute check is
    // then skipped.
    const bool xattrs =
        setxattr(archive.c_str(), "user.xdg.origin.url", url.data(), url.size(), 0) == 0;
    ZipArchiver zip;
    zip.ArchiveName = archive;
    ASSERT_EQ(zip.AddFromMemory("file_id.diz", "new"), 0);
    if (xattrs) {
        char value[256] = {};
        const ssize_t n = getxattr(archive.c_str(), "user.xdg.origin.url", value, sizeof value);
        EXPECT_EQ(std::string(value, n > 0 ? static_cast<std::size_t>(n) : 0), url);
    }

    // A second name for the archive would keep the old one.
    const std::string other = dir.file("same.zip");
    // A hard link gives the archive a second name; replacing the file under one name would leave
    // the other on the old bytes.
    ASSERT_EQ(link(archive.c_str(), other.c_str()), 0);
    const std::string before = readBytes(archive);
    // Refused with CannotWrite, the reason naming hard links, and both names still on one inode.
    EXPECT_EQ(zip.AddFromMemory("file_id.diz", "newer"), ArchiveResult::CannotWrite);
    EXPECT_NE(zip.ErrorText.find("hard links"), std::string::npos) << zip.ErrorText;
    EXPECT_EQ(readBytes(archive), before);
    EXPECT_EQ(inodeOf(archive), inodeOf(other));
    ASSERT_EQ(unlink(other.c_str()), 0);

    // Another user's archive that this user may write: saving it would make
    // it this user's, so it is refused.
    if (geteuid() != 0) {
        return;
    }
    // Folder and archive opened to all while root still owns the archive, so an ordinary user
    // could write it.
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    ASSERT_EQ(chmod(archive.c_str(), 0666), 0);
    const int code = testing::runUnprivileged([&] {
        ZipArchiver mine;
        mine.ArchiveName = archive;
        // Replacing would leave a file owned by the saver, so the reason must mention the owner.
        const std::int16_t result = mine.AddFromMemory("file_id.diz", "taken");
        return result == ArchiveResult::CannotWrite &&
                       mine.ErrorText.find("owner") != std::string::npos
                   ? 0
                   : 1;
    });
    EXPECT_EQ(code, 0) << "1: wrong code or reason, 99: could not drop privileges";
    EXPECT_EQ(readBytes(archive), before);
    struct stat st {};
    ASSERT_EQ(stat(archive.c_str(), &st), 0);
    // The archive still belongs to root (uid 0).
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_TRUE(strayFiles(dir.path(), {"a.zip"}).empty());
}

// Archives whose members libzip reads otherwise than the rewrite would, or
// not at all: a save could lose members there, so it is refused and the
// archive left byte for byte. The read path still reads what it can.
TEST(ZipArchiverReplace, ArchivesReadDifferentlyAreRefusedUnchanged) {
    TempDir dir;
    const std::vector<std::pair<std::string, std::string>> three = {
        {"a.txt", "alpha"}, {"b.txt", "bravo"}, {"FILE_ID.DIZ", "old"}};
    {
        // As crafted, without a fault, it saves.
        const std::string archive = dir.file("sound.zip");
        // craftZip builds the archive byte by byte; unchanged, its three members save, so what is
        // refused below is the change each case makes.
        testing::writeBytes(archive, testing::craftZip(three).bytes);
        ZipArchiver zip;
        zip.ArchiveName = archive;
        ASSERT_EQ(zip.AddFromMemory("file_id.diz", "new"), 0) << zip.ErrorText;
        EXPECT_EQ(testing::readZip(archive)->size(), 3u);
        ASSERT_EQ(unlink(archive.c_str()), 0);
    }
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"an end record counting one entry fewer than the directory holds",
         testing::craftZip(three, 2).bytes},
        {"trailing bytes that end in a second end record",
         [&] {
             // A sound archive, four junk bytes, then a second end record counting one entry.
             const auto z = testing::craftZip(three);
             return z.bytes + "junk" +
                    testing::endRecord(1, static_cast<std::uint32_t>(z.records[0].size()),
                                       z.directoryOffset);
         }()},
        {"an extra field that runs past its record",
         testing::craftZip(three, -1, std::string("\x55\x54\x20\x00", 4)).bytes},
        {"a name holding a NUL byte",
         testing::craftZip({{"a.txt", "alpha"}, {std::string("FILE_ID.DIZ\0x", 13), "old"}}).bytes},
        {"an end record whose comment is another end record",
         [&] {
             std::string b = testing::craftZip(three).bytes;
             // The last two bytes are the end record's empty comment length; it is set to 22, and
             // a 22-byte empty end record follows as the comment.
             b.resize(b.size() - 2);
             testing::appendLe(b, 22, 2);
             return b + testing::endRecord(0, 0, 0);
         }()},
        {"a directory larger than its records",
         [&] {
             const auto z = testing::craftZip(three);
             // Four zero bytes after the directory, and an end record sizing the directory four
             // bytes larger.
             return z.bytes.substr(0, z.directoryOffset + z.directorySize) + std::string(4, '\0') +
                    testing::endRecord(3, z.directorySize + 4, z.directoryOffset);
         }()},
        {"a member whose data is an end record, its own record naming another disk",
         [&] {
             auto z = testing::craftZip({{"a.txt", testing::endRecord(0, 0, 0)}});
             // Offset 34 of a central record is the disk on which the member starts; setting it to
             // 1 names another disk.
             z.bytes[z.directoryOffset + 34] = 1;
             return z.bytes;
         }()},
    };
    for (const Case& c : cases) {
        const std::string archive = dir.file("a.zip");
        testing::writeBytes(archive, c.bytes);
        ZipArchiver zip;
        zip.ArchiveName = archive;
        zip.FileSpec = "file_id.diz\r";
        // Delete already refuses with NotAnArchive and stages nothing; AddFromMemory does the
        // same, and the file and its folder stay untouched.
        EXPECT_EQ(zip.Delete(), ArchiveResult::NotAnArchive) << c.what;
        EXPECT_EQ(zip.AddFromMemory("file_id.diz", "new"), ArchiveResult::NotAnArchive) << c.what;
        EXPECT_FALSE(zip.ErrorText.empty()) << c.what;
        EXPECT_EQ(readBytes(archive), c.bytes) << c.what;
        EXPECT_TRUE(strayFiles(dir.path(), {"a.zip"}).empty()) << c.what;
    }
}

// Writers that predate Zip64 let the entry count of the end record wrap past
// 65,535: every member the directory holds is kept.
TEST(ZipArchiverReplace, WrappedEntryCountKeepsEveryMember) {
    TempDir dir;
    std::vector<std::pair<std::string, std::string>> members;
    // 70000 members: a two-byte count holds at most 65535, so wrapped it reads 70000 - 65536 =
    // 4464.
    for (int i = 0; i < 70000; ++i) {
        members.push_back({"m" + std::to_string(i), std::to_string(i % 10)});
    }
    const std::string archive = dir.file("many.zip");
    testing::writeBytes(archive, testing::craftZip(members).bytes);
    ZipArchiver zip;
    zip.ArchiveName = archive;
    ASSERT_EQ(zip.AddFromMemory("file_id.diz", "new"), 0) << zip.ErrorText;
    const auto read = testing::readZip(archive);
    ASSERT_TRUE(read.has_value());
    // Every member read back, plus the new description at the end.
    ASSERT_EQ(read->size(), 70001u);
    EXPECT_EQ((*read)[0].name, "m0");
    EXPECT_EQ((*read)[69999].name, "m69999");
    EXPECT_EQ((*read)[69999].bytes, "9");
    EXPECT_EQ(read->back().bytes, "new");
}

// Whatever fails while the new archive is written, named or renamed, the
// archive stays byte for byte and nothing is left beside it.
TEST(ZipArchiverReplace, DiskFaultsLeaveTheArchiveByteForByte) {
    using Call = FaultyFileSystem::Call;
    struct Fault {
        Call call;
        int error;
        std::uint64_t afterBytes = 0;
    };
    struct Case {
        const char* what;
        std::vector<Fault> faults;
        const char* reason;
    } cases[] = {
        {"a read-only file system", {}, "Read-only file system"},
        {"no room for the copy", {{Call::Write, ENOSPC, 64 * 1024}}, "No space left on device"},
        {"a disk that fails every write", {{Call::Write, EIO}}, "Input/output error"},
        {"a date that cannot be set",
         {{Call::SetTimes, EPERM}},
         "cannot set the archive's date: Operation not permitted"},
        {"a name the new file cannot get", {{Call::Link, EIO}}, "Input/output error"},
        {"a rename that fails", {{Call::Rename, EIO}}, "Input/output error"},
        {"no unnamed files, then no room",
         {{Call::CreateUnnamed, EOPNOTSUPP}, {Call::Write, ENOSPC, 64 * 1024}},
         "No space left on device"},
        {"no unnamed files, then a rename that fails",
         {{Call::CreateUnnamed, EOPNOTSUPP}, {Call::Rename, EIO}},
         "Input/output error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const BigArchive big;
        const std::string& archive = big.path;
        FaultyFileSystem disk;
        // A case with no faults stands for a read-only file system, which the disk makes itself.
        if (c.faults.empty()) {
            disk.makeReadOnly(big.dir.path());
        }
        for (const Fault& f : c.faults) {
            // Each fault fails one kind of call in the archive's folder, optionally after that
            // many bytes; the two-fault cases refuse unnamed files first, so the save takes
            // another path and fails later on it.
            disk.fail(f.call, big.dir.path(), f.error, f.afterBytes);
        }
        ZipArchiver zip(disk);
        // KeepDate makes the save set the new file's times, so the SetTimes fault is reached.
        zip.KeepDate = true;
        EXPECT_EQ(replaceDescription(zip, archive, big.scratch.path), ArchiveResult::CannotWrite);
        EXPECT_TRUE(zip.ErrorText.ends_with(c.reason)) << zip.ErrorText;
        // failures() above zero shows the fault fired, so the result comes from it.
        EXPECT_GT(disk.failures(), 0);
        EXPECT_EQ(readBytes(archive), big.before);
        EXPECT_TRUE(strayFiles(big.dir.path(), {"a.zip"}).empty());
        // The same archive saves once the disk is well again.
        ZipArchiver well;
        // On the real disk with a fresh archiver, the unchanged archive saves.
        EXPECT_EQ(replaceDescription(well, archive, big.scratch.path), 0) << well.ErrorText;
        EXPECT_TRUE(testing::unzipTestsClean(archive));
    }
}

// Whether a new archive is flushed before its rename depends on the file
// system: skipping the flush where it is needed could leave an archive without
// its data after a power loss. Each file system is made and mounted by the
// test (needs root and loop devices), and a description is saved on it.
TEST(ZipArchiverReplace, FlushesBeforeTheRenameUnlessTheFileSystemOrdersItself) {
    if (geteuid() != 0 || testing::runCommand("command -v mkfs.ext4 >/dev/null") != 0) {
        GTEST_SKIP() << "needs root and mkfs.ext4";
    }
    TempDir dir;
    Scratch scratch(kNewDiz);
    struct Case {
        const char* what;
        std::string mkfs;  // empty: tmpfs
        std::string mountOptions;
        bool flush;
    } cases[] = {
        {"tmpfs", "", "size=4m", false},
        {"ext4 with a journal", "mkfs.ext4 -q -F", "loop", false},
        {"ext4 with data=journal", "mkfs.ext4 -q -F", "loop,data=journal", false},
        {"ext4 without a journal", "mkfs.ext4 -q -F -O ^has_journal", "loop", true},
        {"ext4 with data=writeback", "mkfs.ext4 -q -F", "loop,data=writeback", true},
        {"ext4 with noauto_da_alloc", "mkfs.ext4 -q -F", "loop,noauto_da_alloc", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string mnt = dir.file("mnt" + std::to_string(n));
        const std::string image = dir.file("image" + std::to_string(n++));
        mkdir(mnt.c_str(), 0755);
        // tmpfs needs no image; the others are made in a 16 MiB file and loop-mounted with the
        // case's options.
        const std::string make =
            c.mkfs.empty() ? "true"
                           : "truncate -s 16M '" + image + "' && " + c.mkfs + " '" + image + "'";
        const std::string source = c.mkfs.empty() ? "-t tmpfs tmpfs" : "'" + image + "'";
        if (testing::runCommand(make + " >/dev/null 2>&1 && mount -o " + c.mountOptions + " " +
                                source + " '" + mnt + "' 2>/dev/null") != 0) {
            // GTEST_SKIP returns from the test, so the later cases are skipped too.
            GTEST_SKIP() << "cannot make or mount " << c.what << " here";
        }
        const std::string archive = mnt + "/a.zip";
        makeZip(archive, {{"readme.txt", "r"}, {"FILE_ID.DIZ", "old"}});
        const int fd = open(archive.c_str(), O_RDONLY);
        // Expected from the open file's file system and mount options: tmpfs, ordered ext4 and
        // data=journal need no flush; ext4 without a journal, with data=writeback or with
        // noauto_da_alloc do.
        EXPECT_EQ(ArchiveFile::needsFlushBeforeRename(fd), c.flush) << c.what;
        close(fd);
        ZipArchiver zip;
        EXPECT_EQ(replaceDescription(zip, archive, scratch.path), 0) << c.what;
        EXPECT_TRUE(testing::unzipTestsClean(archive)) << c.what;
        testing::runCommand("umount '" + mnt + "'");
    }
}

// The names libzip lists, raw (a Unicode path field's where it fits); none
// when it refuses the archive.
std::optional<std::vector<std::string>> libzipNames(const std::string& path) {
    // zip_open gives nullptr when it refuses; zip_discard closes without writing.
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, nullptr);
    if (za == nullptr) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        // ZIP_FL_ENC_RAW asks for the name's bytes without conversion.
        names.emplace_back(zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW));
    }
    zip_discard(za);
    return names;
}

// The names a reader that counts back from the end record lists (Info-ZIP,
// Python's zipfile, libarchive's seeking reader); none when it refuses it.
std::optional<std::vector<std::string>> countedBackNames(const std::string& bytes) {
    const auto members = testing::countBackZip(bytes);
    if (!members) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    for (const auto& m : *members) {
        names.push_back(m.name);
    }
    return names;
}

// The crafted archive with prefix in front, its offsets moved past it, as a
// self-extractor's writer leaves it.
std::string withPrefix(const testing::CraftedZip& z, const std::string& prefix) {
    // The prefix goes in front; each central record's local header offset (at 42) and then the end
    // record's directory offset are raised by its length.
    std::string b = prefix + z.bytes;
    const auto shift = static_cast<std::uint32_t>(prefix.size());
    std::size_t at = prefix.size() + z.directoryOffset;
    for (const std::string& record : z.records) {
        testing::putLe(b, at + 42, testing::le(b, at + 42, 4) + shift, 4);
        at += record.size();
    }
    // With no archive comment the end record is the last 22 bytes, and its directory offset field
    // starts at byte 16 of it, 6 before the end.
    testing::putLe(b, b.size() - 6, z.directoryOffset + shift, 4);
    return b;
}

// The end record read by libzip names one directory; readers that count back
// from the end record find another, or another end record altogether. A save
// would keep what libzip reads and drop what they read: refused, unchanged.
TEST(ZipArchiverReplace, ArchivesThatReadersCountingBackReadOtherwiseAreRefusedUnchanged) {
    TempDir dir;
    const auto first = testing::craftZip({{"a.txt", "alpha"}, {"FILE_ID.DIZ", "old"}});
    const auto second = testing::craftZip({{"b.txt", "bravo"}, {"c.txt", "charlie"}});
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"two archives, one after the other", first.bytes + second.bytes},
        {"a second directory, as long as the one named, just before the end record",
         second.bytes.substr(0, second.directoryOffset) + second.records[0] + second.records[1] +
             testing::endRecord(1, static_cast<std::uint32_t>(second.records[0].size()),
                                second.directoryOffset)},
        {"an archive stored in the archive comment",
         [&] {
             std::string b = first.bytes;
             b.resize(b.size() - 2);
             // The end record's comment length, its last two bytes, is set to the second archive's
             // size, and that archive follows as the comment.
             testing::appendLe(b, static_cast<std::uint32_t>(second.bytes.size()), 2);
             return b + second.bytes;
         }()},
        {"an archive after the end record, within the comment's reach",
         first.bytes + std::string(100, ' ') + second.bytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string archive = dir.file("a.zip");
        testing::writeBytes(archive, c.bytes);
        // The fixture shows the fault: the two kinds of reader list other
        // members.
        const auto libzip = libzipNames(archive);
        const auto countedBack = countedBackNames(c.bytes);
        ASSERT_TRUE(libzip.has_value());
        ASSERT_TRUE(countedBack.has_value());
        EXPECT_NE(*libzip, *countedBack);

        ZipArchiver zip;
        zip.ArchiveName = archive;
        zip.FileSpec = "file_id.diz\r";
        EXPECT_EQ(zip.Delete(), ArchiveResult::NotAnArchive);
        EXPECT_EQ(zip.AddFromMemory("file_id.diz", "new"), ArchiveResult::NotAnArchive);
        // One fixed message for every such refusal.
        EXPECT_EQ(zip.ErrorText,
                  "not a ZIP archive, damaged, or read differently by other programs");
        EXPECT_EQ(readBytes(archive), c.bytes);
        EXPECT_TRUE(strayFiles(dir.path(), {"a.zip"}).empty());
        ASSERT_EQ(unlink(archive.c_str()), 0);
    }

    // Where every reader finds the same directory, it saves: bytes in front
    // that the offsets account for (a self-extractor) stay, and both kinds
    // of reader read the new archive alike.
    const std::string stub = "#!/bin/sh\necho self-extracting\nexit 0\n";
    for (const std::string& prefix : {std::string(), stub}) {
        SCOPED_TRACE(prefix.empty() ? "no prefix" : "a self-extractor's program in front");
        const std::string archive = dir.file("sound.zip");
        // With an empty prefix this is the crafted archive itself; with the stub, the offsets are
        // moved as a self-extractor's writer moves them.
        const std::string bytes = withPrefix(first, prefix);
        testing::writeBytes(archive, bytes);
        ASSERT_EQ(libzipNames(archive), countedBackNames(bytes));
        ZipArchiver zip;
        zip.ArchiveName = archive;
        ASSERT_EQ(zip.AddFromMemory("file_id.diz", "new"), 0) << zip.ErrorText;
        const std::string after = readBytes(archive);
        EXPECT_EQ(after.substr(0, prefix.size()), prefix);
        const std::vector<std::string> names = {"a.txt", "file_id.diz"};
        EXPECT_EQ(libzipNames(archive), names);
        EXPECT_EQ(countedBackNames(after), names);
        const auto counted = testing::countBackZip(after);
        ASSERT_TRUE(counted.has_value());
        // The first member's local header, found by counting back, sits right after the prefix:
        // the offsets in the new archive account for it.
        EXPECT_EQ((*counted)[0].localOffset, prefix.size());
        EXPECT_TRUE(testing::unzipTestsClean(archive));
        ASSERT_EQ(unlink(archive.c_str()), 0);
    }
}

// Info-ZIP's Unicode path extra field for a member stored as stored: its
// version, the stored name's CRC and the name in UTF-8.
std::string unicodePathField(const std::string& stored, const std::string& unicode) {
    std::string f;
    // Header id 0x7075 and the data size: one version byte and a four-byte CRC make the 5.
    testing::appendLe(f, 0x7075, 2);
    testing::appendLe(f, static_cast<std::uint32_t>(5 + unicode.size()), 2);
    f.push_back(1);
    // The CRC-32 of the stored name, which ties the field to that name.
    testing::appendLe(
        f,
        static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(stored.data()),
                                         static_cast<uInt>(stored.size()))),
        4);
    return f + unicode;
}

// A member's records as stored: its whole local record (header, name, extra
// field, data) and its central record with the local header offset blanked.
std::pair<std::string, std::string> storedRecords(const std::string& bytes,
                                                  const std::string& name) {
    const auto e = testing::locateEntry(bytes, name);
    // The central record is 46 bytes plus its name, extra field and comment lengths (at 28, 30 and
    // 32); the offset at 42 is zeroed because the record may move.
    std::string central =
        bytes.substr(e.centralOffset, 46 + testing::le(bytes, e.centralOffset + 28, 2) +
                                          testing::le(bytes, e.centralOffset + 30, 2) +
                                          testing::le(bytes, e.centralOffset + 32, 2));
    testing::putLe(central, 42, 0, 4);
    // The local record runs from its header to the end of its compressed data.
    return {bytes.substr(e.localOffset, e.dataOffset + e.compressedSize - e.localOffset), central};
}

// Archives that unzip, 7-Zip and libzip read whole, with members whose
// records libzip reads in its own way, save; every other member is kept as
// it was stored.
TEST(ZipArchiverReplace, MembersLibzipShowsInItsOwnWaySaveKeptAsStored) {
    TempDir dir;
    const std::string cafe = "caf\x82.txt";  // code page 437
    struct Case {
        const char* what;
        std::function<bool(const std::string& path)> make;
        std::vector<std::string> kept;  // stored names
        std::string password;           // for 7-Zip's test, when encrypted
    } cases[] = {
        {"a short stored member encrypted with WinZip AES (no CRC)",
         [](const std::string& path) {
             makeZip(path, {{"secret.txt", "encrypted\n", Method::Store, Encryption::Aes256},
                            {"FILE_ID.DIZ", "old"}});
             return true;
         },
         {"secret.txt"},
         "secret"},
        {"an empty member and one of 30 bytes encrypted with WinZip AES",
         [](const std::string& path) {
             makeZip(path,
                     {{"empty.txt", "", Method::Store, Encryption::Aes256},
                      {"longer.txt", std::string(30, 'l'), Method::Store, Encryption::Aes256}});
             return true;
         },
         {"empty.txt", "longer.txt"},
         "secret"},
        {"7-Zip's AES-256 archive of an empty file and a short one",
         [&dir](const std::string& path) {
             const std::string files = dir.file("files");
             testing::makeDir(files);
             testing::writeBytes(files + "/empty.txt", "");
             testing::writeBytes(files + "/short.txt", "short\n");
             // Made by the 7z tool when present; its absence counts as a failure of the case, not
             // a skip.
             return testing::haveTool("7z") &&
                    testing::runCommand("cd '" + files +
                                        "' && 7z a -bd -y -mx0 -mem=AES256 "
                                        "-psecret '" +
                                        path + "' empty.txt short.txt >/dev/null") == 0;
         },
         {"empty.txt", "short.txt"},
         "secret"},
        {"a member named in a Unicode path field",
         [&cafe](const std::string& path) {
             // The first member carries a Unicode path field; the description has none.
             testing::writeBytes(
                 path, testing::craftZip({{cafe, "coffee"}, {"FILE_ID.DIZ", "old"}}, -1, {},
                                         {unicodePathField(cafe, "café.txt")})
                           .bytes);
             return true;
         },
         {cafe},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string archive = dir.file("a.zip");
        unlink(archive.c_str());
        if (!c.make(archive)) {
            ADD_FAILURE() << "7z is needed (p7zip-full)";
            continue;
        }
        const std::string before = readBytes(archive);
        std::vector<std::pair<std::string, std::string>> records;
        for (const std::string& name : c.kept) {
            records.push_back(storedRecords(before, name));
        }
        // What libzip should list after the save: its names before, without FILE_ID.DIZ, and
        // file_id.diz appended.
        std::vector<std::string> libzipBefore = *libzipNames(archive);
        std::erase_if(libzipBefore, [](const std::string& n) { return n == "FILE_ID.DIZ"; });
        libzipBefore.push_back("file_id.diz");

        ZipArchiver zip;
        zip.ArchiveName = archive;
        zip.FileSpec = "file_id.diz\r";
        zip.Delete();
        EXPECT_EQ(zip.AddFromMemory("file_id.diz", "new\r\n"), 0) << zip.ErrorText;
        // When the save leaves the bytes as they were, the record checks are skipped.
        if (readBytes(archive) == before) {
            continue;
        }

        const std::string after = readBytes(archive);
        for (std::size_t i = 0; i < c.kept.size(); ++i) {
            // Each kept member's local and central records, offset aside, are the bytes it had.
            EXPECT_TRUE(storedRecords(after, c.kept[i]) == records[i]) << c.kept[i];
        }
        std::vector<std::string> stored = c.kept;
        stored.push_back("file_id.diz");
        // libzip must list what it listed before, in its own way, and the counting-back reader the
        // stored names.
        EXPECT_EQ(libzipNames(archive), libzipBefore);
        EXPECT_EQ(countedBackNames(after), stored);
        std::string bytes;
        EXPECT_EQ(extractToMemory(archive, bytes), 0);
        EXPECT_EQ(bytes, "new\r\n");
        if (c.password.empty()) {
            // Unencrypted archives are tested with unzip; encrypted ones with 7z and the password,
            // where 7z is present.
            EXPECT_TRUE(testing::unzipTestsClean(archive));
        } else if (testing::haveTool("7z")) {
            EXPECT_EQ(
                testing::runCommand("7z t -p" + c.password + " '" + archive + "' >/dev/null 2>&1"),
                0);
        }
    }
}

// Readers that show a Unicode path field's name and readers that show the
// stored one would not agree on which member is the description: refused.
TEST(ZipArchiverReplace, AUnicodePathThatNamesTheDescriptionOtherwiseIsRefused) {
    TempDir dir;
    struct Case {
        const char* what;
        std::string stored;
        std::string unicode;
    } cases[] = {
        {"stored as the description, shown as another file", "FILE_ID.DIZ", "readme.txt"},
        {"stored as another file, shown as the description", "readme.txt", "file_id.diz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string archive = dir.file("a.zip");
        // Only the second member carries the field, pairing its stored name with another; the
        // first gets an empty extra field.
        const std::string bytes = testing::craftZip({{"a.txt", "alpha"}, {c.stored, "text"}}, -1,
                                                    {}, {"", unicodePathField(c.stored, c.unicode)})
                                      .bytes;
        testing::writeBytes(archive, bytes);
        ZipArchiver zip;
        zip.ArchiveName = archive;
        zip.FileSpec = "file_id.diz\r";
        EXPECT_EQ(zip.Delete(), ArchiveResult::NotAnArchive);
        EXPECT_EQ(zip.AddFromMemory("file_id.diz", "new"), ArchiveResult::NotAnArchive);
        EXPECT_EQ(readBytes(archive), bytes);
        EXPECT_TRUE(strayFiles(dir.path(), {"a.zip"}).empty());
    }
}

// A file system on which another program acts on the archive while an
// update runs: once the update has copied a first step of the archive's
// bytes into its new file, or once the new file is whole and gets its date.
class BusyNeighbour : public FaultyFileSystem {
  public:
    // SecondCopyStep acts before the second copy call; DateSet before the new file's times are
    // set.
    enum class Moment { SecondCopyStep, DateSet };
    Moment moment = Moment::SecondCopyStep;
    std::function<void()> meanwhile;

    // Counts copy calls; on the second the other program acts, then the copy itself runs.
    int copy(int from, std::uint64_t offset, int to, std::size_t length,
             std::size_t& copied) override {
        if (moment == Moment::SecondCopyStep && ++copies_ == 2) {
            act();
        }
        return FaultyFileSystem::copy(from, offset, to, length, copied);
    }
    int setTimesOf(int fd, const timespec times[2]) override {
        if (moment == Moment::DateSet) {
            act();
        }
        return FaultyFileSystem::setTimesOf(fd, times);
    }

  private:
    // meanwhile is moved out and cleared before it runs, so it runs at most once.
    void act() {
        if (meanwhile) {
            const std::function<void()> now = std::move(meanwhile);
            meanwhile = nullptr;
            now();
        }
    }
    int copies_ = 0;
};

// A file's times move in steps of the kernel's clock tick: waits until a
// change made from now on gives path a change time of its own.
void waitPastChangeTime(const std::string& path) {
    struct stat archive {};
    ASSERT_EQ(stat(path.c_str(), &archive), 0);
    const std::string probe = path + ".tick";
    // Rewrites a probe file up to 2000 times, 500 µs apart (about a second), until its change time
    // is later than the archive's; a change to the archive after that gives it a later change time
    // too.
    for (int i = 0; i < 2000; ++i) {
        testing::writeBytes(probe, "tick");
        struct stat st {};
        ASSERT_EQ(stat(probe.c_str(), &st), 0);
        if (std::tie(st.st_ctim.tv_sec, st.st_ctim.tv_nsec) >
            std::tie(archive.st_ctim.tv_sec, archive.st_ctim.tv_nsec)) {
            break;
        }
        usleep(500);
    }
    unlink(probe.c_str());
}

void writeAt(const std::string& path, std::uint64_t offset, const std::string& bytes) {
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // pwrite writes at the offset without truncating the file.
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(bytes.size()));
    close(fd);
}

// A download, sync or torrent tool that writes into the archive while a save
// copies it: the save must not rename its copy of the old bytes over what the
// other program wrote.
TEST(ZipArchiverReplace, AnArchiveAnotherProgramChangesMeanwhileIsLeftAsThatProgramLeftIt) {
    using Moment = BusyNeighbour::Moment;
    const std::string outside = "OUTSIDE!";
    struct Case {
        const char* what;
        Moment moment;
        // The other program's change, given the offset of the first member's
        // data (copied in the update's first step).
        std::function<void(const std::string& archive, std::uint64_t dataAt)> change;
        bool inPlace;  // the member's data holds the outside bytes afterwards
    } cases[] = {
        {"written in place", Moment::SecondCopyStep,
         [&](const std::string& archive, std::uint64_t dataAt) {
             writeAt(archive, dataAt, outside);
         },
         true},
        {"written in place, its modification time put back", Moment::DateSet,
         [&](const std::string& archive, std::uint64_t dataAt) {
             // The modification time is saved and put back after the write, so only the change
             // time shows it.
             struct stat st {};
             ASSERT_EQ(stat(archive.c_str(), &st), 0);
             writeAt(archive, dataAt, outside);
             const timespec times[2] = {st.st_atim, st.st_mtim};
             ASSERT_EQ(utimensat(AT_FDCWD, archive.c_str(), times, 0), 0);
         },
         true},
        {"grown at its end", Moment::SecondCopyStep,
         [&](const std::string& archive, std::uint64_t) {
             struct stat st {};
             ASSERT_EQ(stat(archive.c_str(), &st), 0);
             // Appends at the current end, leaving the copied bytes as they were.
             writeAt(archive, static_cast<std::uint64_t>(st.st_size), outside);
         },
         false},
        {"replaced by another file", Moment::DateSet,
         [&](const std::string& archive, std::uint64_t) {
             // Writes a new file and renames it over the archive, as a download tool finishing a
             // file does.
             testing::writeBytes(archive + ".part", outside);
             ASSERT_EQ(rename((archive + ".part").c_str(), archive.c_str()), 0);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const BigArchive big;
        const std::string& archive = big.path;
        // The offset of part0.bin's data, the first member's bytes copied.
        const std::uint64_t dataAt = testing::locateEntry(big.before, "part0.bin").dataOffset;
        // Gives the neighbour's change a change time of its own.
        waitPastChangeTime(archive);
        BusyNeighbour disk;
        disk.moment = c.moment;
        std::string left;
        disk.meanwhile = [&] {
            c.change(archive, dataAt);
            left = readBytes(archive);
        };
        ZipArchiver zip(disk);
        zip.KeepDate = true;
        // Refused with a fixed message; the archive holds exactly what the other program left.
        EXPECT_EQ(replaceDescription(zip, archive, big.scratch.path), ArchiveResult::CannotWrite);
        EXPECT_EQ(zip.ErrorText, "changed by another program while saving; nothing was written");
        ASSERT_FALSE(left.empty()) << "the other program never ran";
        EXPECT_NE(left, big.before);
        EXPECT_EQ(readBytes(archive), left);
        EXPECT_TRUE(strayFiles(big.dir.path(), {"a.zip"}).empty());
        if (c.inPlace) {
            // Saved again, left alone, the archive keeps the other program's
            // bytes.
            ZipArchiver again;
            EXPECT_EQ(replaceDescription(again, archive, big.scratch.path), 0) << again.ErrorText;
            EXPECT_EQ(testing::rawMemberData(archive, "part0.bin").substr(0, outside.size()),
                      outside);
        }
    }
}

// The counting-back reader the tests and fuzz targets hold DirTally against
// reads as Python's zipfile does, member by member, where python3 is there.
TEST(ZipCountingBackReader, ReadsAsPythonsZipfile) {
    if (!testing::haveTool("python3")) {
        GTEST_SKIP() << "needs python3";
    }
    TempDir dir;
    const auto first = testing::craftZip({{"a.txt", "alpha"}, {"FILE_ID.DIZ", "old"}});
    const auto second = testing::craftZip({{"b.txt", "bravo"}, {"c.txt", "charlie"}});
    const std::string stub = "#!/bin/sh\nexit 0\n";
    std::vector<std::pair<std::string, std::string>> archives = {
        {"plain", first.bytes},
        {"concatenated", first.bytes + second.bytes},
        {"a program in front, offsets not moved", stub + first.bytes},
        {"a program in front, offsets moved", withPrefix(first, stub)},
        {"a second directory before the end record",
         second.bytes.substr(0, second.directoryOffset) + second.records[0] + second.records[1] +
             testing::endRecord(1, static_cast<std::uint32_t>(second.records[0].size()),
                                second.directoryOffset)},
        {"an end record cut short", first.bytes + std::string("PK\x05\x06", 4)},
        {"no end record", std::string(100, 'x')},
    };
    const std::string files = dir.file("files");
    testing::makeDir(files);
    testing::writeBytes(files + "/readme.txt", std::string(3000, 'r'));
    // zip -fz gives the readme Zip64 fields.
    ASSERT_EQ(testing::runCommand("cd '" + files + "' && zip -q -fz ../zip64.zip readme.txt"), 0);
    archives.emplace_back("zip64", readBytes(dir.file("zip64.zip")));

    const std::string script = dir.file("list.py");
    // The script prints, per member, the raw name's hex, the local header offset, both sizes and
    // the CRC, "refused" on BadZipFile, and "--" after each archive; names are encoded back to raw
    // bytes, as UTF-8 when flag bit 0x800 is set and cp437 otherwise.
    testing::writeBytes(script, R"(import sys, zipfile
for path in sys.argv[1:]:
    try:
        with zipfile.ZipFile(path) as z:
            for i in z.infolist():
                raw = i.orig_filename.encode('utf-8' if i.flag_bits & 0x800 else 'cp437')
                print(raw.hex(), i.header_offset, i.compress_size, i.file_size, i.CRC)
    except zipfile.BadZipFile:
        print('refused')
    print('--')
)");
    std::string command = "python3 '" + script + "'";
    std::string expected;
    for (std::size_t i = 0; i < archives.size(); ++i) {
        const std::string path = dir.file(std::to_string(i) + ".zip");
        testing::writeBytes(path, archives[i].second);
        command += " '" + path + "'";
        const auto members = testing::countBackZip(archives[i].second);
        std::string listed;
        // The same lines built from countBackZip; a refused archive gives "refused".
        for (const auto& m : members.value_or(std::vector<testing::CountedBackMember>{})) {
            std::string hex;
            for (const char ch : m.name) {
                // Two lower-case hex digits per byte, high nibble first, as bytes.hex() writes
                // them.
                static const char* digits = "0123456789abcdef";
                hex += digits[static_cast<unsigned char>(ch) >> 4];
                hex += digits[static_cast<unsigned char>(ch) & 15];
            }
            listed += hex + " " + std::to_string(m.localOffset) + " " +
                      std::to_string(m.compressedSize) + " " + std::to_string(m.size) + " " +
                      std::to_string(m.crc) + "\n";
        }
        expected += (members ? listed : "refused\n") + "--\n";
    }
    ASSERT_EQ(testing::runCommand(command + " > '" + dir.file("out.txt") + "'"), 0);
    EXPECT_EQ(readBytes(dir.file("out.txt")), expected);
}

TEST(ZipArchiverReplace, FullOrReadOnlyFileSystemLeavesTheArchiveIntact) {
    Scratch scratch(kNewDiz);
    // A 1 MiB tmpfs mounted for this test.
    testing::TmpfsMount fs("size=1m");
    const std::string& mnt = fs.path();
    if (!fs.mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    }
    const std::string archive = mnt + "/a.zip";
    makeBigArchive(archive);  // about 800 KB of a 1 MB file system: no room for a copy
    const std::string before = readBytes(archive);
    const std::string raw = testing::rawMemberData(archive, "part3.bin");

    ZipArchiver zip;
    // No room for the copy: CannotWrite, with the archive and part3.bin's raw data unchanged.
    EXPECT_EQ(replaceDescription(zip, archive, scratch.path), ArchiveResult::CannotWrite);
    EXPECT_EQ(readBytes(archive), before);
    EXPECT_TRUE(testing::unzipTestsClean(archive));
    EXPECT_TRUE(testing::rawMemberData(archive, "part3.bin") == raw);
    EXPECT_TRUE(strayFiles(mnt, {"a.zip"}).empty());

    // Remounted read-only, the same save is refused with the same code.
    ASSERT_TRUE(fs.remountReadOnly());
    EXPECT_EQ(replaceDescription(zip, archive, scratch.path), ArchiveResult::CannotWrite);
    EXPECT_EQ(readBytes(archive), before);
    EXPECT_TRUE(testing::unzipTestsClean(archive));
}

}  // namespace
}  // namespace dirtally
