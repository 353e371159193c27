// The archive component's direct read of a small description, against its
// reading with libzip alone: every archive gives the same result both ways,
// and the common ones are answered by the direct read in one read.

#include "archive/zip_direct_read.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/zip_archiver.h"
#include "faulty_file_system.h"
#include "zip_fixture.h"

namespace dirtally {
namespace {

using testing::appendLe;
using testing::Encryption;
using testing::FaultyFileSystem;
using testing::makeZip;
using testing::Method;
using testing::readBytes;
using testing::TempDir;
using testing::writeBytes;

// A description with CRLF line endings. It is the expected output of every case that finds the
// member.
const std::string kDiz = "  COOL PROGRAM V1.0\r\n  The best tool of its kind.\r\n";

// A member of an archive written record by record, for layouts no test
// writer makes on request.
struct Raw {
    // craft writes the name byte for byte into both headers, so names may hold NULs or bytes that
    // are not UTF-8.
    std::string name{};
    std::string data{};  // uncompressed
    // 8 makes craft deflate the data with rawDeflate. Any other number writes the data unchanged
    // under that method number.
    std::uint16_t method = 8;
    std::uint16_t flags = 0;
    // craft sets flag bit 0x0008 and writes a signed descriptor after the data, with the CRC and
    // both sizes in 32-bit fields. The central record still carries the real figures.
    bool descriptor = false;  // CRC and sizes after the data, zero in the local header
    // Both 32-bit size fields become 0xFFFFFFFF, and the version needed becomes 45. A 16-byte
    // Zip64 extra field in both headers holds the uncompressed size and then the compressed size,
    // 8 bytes each. The local header offset stays 32-bit.
    bool zip64 = false;       // sizes only in Zip64 extra fields
    // Written after any Zip64 field in the local header only, so the two headers' extra fields can
    // differ in length.
    std::string localExtra{};
    // Written after any Zip64 field in the central record only. This is where a malformed or
    // Unicode path field goes.
    std::string centralExtra{};
};

// Negative window bits give a bare deflate stream with no zlib header or trailer, which is what
// method 8 stores. The output is sized by deflateBound, so one Z_FINISH call has room for the
// whole stream; it is then cut to total_out.
std::string rawDeflate(const std::string& data) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The members after prefix (a self-extractor's program), their offsets
// counted from the start of the file, then the directory and its end.
std::string craft(const std::vector<Raw>& members, const std::string& prefix = {}) {
    // Starting from the prefix makes every offset craft records count from the file's start,
    // prefix included. This is how a well-formed self-extractor looks.
    std::string b = prefix;
    std::string directory;
    for (const Raw& m : members) {
        // The CRC below is always taken over the uncompressed data, while the sizes written use
        // both stored.size() and data.size().
        const std::string stored = m.method == 8 ? rawDeflate(m.data) : m.data;
        const auto crc = static_cast<std::uint32_t>(crc32(
            0, reinterpret_cast<const Bytef*>(m.data.data()), static_cast<uInt>(m.data.size())));
        // The member's local header begins here. Because the value is narrowed to 32 bits, craft
        // suits archives under 4 GiB only.
        const auto offset = static_cast<std::uint32_t>(b.size());
        const std::uint16_t flags = m.flags | (m.descriptor ? 0x0008 : 0);
        // Writes the run of fields that the local header and the central record share, from
        // version needed to name length, with a fixed time and date. The local flag picks the
        // zeroed figures a descriptor needs.
        const auto figures = [&](std::string& r, bool local) {
            appendLe(r, m.zip64 ? 45 : 20, 2);
            appendLe(r, flags, 2);
            appendLe(r, m.method, 2);
            appendLe(r, 0, 2);
            appendLe(r, 0x5021, 2);
            // Only the local header of a descriptor member hides its figures. The central record
            // always states them.
            const bool hidden = local && m.descriptor;
            appendLe(r, hidden ? 0 : crc, 4);
            appendLe(r,
                     m.zip64  ? 0xFFFFFFFF
                     : hidden ? 0
                              : static_cast<std::uint32_t>(stored.size()),
                     4);
            appendLe(r,
                     m.zip64  ? 0xFFFFFFFF
                     : hidden ? 0
                              : static_cast<std::uint32_t>(m.data.size()),
                     4);
            appendLe(r, static_cast<std::uint32_t>(m.name.size()), 2);
        };
        // Zip64 field layout: id 0x0001, length 16, then the uncompressed size and the compressed
        // size as 8-byte values (a 32-bit low half and a zero high half). This matches the order a
        // reader takes them in when both 32-bit fields are saturated.
        std::string zip64Extra;
        if (m.zip64) {
            appendLe(zip64Extra, 0x0001, 2);
            appendLe(zip64Extra, 16, 2);
            appendLe(zip64Extra, static_cast<std::uint32_t>(m.data.size()), 4);
            appendLe(zip64Extra, 0, 4);
            appendLe(zip64Extra, static_cast<std::uint32_t>(stored.size()), 4);
            appendLe(zip64Extra, 0, 4);
        }
        const std::string localExtra = zip64Extra + m.localExtra;
        appendLe(b, 0x04034b50, 4);
        figures(b, true);
        appendLe(b, static_cast<std::uint32_t>(localExtra.size()), 2);
        b += m.name + localExtra + stored;
        // The descriptor's 32-bit sizes are written even for a Zip64 member.
        if (m.descriptor) {
            appendLe(b, 0x08074b50, 4);
            appendLe(b, crc, 4);
            appendLe(b, static_cast<std::uint32_t>(stored.size()), 4);
            appendLe(b, static_cast<std::uint32_t>(m.data.size()), 4);
        }
        const std::string centralExtra = zip64Extra + m.centralExtra;
        appendLe(directory, 0x02014b50, 4);
        // Version made by: 3 in the high byte and 45 in the low byte, for every member.
        appendLe(directory, (3 << 8) | 45, 2);
        figures(directory, false);
        appendLe(directory, static_cast<std::uint32_t>(centralExtra.size()), 2);
        // No entry comment, disk 0, and zeroed attributes. Only the extra fields and the offset
        // vary between records.
        appendLe(directory, 0, 2);  // comment
        appendLe(directory, 0, 2);  // disk
        appendLe(directory, 0, 2);  // internal attributes
        appendLe(directory, 0, 4);  // external attributes
        appendLe(directory, offset, 4);
        directory += m.name + centralExtra;
    }
    // The directory follows the last member's data directly, so its offset is the file length so
    // far, prefix included.
    const auto directoryOffset = static_cast<std::uint32_t>(b.size());
    b += directory;
    b += testing::endRecord(static_cast<std::uint32_t>(members.size()),
                            static_cast<std::uint32_t>(directory.size()), directoryOffset);
    return b;
}

// Info-ZIP's Unicode path field: name for the member whose stored name is
// stored.
std::string unicodePath(const std::string& stored, const std::string& name) {
    std::string f;
    appendLe(f, 0x7075, 2);
    appendLe(f, static_cast<std::uint32_t>(5 + name.size()), 2);
    f.push_back(1);
    appendLe(f,
             static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(stored.data()),
                                              static_cast<uInt>(stored.size()))),
             4);
    return f + name;
}

// The code stays -1 unless ExtractToMemory returns. Progress records every Completion value in
// order, so the two read paths can be compared event by event.
struct Extracted {
    std::int16_t code = -1;
    std::string bytes;
    std::string why;
    std::vector<int> progress;
};

// Runs the same extraction of file_id.diz with DirectRead on or off, so each case is read twice by
// identical callers. A FaultyFileSystem passed as fs logs or fails the calls the archiver makes.
Extracted extract(const std::string& archive, bool direct, FileSystem& fs = realFileSystem()) {
    ZipArchiver zip(fs);
    zip.ArchiveName = archive;
    zip.FileSpec = "file_id.diz";
    zip.DirectRead = direct;
    Extracted out;
    zip.Completion = [&](int completion) { out.progress.push_back(completion); };
    out.code = zip.ExtractToMemory(out.bytes);
    out.why = zip.ErrorText;
    return out;
}

// Calls the direct read without the archiver, to learn whether it answered by itself (Read or
// NoMatch) or left the archive to libzip (Declined). A file that cannot be opened counts as
// Declined. The size comes from seeking to the end.
DirectReadOutcome directOutcome(const std::string& archive) {
    const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return DirectReadOutcome::Declined;
    }
    const auto size = static_cast<std::uint64_t>(::lseek(fd, 0, SEEK_END));
    std::string bytes;
    const DirectReadOutcome outcome =
        readFirstMatchDirectly(realFileSystem(), fd, size, {"file_id.diz"}, bytes);
    ::close(fd);
    return outcome;
}

