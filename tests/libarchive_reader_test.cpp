// Descriptions of 7z, LHA, CAB, tar and ISO 9660 archives read through
// libarchive, with archives made by the real tools in the test.

#include "archive/libarchive_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/libarchive_api.h"
#include "archive_fixture.h"
#include "sevenzip_builder.h"

namespace dirtally {
namespace {

using testing::haveTool;
using testing::makeToolArchive;
using testing::pseudoRandomBytes;
using testing::readBytes;
using testing::TempDir;
using testing::toolFor;
using testing::writeBytes;

const std::vector<std::string> kArchiveNames = {"a.7z",      "a.lzh", "a.cab",     "a.tar",
                                                "a.tar.gz",  "a.tgz", "a.tar.bz2", "a.tar.xz",
                                                "a.tar.zst", "a.iso"};

// Skips the test, saying why, when the tool for this archive is missing.
#define SKIP_WITHOUT_TOOL(archive)                                                         \
    if (!haveTool(toolFor(archive))) {                                                     \
        GTEST_SKIP() << toolFor(archive) << " is not installed (scripts/install-deps.sh)"; \
    }

ArchiveReading readOf(const std::string& path, std::uint64_t budget = kUnpackBudget) {
    return readArchiveDescription(path, archiveFormatByName(path), budget);
}

TEST(ArchiveFormatByName, TellsTheFormatsByTheirEndings) {
    const struct {
        const char* name;
        ArchiveFormat format;
    } cases[] = {
        {"GAME.7Z", ArchiveFormat::SevenZip}, {"x.rar", ArchiveFormat::Rar},
        {"X.LZH", ArchiveFormat::Lha},        {"x.lha", ArchiveFormat::Lha},
        {"setup.CAB", ArchiveFormat::Cab},    {"cd.iso", ArchiveFormat::Iso},
        {"a.tar", ArchiveFormat::Tar},        {"a.TAR.GZ", ArchiveFormat::Tar},
        {"a.tgz", ArchiveFormat::Tar},        {"a.tar.bz2", ArchiveFormat::Tar},
        {"a.tar.xz", ArchiveFormat::Tar},     {"a.tar.zst", ArchiveFormat::Tar},
        {"a.zip", ArchiveFormat::None},       {"old.arj", ArchiveFormat::None},
        {"a.gz", ArchiveFormat::None},        {".7z", ArchiveFormat::None},
        {"notes7z", ArchiveFormat::None},     {"a.7z.txt", ArchiveFormat::None},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(archiveFormatByName(c.name), c.format) << c.name;
    }
}

TEST(LibarchiveReader, LoadsTheLibraryOfTheVersionItWasBuiltWith) {
    std::string why;
    const LibArchive* la = loadLibArchive(&why);
    ASSERT_NE(la, nullptr) << why;
    // Opened by the name of the headers' version: a run never mixes one
    // version's structures with another's functions.
    EXPECT_EQ(la->archive_version_number(), ARCHIVE_VERSION_NUMBER);
}

TEST(LibarchiveReader, ReadsTheRootDescriptionOfEveryFormat) {
    const std::string diz = "COOL PROGRAM V1.0\r\n\xb0\xb1\xb2 by nobody\r\n";
    for (const std::string& name : kArchiveNames) {
        SCOPED_TRACE(name);
        if (!haveTool(toolFor(name))) {
            GTEST_SKIP() << toolFor(name) << " is not installed (scripts/install-deps.sh)";
        }
        TempDir dir;
        const std::string in = dir.file("in");
        writeBytes(in + "/a.bin", pseudoRandomBytes(70000));
        writeBytes(in + "/sub/FILE_ID.DIZ", "a folder's description is not the archive's\r\n");
        writeBytes(in + "/File_Id.Diz", diz);
        ASSERT_TRUE(
            makeToolArchive(dir.file(name), in, {"a.bin", "sub/FILE_ID.DIZ", "File_Id.Diz"}));
        const ArchiveReading r = readOf(dir.file(name));
        EXPECT_EQ(r.result, ArchiveResult::Success) << r.errorText;
        EXPECT_EQ(r.bytes, diz);
    }
}

TEST(LibarchiveReader, TakesDescSdiOnlyWhenThereIsNoFileIdDiz) {
    const struct {
        std::vector<std::string> members;
        std::int16_t result;
        std::string bytes;
    } cases[] = {
        {{"DESC.SDI"}, ArchiveResult::Success, "sdi text"},
        {{"DESC.SDI", "FILE_ID.DIZ"}, ArchiveResult::Success, "diz text"},
        {{"a.bin"}, ArchiveResult::NothingToDo, ""},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string in = dir.file("in");
        writeBytes(in + "/DESC.SDI", "sdi text");
        writeBytes(in + "/FILE_ID.DIZ", "diz text");
        writeBytes(in + "/a.bin", "data");
        for (const std::string name : {"a.tar.gz", "a.7z"}) {
            SKIP_WITHOUT_TOOL(name);
            ASSERT_TRUE(makeToolArchive(dir.file(name), in, c.members));
            const ArchiveReading r = readOf(dir.file(name));
            EXPECT_EQ(r.result, c.result) << name << " " << c.members.size() << r.errorText;
            EXPECT_EQ(r.bytes, c.bytes) << name;
        }
    }
}

TEST(LibarchiveReader, AMemberOutsideTheRootIsNoDescription) {
    SKIP_WITHOUT_TOOL("a.tar");
    TempDir dir;
    writeBytes(dir.file("in/FILE_ID.DIZ"), "escaped");
    // Stored as "../FILE_ID.DIZ" and "/FILE_ID.DIZ".
    ASSERT_EQ(testing::runCommand("cd " + dir.file("in") +
                                  " && tar -c -P --transform='s,^,../,' -f ../up.tar FILE_ID.DIZ"
                                  " && tar -c -P --transform='s,^,/,' -f ../abs.tar FILE_ID.DIZ"),
              0);
    for (const char* name : {"up.tar", "abs.tar"}) {
        const ArchiveReading r = readOf(dir.file(name));
        EXPECT_EQ(r.result, ArchiveResult::NothingToDo) << name << " " << r.errorText;
        EXPECT_EQ(r.bytes, "");
    }
    EXPECT_FALSE(testing::pathExists(dir.file("FILE_ID.DIZ")));
}

TEST(LibarchiveReader, DamagedOrForeignArchivesSayWhy) {
    for (const std::string& name : kArchiveNames) {
        SCOPED_TRACE(name);
        if (!haveTool(toolFor(name))) {
            continue;
        }
        TempDir dir;
        const std::string in = dir.file("in");
        writeBytes(in + "/a.bin", pseudoRandomBytes(200000, 7));
        writeBytes(in + "/FILE_ID.DIZ", "text");
        ASSERT_TRUE(makeToolArchive(dir.file(name), in, {"a.bin", "FILE_ID.DIZ"}));
        const std::string whole = readBytes(dir.file(name));

        // Garbage with the right ending, and an archive of another kind.
        writeBytes(dir.file("garbage/" + name), pseudoRandomBytes(5000, 3));
        EXPECT_EQ(readOf(dir.file("garbage/" + name)).result, ArchiveResult::NotAnArchive);
        const std::string other = name == "a.7z" ? "o.lzh" : "o.7z";
        if (haveTool(toolFor(other))) {
            ASSERT_TRUE(makeToolArchive(dir.file(other), in, {"FILE_ID.DIZ"}));
            writeBytes(dir.file("other/" + name), readBytes(dir.file(other)));
            EXPECT_EQ(readOf(dir.file("other/" + name)).result, ArchiveResult::NotAnArchive);
        }

        // Cut before the description: in the data before it, or (ISO 9660,
        // whose directory comes first) right after the volume descriptor.
        writeBytes(dir.file("cut/" + name), whole.substr(0, 36000));
        const ArchiveReading cut = readOf(dir.file("cut/" + name));
        EXPECT_TRUE(cut.result == ArchiveResult::NotAnArchive ||
                    cut.result == ArchiveResult::DamagedData)
            << cut.result << " " << cut.errorText;
        EXPECT_FALSE(cut.errorText.empty());
    }
}

TEST(LibarchiveReader, EncryptedMembersAndDirectoriesAre121) {
    SKIP_WITHOUT_TOOL("a.7z");
    TempDir dir;
    const std::string in = dir.file("in");
    writeBytes(in + "/FILE_ID.DIZ", "secret text");
    ASSERT_TRUE(makeToolArchive(dir.file("data.7z"), in, {"FILE_ID.DIZ"}, "-psecret"));
    ASSERT_TRUE(makeToolArchive(dir.file("headers.7z"), in, {"FILE_ID.DIZ"}, "-psecret -mhe=on"));
    for (const char* name : {"data.7z", "headers.7z"}) {
        const ArchiveReading r = readOf(dir.file(name));
        EXPECT_EQ(r.result, ArchiveResult::Encrypted) << name << " " << r.errorText;
        EXPECT_EQ(r.bytes, "");
    }
}

TEST(LibarchiveReader, ADescriptionOverOneMebibyteIs123) {
    for (const std::string name : {"a.tar.gz", "a.7z", "a.lzh"}) {
        SKIP_WITHOUT_TOOL(name);
        TempDir dir;
        writeBytes(dir.file("in/FILE_ID.DIZ"), std::string(kDescriptionLimit + 1, 'x'));
        writeBytes(dir.file("in/DESC.SDI"), std::string(kDescriptionLimit, 'x'));
        ASSERT_TRUE(makeToolArchive(dir.file(name), dir.file("in"), {"FILE_ID.DIZ"}));
        EXPECT_EQ(readOf(dir.file(name)).result, ArchiveResult::TooLarge) << name;
        ASSERT_TRUE(makeToolArchive(dir.file("b" + name), dir.file("in"), {"DESC.SDI"}));
        EXPECT_EQ(readOf(dir.file("b" + name)).bytes.size(), kDescriptionLimit) << name;
    }
}

// What comes before the description in a solid block or a compressed tar is
// unpacked, up to the budget; plain tar and LHA pass over it without
// unpacking, whatever its size.
TEST(LibarchiveReader, UnpackingStopsAtTheBudget) {
    const struct {
        const char* name;
        bool unpacksToReach;
    } cases[] = {
        {"a.tar.gz", true}, {"a.7z", true}, {"a.cab", true}, {"a.tar", false}, {"a.lzh", false}};
    constexpr std::uint64_t kBudget = 1024 * 1024;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!haveTool(toolFor(c.name))) {
            continue;
        }
        TempDir dir;
        // 7z puts its members in name order: A.BIN comes first.
        writeBytes(dir.file("in/A.BIN"), pseudoRandomBytes(3 * kBudget));
        writeBytes(dir.file("in/FILE_ID.DIZ"), "reached");
        ASSERT_TRUE(makeToolArchive(dir.file(c.name), dir.file("in"), {"A.BIN", "FILE_ID.DIZ"}));
        const ArchiveReading small = readOf(dir.file(c.name), kBudget);
        EXPECT_EQ(small.result,
                  c.unpacksToReach ? ArchiveResult::UnpackBudget : ArchiveResult::Success)
            << small.errorText;
        const ArchiveReading enough = readOf(dir.file(c.name), 4 * kBudget);
        EXPECT_EQ(enough.result, ArchiveResult::Success) << enough.errorText;
        EXPECT_EQ(enough.bytes, "reached");
    }
}

// A gigabyte of zeros before the description in a solid 7z and in a
// compressed tar: the default budget gives up having unpacked no more than
// the budget, not the whole gigabyte.
TEST(LibarchiveReader, AGigabyteBeforeTheDescriptionIsNotUnpacked) {
    for (const std::string name : {"a.tar.zst", "a.7z"}) {
        SCOPED_TRACE(name);
        if (!haveTool(toolFor(name))) {
            continue;
        }
        TempDir dir;
        writeBytes(dir.file("in/FILE_ID.DIZ"), "never reached");
        writeBytes(dir.file("in/A.BIN"), "");
        std::filesystem::resize_file(dir.file("in/A.BIN"), 1ULL << 30);  // sparse
        ASSERT_TRUE(makeToolArchive(dir.file(name), dir.file("in"), {"A.BIN", "FILE_ID.DIZ"}));
        const ArchiveReading r = readOf(dir.file(name));
        EXPECT_EQ(r.result, ArchiveResult::UnpackBudget) << r.errorText;
        // One block past the budget at most: libarchive hands out at most a
        // few hundred KiB at a time.
        EXPECT_LE(r.unpacked, kUnpackBudget + 1024 * 1024);
    }
}

TEST(LibarchiveReader, MethodsLibarchiveCannotUnpackAre122) {
    SKIP_WITHOUT_TOOL("a.7z");
    TempDir dir;
    writeBytes(dir.file("in/FILE_ID.DIZ"), "packed oddly");
    for (const char* method : {"-m0=Deflate64", "-mf=ARM64"}) {
        SCOPED_TRACE(method);
        ASSERT_TRUE(makeToolArchive(dir.file("a.7z"), dir.file("in"), {"FILE_ID.DIZ"}, method));
        const ArchiveReading r = readOf(dir.file("a.7z"));
        EXPECT_EQ(r.result, ArchiveResult::UnsupportedMethod) << r.errorText;
        std::filesystem::remove(dir.file("a.7z"));
    }
}