// Many small members before the description, so that the directory and the
// members reach beyond the archive's last 64 KiB.
std::vector<Raw> manyMembers(std::size_t count) {
    std::vector<Raw> members;
    for (std::size_t i = 0; i < count; ++i) {
        members.push_back({.name = "file" + std::to_string(i) + ".txt",
                           .data = "m" + std::to_string(i),
                           .method = 0});
    }
    return members;
}

// Each case is built fresh and read by libzip first, which must give the case's code and bytes.
// The direct read must then match libzip in code, bytes, error text and progress events, and
// directOutcome must report the case's outcome.
TEST(ZipDirectRead, GivesWhatLibzipGivesAndAnswersTheCommonCasesItself) {
    TempDir dir;
    using O = DirectReadOutcome;
    // 100 KiB of stored data, used where the case's name puts it over the direct read's bound.
    const std::string big = testing::pseudoRandomBytes(100 * 1024);
    struct Case {
        const char* what;
        std::function<void(const std::string&)> build;
        std::int16_t code;
        std::string bytes;
        DirectReadOutcome direct;
    } cases[] = {
        {"stored",
         [](auto& p) {
             makeZip(p, {{"FILE_ID.DIZ", kDiz, Method::Store}});
         },
         0, kDiz, O::Read},
        {"deflated",
         [](auto& p) {
             makeZip(p, {{"readme.txt", "r"}, {"FILE_ID.DIZ", kDiz}});
         },
         0, kDiz, O::Read},
        {"empty member",
         [](auto& p) {
             makeZip(p, {{"FILE_ID.DIZ", ""}});
         },
         0, "", O::Read},
        {"data descriptor",
         [](auto& p) {
             writeBytes(p, craft({{.name = "FILE_ID.DIZ", .data = kDiz, .descriptor = true}}));
         },
         0, kDiz, O::Read},
        {"stored with a data descriptor",
         [](auto& p) {
             writeBytes(
                 p,
                 craft({{.name = "FILE_ID.DIZ", .data = kDiz, .method = 0, .descriptor = true}}));
         },
         0, kDiz, O::Read},
        {"local extra field longer than the central one",
         [](auto& p) {
             writeBytes(
                 p,
                 craft({{.name = "FILE_ID.DIZ",
                         .data = kDiz,
                         .localExtra = std::string("\x55\x54\x09\x00", 4) + std::string(9, 'x')}}));
         },
         0, kDiz, O::Read},
        {"self-extractor's program in front",
         [](auto& p) {
             writeBytes(p,
                        craft({{"readme.txt", "r"}, {"FILE_ID.DIZ", kDiz}}, std::string(700, 'S')));
         },
         0, kDiz, O::Read},
        {"description after 3,000 members",
         [](auto& p) {
             std::vector<Raw> members = manyMembers(3000);
             members.push_back({"FILE_ID.DIZ", kDiz});
             writeBytes(p, craft(members));
         },
         0, kDiz, O::Read},
        {"description first of 3,000 members",
         [](auto& p) {
             std::vector<Raw> members = manyMembers(3000);
             // The description comes first here, so its data sits near the start of the file and
             // outside the tail.
             members.insert(members.begin(), {"FILE_ID.DIZ", kDiz});
             writeBytes(p, craft(members));
         },
         0, kDiz, O::Read},
        {"names flagged as UTF-8",
         [](auto& p) {
             writeBytes(p, craft({{.name = "d\xc3\xa9j\xc3\xa0 vu \xe6\x97\xa5\xf0\x9f\x93\x81",
                                   .data = "r",
                                   .flags = 0x0800},
                                  {.name = "caf\xc3\xa9", .data = "r", .flags = 0x0800},
                                  {.name = "FILE_ID.DIZ", .data = kDiz, .flags = 0x0800}}));
         },
         0, kDiz, O::Read},
        {"name in another case",
         [](auto& p) {
             makeZip(p, {{"File_Id.Diz", kDiz}});
         },
         0, kDiz, O::Read},
        {"first of two spellings",
         [](auto& p) {
             // Both names match without regard to case. The first in directory order wins, which
             // the "first" bytes show.
             makeZip(p, {{"file_id.diz", "first"}, {"FILE_ID.DIZ", "second"}});
         },
         0, "first", O::Read},
        {"only in a sub-folder",
         [](auto& p) {
             // The whole name must match, so a match under a folder does not count.
             makeZip(p, {{"docs/file_id.diz", kDiz}});
         },
         140, "", O::NoMatch},
        {"a name that only looks like it",
         [](auto& p) {
             makeZip(p, {{"file_id.diz ", kDiz}, {"file_id.dizz", kDiz}});
         },
         140, "", O::NoMatch},
        {"no members", [](auto& p) { testing::makeEmptyZip(p); }, 140, "", O::NoMatch},
        // libzip shows a NUL in a name as a space: this is no description.
        {"name with a NUL",
         [](auto& p) {
             writeBytes(p, craft({{std::string("file_id.diz\0", 12), kDiz}}));
         },
         140, "", O::NoMatch},
        // Declined: libzip answers.
        {"description over the direct read's bound",
         [&](auto& p) {
             makeZip(p, {{"FILE_ID.DIZ", big, Method::Store}});
         },
         0, big, O::Declined},
        {"Zip64 extra fields",
         [](auto& p) {
             writeBytes(p, craft({{.name = "FILE_ID.DIZ", .data = kDiz, .zip64 = true}}));
         },
         0, kDiz, O::Declined},
        {"bzip2",
         [](auto& p) {
             makeZip(p, {{"FILE_ID.DIZ", kDiz, Method::Bzip2}});
         },
         0, kDiz, O::Declined},
        {"AES encrypted",
         [](auto& p) {
             makeZip(p, {{"FILE_ID.DIZ", kDiz, Method::Deflate, Encryption::Aes256}});
         },
         121, "", O::Declined},
        {"traditionally encrypted",
         [](auto& p) {
             makeZip(p, {{"FILE_ID.DIZ", kDiz, Method::Store, Encryption::Traditional}});
         },
         121, "", O::Declined},
        {"Deflate64",
         [](auto& p) {
             makeZip(p, {{"FILE_ID.DIZ", kDiz}});
             // Only the method field is rewritten, while the data stays deflated.
             testing::setMethod(p, "FILE_ID.DIZ", 9);
         },
         122, "", O::Declined},
        {"CRC mismatch",
         [](auto& p) {
             makeZip(p, {{"FILE_ID.DIZ", kDiz, Method::Store}});
             testing::flipDataByte(p, "FILE_ID.DIZ");
         },
         120, "", O::Declined},
        {"compressed data cut short",
         [](auto& p) {
             writeBytes(p, craft({{"FILE_ID.DIZ", testing::pseudoRandomBytes(3000)}}));
             std::string b = readBytes(p);
             const testing::EntryLocation e = testing::locateEntry(b, "FILE_ID.DIZ");
             // Halving the compressed size in both the central record (offset 20) and the local
             // header (offset 18) keeps the two in agreement. The data then stops midway through
             // the deflate stream.
             const auto half = static_cast<std::uint32_t>(e.compressedSize / 2);
             testing::putLe(b, e.centralOffset + 20, half, 4);
             testing::putLe(b, e.localOffset + 18, half, 4);
             writeBytes(p, b);
         },
         120, "", O::Declined},
        // libzip checks the CRC, not the declared size: the bytes pass.
        {"claims more bytes than its data holds",
         [](auto& p) {
             makeZip(p, {{"FILE_ID.DIZ", kDiz}});
             testing::setClaimedSize(p, "FILE_ID.DIZ", 1000);
         },
         0, kDiz, O::Declined},
        {"archive cut off",
         [](auto& p) {
             makeZip(p, {{"FILE_ID.DIZ", kDiz}});
             testing::truncateTo(p, readBytes(p).size() - 10);
         },
         102, "", O::Declined},
        {"self-extractor whose offsets miss its program",
         [](auto& p) {
             const std::string inner = craft({{"FILE_ID.DIZ", kDiz}});
             // The prefix goes in front without any offset being moved, so the stated offsets
             // point 700 bytes short of each record. libzip refuses this, and the direct read
             // declines.
             writeBytes(p, std::string(700, 'S') + inner);
         },
         102, "", O::Declined},
        // libzip refuses the whole archive over a neighbour's extra field
        // that runs past its end.
        {"neighbour's extra field cut off",
         [](auto& p) {
             writeBytes(p, craft({{.name = "readme.txt",
                                   .data = "r",
                                   .centralExtra = std::string("\x55\x54\x09\x00\x01", 5)},
                                  {.name = "FILE_ID.DIZ", .data = kDiz}}));
         },
         102, "", O::Declined},
        // and over a name flagged as UTF-8 that is not, or that holds a
        // control character.
        {"neighbour's name flagged as UTF-8 is not",
         [](auto& p) {
             writeBytes(p, craft({{.name = "caf\xe9.txt", .data = "r", .flags = 0x0800},
                                  {.name = "FILE_ID.DIZ", .data = kDiz}}));
         },
         102, "", O::Declined},
        {"neighbour's name flagged as UTF-8 holds a control character",
         [](auto& p) {
             writeBytes(p, craft({{.name = "read\x01me.txt", .data = "r", .flags = 0x0800},
                                  {.name = "FILE_ID.DIZ", .data = kDiz}}));
         },
         102, "", O::Declined},
        // libzip names a member by its Unicode path field where that field's
        // CRC fits the stored name.
        {"member renamed by a Unicode path field",
         [](auto& p) {
             writeBytes(p, craft({{.name = "readme.txt",
                                   .data = "renamed",
                                   .method = 0,
                                   .centralExtra = unicodePath("readme.txt", "FILE_ID.DIZ")},
                                  {.name = "FILE_ID.DIZ", .data = kDiz}}));
         },
         0, "renamed", O::Declined},
        {"garbage", [](auto& p) { testing::fillWithGarbage(p); }, 102, "", O::Declined},
        {"zero bytes", [](auto& p) { writeBytes(p, ""); }, 102, "", O::Declined},
    };
    // Each case gets its own file, so no case reads an archive left by the one before it.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("case" + std::to_string(n++) + ".zip");
        c.build(path);
        // libzip is read first because its result is the reference the direct read is held to
        // below.
        const Extracted libzip = extract(path, false);
        EXPECT_EQ(libzip.code, c.code);
        EXPECT_TRUE(libzip.bytes == c.bytes) << "libzip gave " << libzip.bytes.size() << " bytes";
        const Extracted component = extract(path, true);
        EXPECT_EQ(component.code, libzip.code);
        EXPECT_TRUE(component.bytes == libzip.bytes) << component.bytes.size() << " bytes";
        EXPECT_EQ(component.why, libzip.why);
        EXPECT_EQ(component.progress, libzip.progress);
        EXPECT_EQ(directOutcome(path), c.direct);
    }
}