// In a 7z whose members each have their own block, a member packed with a
// method libarchive 3.6 lacks (Zstandard) or filtered by one it does not
// undo (ARM64, RISC-V) is passed over, not unpacked: the description in a
// block of its own is read. Its own method still decides its code.
TEST(LibarchiveReader, AMemberInAnotherBlockDoesNotHideTheDescription) {
    using testing::SevenZipMember;
    const struct {
        const char* what;
        std::string method;
    } methods[] = {{"Zstandard", testing::kSevenZipZstd},
                   {"ARM64", testing::kSevenZipArm64},
                   {"RISC-V", testing::kSevenZipRiscV}};
    const std::string diz = "In a block of its own\r\n";
    for (const auto& m : methods) {
        SCOPED_TRACE(m.what);
        TempDir dir;
        SevenZipMember folder{"docs", "", testing::kSevenZipCopy, true};
        writeBytes(dir.file("a.7z"),
                   testing::sevenZipArchive({folder,
                                             {"A.BIN", pseudoRandomBytes(5000), m.method},
                                             {"B.BIN", pseudoRandomBytes(300), m.method},
                                             {"FILE_ID.DIZ", diz}}));
        const ArchiveReading r = readOf(dir.file("a.7z"));
        EXPECT_EQ(r.result, ArchiveResult::Success) << r.errorText;
        EXPECT_EQ(r.bytes, diz);

        writeBytes(dir.file("b.7z"),
                   testing::sevenZipArchive({{"A.BIN", "copied"}, {"FILE_ID.DIZ", diz, m.method}}));
        const ArchiveReading own = readOf(dir.file("b.7z"));
        EXPECT_EQ(own.result, ArchiveResult::UnsupportedMethod) << own.errorText;
        EXPECT_EQ(own.faultyMember, "FILE_ID.DIZ");
        EXPECT_TRUE(own.faultInDescription);
    }
}