// What the direct read asks of the file system: for a small archive one read
// of its tail, which holds everything; for a description far from the end a
// second for the member (the directory reader takes the part of a large
// directory outside the tail with its own read).
TEST(ZipDirectRead, SmallArchivesCostOneReadThroughTheFileSystem) {
    TempDir dir;
    // Description first and 3,000 members after it. Its data lies far before the tail, which costs
    // the second read this test expects.
    std::vector<Raw> many = manyMembers(3000);
    many.insert(many.begin(), {"FILE_ID.DIZ", kDiz});
    struct Case {
        const char* what;
        std::string bytes;
        std::int16_t code;
        int reads;
    } cases[] = {
        {"small, deflated", craft({{"readme.txt", "r"}, {"FILE_ID.DIZ", kDiz}}), 0, 1},
        {"small, stored", craft({{.name = "FILE_ID.DIZ", .data = kDiz, .method = 0}}), 0, 1},
        {"small, no description", craft({{"readme.txt", "r"}}), 140, 1},
        {"description far from the end", craft(many), 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("a.zip");
        writeBytes(path, c.bytes);
        // A new FaultyFileSystem for each case, so its log holds only this extraction's calls.
        FaultyFileSystem disk;
        const Extracted got = extract(path, true, disk);
        EXPECT_EQ(got.code, c.code);
        // Only open, fstat, the counted reads and close are expected, in that order. Any further
        // call through the file system fails the case.
        std::vector<std::string> expected = {"open " + path, "fstat " + path};
        expected.insert(expected.end(), static_cast<std::size_t>(c.reads), "read " + path);
        expected.push_back("close " + path);
        EXPECT_EQ(disk.log(), expected);
    }
}

TEST(ZipDirectRead, ProgressAndCancelAsWithLibzip) {
    TempDir dir;
    const std::string path = dir.file("a.zip");
    makeZip(path, {{"FILE_ID.DIZ", kDiz}});
    for (const bool direct : {false, true}) {
        SCOPED_TRACE(direct ? "direct" : "libzip");
        // The whole description in one step; a cancel asked for during its
        // progress event still stops the read.
        ZipArchiver zip;
        zip.ArchiveName = path;
        zip.FileSpec = "file_id.diz";
        zip.DirectRead = direct;
        std::vector<int> seen;
        // Asks for a cancel from inside the progress event, which both read paths fire once, with
        // 100, for the whole description.
        zip.Completion = [&](int completion) {
            seen.push_back(completion);
            zip.CancelRunning = true;
        };
        std::string bytes;
        EXPECT_EQ(zip.ExtractToMemory(bytes), ArchiveResult::Aborted);
        EXPECT_EQ(zip.ErrorText, "aborted");
        EXPECT_TRUE(bytes.empty());
        EXPECT_EQ(seen, std::vector<int>{100});
        // After the abort, CancelRunning is back to false, so it does not carry over to the next
        // extraction.
        EXPECT_FALSE(zip.CancelRunning);
        // The request lapsed.
        zip.Completion = nullptr;
        EXPECT_EQ(zip.ExtractToMemory(bytes), 0);
        EXPECT_EQ(bytes, kDiz);
    }
}

TEST(ZipDirectRead, AReadThatFailsLeavesTheArchiveToLibzip) {
    TempDir dir;
    const std::string path = dir.file("a.zip");
    makeZip(path, {{"FILE_ID.DIZ", kDiz}});
    FaultyFileSystem disk;
    // Every read through this file system fails with EIO. The extraction must still return the
    // description, which shows a failed direct read falls back to libzip instead of failing the
    // call.
    disk.fail(FaultyFileSystem::Call::Read, path, EIO);
    const Extracted got = extract(path, true, disk);
    EXPECT_EQ(got.code, 0);
    EXPECT_EQ(got.bytes, kDiz);
    // Exactly one read is logged through the file system: the direct read's failed one, with no
    // retry of it.
    EXPECT_EQ(disk.logOf("read "),
              std::vector<std::string>{"read " + path + " -> " + strerror(EIO)});
}

}  // namespace
}  // namespace dirtally