// libarchive 3.6 loses its place in a solid 7z block after skipping a
// member that ends on a boundary of the packed stream (incompressible data
// of whole mebibytes, stored in LZMA2 chunks): the description after it is
// still read.
TEST(LibarchiveReader, ASolidBlockIsReadWhereASkipLosesItsPlace) {
    SKIP_WITHOUT_TOOL("a.7z");
    for (const std::size_t size :
         {std::size_t{1} << 20, std::size_t{2} << 20, (std::size_t{2} << 20) + 1}) {
        SCOPED_TRACE(size);
        TempDir dir;
        writeBytes(dir.file("in/A.BIN"), pseudoRandomBytes(size));
        writeBytes(dir.file("in/FILE_ID.DIZ"), "reached");
        ASSERT_TRUE(makeToolArchive(dir.file("a.7z"), dir.file("in"), {"A.BIN", "FILE_ID.DIZ"}));
        const ArchiveReading r = readOf(dir.file("a.7z"));
        EXPECT_EQ(r.result, ArchiveResult::Success) << r.errorText;
        EXPECT_EQ(r.bytes, "reached");
        EXPECT_LE(r.unpacked, size + 1024 * 1024);
    }
}

// A member that would take the reading past the budget is named, as are
// the headers when they do.
TEST(LibarchiveReader, TheBudgetNamesWhatWouldPassIt) {
    SKIP_WITHOUT_TOOL("a.7z");
    TempDir dir;
    writeBytes(dir.file("in/A.BIN"), pseudoRandomBytes(3 * 1024 * 1024));
    writeBytes(dir.file("in/FILE_ID.DIZ"), "never reached");
    ASSERT_TRUE(makeToolArchive(dir.file("a.7z"), dir.file("in"), {"A.BIN", "FILE_ID.DIZ"}));
    const ArchiveReading r = readOf(dir.file("a.7z"), 1024 * 1024);
    EXPECT_EQ(r.result, ArchiveResult::UnpackBudget) << r.errorText;
    EXPECT_EQ(r.faultyMember, "A.BIN");
    EXPECT_FALSE(r.faultInDescription);
    EXPECT_NE(r.errorText.find("A.BIN"), std::string::npos) << r.errorText;
}

// A compressed tar is unpacked by libarchive as it goes, its headers with
// the rest: megabyte-long GNU names before the description count against
// the budget as data does. A few hundred KB of zstd holding hundreds of them
// ends with 124 once the budget is spent, not after unpacking them all.
TEST(LibarchiveReader, LongNamesInACompressedTarCountAgainstTheBudget) {
    SKIP_WITHOUT_TOOL("a.tar.zst");
    if (!haveTool("zstd") || !haveTool("python3")) {
        GTEST_SKIP() << "zstd or python3 is not installed (scripts/install-deps.sh)";
    }
    TempDir dir;
    // Members named by 1 MiB GNU long names (as many as the argument says),
    // then FILE_ID.DIZ.
    const std::string script = R"(
import sys
def header(name, size, kind):
    h = bytearray(512)
    h[0:len(name)] = name
    h[100:108] = b'0000644\0'
    h[108:116] = b'0000000\0'
    h[116:124] = b'0000000\0'
    h[124:136] = b'%011o\0' % size
    h[136:148] = b'00000000000\0'
    h[156:157] = kind
    h[257:265] = b'ustar  \0'
    h[148:156] = b' ' * 8
    h[148:156] = b'%06o\0 ' % sum(h)
    return bytes(h)
size = 1024 * 1024 - 1
name = b'n' * (size - 1) + b'\0'
record = (header(b'././@LongLink', size, b'L') + name + b'\0' * (-size % 512)
          + header(b'x', 0, b'0'))
out = sys.stdout.buffer
for i in range(int(sys.argv[1])):
    out.write(record)
diz = b'after the names\r\n'
out.write(header(b'FILE_ID.DIZ', len(diz), b'0') + diz + b'\0' * (512 - len(diz)) + b'\0' * 1024)
)";
    writeBytes(dir.file("make.py"), script);
    for (const char* count : {"3", "300"}) {
        ASSERT_EQ(
            testing::runCommand("python3 " + dir.file("make.py") + " " + count +
                                " | zstd -q -1 -o " + dir.file(std::string(count) + ".tar.zst")),
            0);
    }
    ASSERT_LT(std::filesystem::file_size(dir.file("300.tar.zst")), 1024u * 1024);

    // Three of them stay well within the budget.
    const ArchiveReading few = readOf(dir.file("3.tar.zst"));
    EXPECT_EQ(few.result, ArchiveResult::Success) << few.errorText;
    EXPECT_EQ(few.bytes, "after the names\r\n");

    const auto start = std::chrono::steady_clock::now();
    const ArchiveReading r = readOf(dir.file("300.tar.zst"));
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.result, ArchiveResult::UnpackBudget) << r.errorText;
    EXPECT_EQ(r.faultyMember, "");
    EXPECT_NE(r.errorText.find("headers and names"), std::string::npos) << r.errorText;
    EXPECT_GT(r.unpacked, kUnpackBudget);
    // libarchive takes up to 32 special headers (32 MiB of names) in one step.
    EXPECT_LE(r.unpacked, kUnpackBudget + 34 * 1024 * 1024);
    // All 300 would take several times as long; a loaded machine is allowed
    // for.
    EXPECT_LT(seconds, 20.0);
}

}  // namespace
}  // namespace dirtally
