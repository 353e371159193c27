// The reader process that reads archives of other formats: it reads as
// libarchive in the program would, and a file that makes libarchive loop,
// a reader that dies or one over its memory costs that archive alone (125),
// while the next archive is read by a new reader.

#include "archive/reader_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "archive_fixture.h"
#include "list_fixture.h"

namespace dirtally {
namespace {

using testing::CliResult;
using testing::haveTool;
using testing::makeToolArchive;
using testing::pseudoRandomBytes;
using testing::readBytes;
using testing::runCli;
using testing::TempDir;
using testing::toolFor;
using testing::writeBytes;

using Clock = std::chrono::steady_clock;

// Assembles four bytes starting at `at` as a little-endian value, low byte first. For example,
// bytes 01 02 00 00 give 0x0201, which is 513. Each char is first cast to unsigned char, so bytes
// of 0x80 and above are not sign-extended into the high bits. The caller must make sure `at + 3`
// is inside the string.
std::uint32_t le32(const std::string& b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

// A number as ISO 9660 writes it: little-endian, then big-endian.
std::string both32(std::uint32_t v) {
    // Byte i of the first half and byte 7 - i of the second half get the same value, so 513
    // becomes 01 02 00 00 00 00 02 01, the little-endian then big-endian form.
    std::string s(8, '\0');
    for (int i = 0; i < 4; ++i) {
        s[i] = static_cast<char>(v >> (8 * i));
        s[7 - i] = static_cast<char>(v >> (8 * i));
    }
    return s;
}

// An ISO 9660 image with Rock Ridge (made by xorriso, FILE_ID.DIZ "hello")
// whose root's continuation area (the CE entry of its "." record) holds a
// CE entry pointing at itself. libarchive 3.6 follows it for ever; so does
// bsdtar. Empty when xorriso is missing or the image has no such entry.
std::string makeCeLoopIso(const TempDir& dir, const std::string& name) {
    // The tool archive is built from this input folder. makeToolArchive writes the plain image at
    // `name`, which the tests later use as the archive that reads well. The altered copy goes to
    // "loop-" + name, so both files stay on disk side by side.
    const std::string in = dir.file(name + ".in");
    writeBytes(in + "/FILE_ID.DIZ", "hello\r\n");
    const std::string path = dir.file(name);
    if (!makeToolArchive(path, in, {"FILE_ID.DIZ"})) {
        return {};
    }
    std::string iso = readBytes(path);
    constexpr std::size_t kBlock = 2048;
    // ISO 9660 keeps blocks 0 to 15 as the system area, so the primary volume descriptor starts at
    // block 16, byte 32768. An image shorter than that block gives no result.
    const std::size_t pvd = 16 * kBlock;
    if (iso.size() < pvd + kBlock) {
        return {};
    }
    // The root's directory record, in the volume descriptor at byte 156.
    const std::size_t root = std::size_t{le32(iso, pvd + 156 + 2)} * kBlock;
    // 34 bytes is the 33-byte fixed part of a directory record plus the one name byte of ".". A
    // root that would run past the image gives no result.
    if (root + 34 > iso.size()) {
        return {};
    }
    // Its first record, ".": name length 1, then the system use area.
    const std::size_t length = static_cast<unsigned char>(iso[root]);
    // The system use area begins after the fixed part and the name. Only an even name length would
    // need a padding byte.
    const std::size_t use = root + 33 + 1;  // one name byte, odd: no pad byte
    // The loop walks the System Use entries one by one. It goes on only while a whole 28-byte CE
    // entry still fits inside the "." record, whose length is its first byte.
    for (std::size_t at = use; at + 28 <= root + length;) {
        // The third byte of every entry holds its length; that length is both checked against 28
        // and used to step to the next entry.
        const std::size_t entry = static_cast<unsigned char>(iso[at + 2]);
        if (iso[at] == 'C' && iso[at + 1] == 'E' && entry == 28) {
            // Only the little-endian halves of the block and offset fields are read: the block at
            // bytes 4 to 7 and the offset at bytes 12 to 19's first four.
            const std::uint32_t block = le32(iso, at + 4);
            const std::uint32_t offset = le32(iso, at + 12);
            // The continuation area's byte position in the image is its block times 2048, plus the
            // offset. For example, block 20 and offset 100 give 41060.
            const std::size_t area = std::size_t{block} * kBlock + offset;
            if (area + 28 > iso.size()) {
                return {};
            }
            // The new entry keeps the tag, length 28 and version 1, and then gives the area's own
            // block and offset, with a length of 28. A reader that follows CE entries lands on
            // this same entry again each time. It overwrites the first 28 bytes of the area.
            const std::string loop = "CE\x1c\x01" + both32(block) + both32(offset) + both32(28);
            iso.replace(area, loop.size(), loop);
            std::string looping = dir.file("loop-" + name);
            writeBytes(looping, iso);
            return looping;
        }
        // An entry length under 4 cannot even cover its own header. Stopping here keeps a zero
        // length from leaving `at` in place, which would loop for ever.
        if (entry < 4) {
            break;
        }
        at += entry;
    }
    return {};
}

// makeCeLoopIso returns an empty path in two cases: xorriso is missing, or the image has no CE
// entry. Either way the test is skipped rather than failed.
#define SKIP_WITHOUT(path, tool)                                                              \
    if ((path).empty()) {                                                                     \
        GTEST_SKIP() << (tool)                                                                \
                     << " is not installed or wrote no such image (scripts/install-deps.sh)"; \
    }

// O_CLOEXEC keeps this descriptor from being inherited by any program the test process later
// executes.
int openArchive(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

// Owns one descriptor and closes it when it goes out of scope; a failed open (-1) is left alone.
// Copying is deleted so the same descriptor is never closed twice.
struct Fd {
    explicit Fd(int n) : fd(n) {}
    ~Fd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int fd;
};

// One second of processor time and four seconds of wall time, so a looping reading ends quickly.
// The loop test allows it up to eight seconds.
ReaderLimits quickLimits() {
    ReaderLimits limits;
    limits.cpuSeconds = 1;
    limits.wallTime = std::chrono::seconds(4);
    return limits;
}

// Each format is read both in this process and through the reader process, and the two must agree
// on the result, the bytes and the unpacked count.
TEST(ReaderProcess, ReadsEveryFormatAsTheProgramItselfWould) {
    // Names beside the description in UTF-16 (7z, ISO's Joliet) and in the
    // archive's own code page go through the reader's conversions.
    const std::vector<std::string> names = {"a.7z",     "a.lzh",    "a.cab",     "a.tar",
                                            "a.tar.gz", "a.tar.xz", "a.tar.zst", "a.iso"};
    const std::string diz = "COOL PROGRAM V1.0\r\n\xb0\xb1\xb2 by nobody\r\n";
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        if (!haveTool(toolFor(name))) {
            // GTEST_SKIP returns from the whole test. The first missing tool therefore skips the
            // remaining names and the failure checks below as well.
            GTEST_SKIP() << toolFor(name) << " is not installed (scripts/install-deps.sh)";
        }
        TempDir dir;
        const std::string in = dir.file("in");
        // (libarchive 3.6 cannot read the LZH archives lha writes with such
        // a name, in the program or out of it.)
        const std::string data = name == "a.lzh" ? "data.bin" : "\xc3\xa9t\xc3\xa9.bin";
        writeBytes(in + "/" + data, pseudoRandomBytes(70000));
        writeBytes(in + "/FILE_ID.DIZ", diz);
        const std::string archive = dir.file(name);
        ASSERT_TRUE(makeToolArchive(archive, in, {data, "FILE_ID.DIZ"}));
        const ArchiveReading here = readArchiveDescription(archive, archiveFormatByName(name));
        const ArchiveReading there =
            readArchiveDescriptionSafely(archive, archiveFormatByName(name));
        EXPECT_EQ(there.result, 0) << there.errorText;
        EXPECT_EQ(there.result, here.result);
        EXPECT_EQ(there.bytes, diz);
        EXPECT_EQ(there.unpacked, here.unpacked);
    }
    // Failures come back with their codes and reasons.
    TempDir dir;
    writeBytes(dir.file("junk.7z"), "not an archive at all");
    const ArchiveReading junk =
        readArchiveDescriptionSafely(dir.file("junk.7z"), ArchiveFormat::SevenZip);
    EXPECT_EQ(junk.result, ArchiveResult::NotAnArchive);
    EXPECT_FALSE(junk.errorText.empty());
    // No file exists at gone.7z, so the reading fails before any format check and must give
    // CannotOpen.
    EXPECT_EQ(readArchiveDescriptionSafely(dir.file("gone.7z"), ArchiveFormat::SevenZip).result,
              ArchiveResult::CannotOpen);
}

TEST(ReaderProcess, ALoopInLibarchiveGives125AndANewReaderReadsTheNextArchive) {
    TempDir dir;
    const std::string looping = makeCeLoopIso(dir, "cd.iso");
    SKIP_WITHOUT(looping, "xorriso");
    // makeCeLoopIso left the unaltered image at this path, so it is the archive that must read
    // well after each loop.
    const std::string good = dir.file("cd.iso");
    ReaderProcess reader(quickLimits());
    // Two rounds use the same ReaderProcess object, so an ended reader is shown to be replaced
    // more than once.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const Fd loop(openArchive(looping));
        const Clock::time_point start = Clock::now();
        const ArchiveReading r = reader.read(loop.fd, ArchiveFormat::Iso);
        EXPECT_EQ(r.result, ArchiveResult::ReadUnsafely) << r.errorText;
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(8));
        // A pid of 0 is what this test expects once the looping reader has been ended.
        EXPECT_EQ(reader.pid(), 0) << "the looping reader was not ended";

        const Fd next(openArchive(good));
        const ArchiveReading after = reader.read(next.fd, ArchiveFormat::Iso);
        EXPECT_EQ(after.result, 0) << after.errorText;
        EXPECT_EQ(after.bytes, "hello\r\n");
    }
}

TEST(ReaderProcess, AReaderThatDiesGives125AndTheNextArchiveIsRead) {
    TempDir dir;
    const std::string looping = makeCeLoopIso(dir, "cd.iso");
    SKIP_WITHOUT(looping, "xorriso");
    for (const int signal : {SIGSEGV, SIGABRT, SIGKILL}) {
        SCOPED_TRACE(signal);
        ReaderProcess reader;
        const Fd loop(openArchive(looping));
        // The reader crashes while it reads: the signal comes from outside,
        // as a fault in a library would raise it.
        pid_t crashed = 0;
        // The callback is called while the reading goes on. It returns false so the reading is not
        // stopped. On its first call it takes the live reader's pid and sends the signal, which
        // kills the reader in the middle of its work.
        const ArchiveReading r = reader.read(loop.fd, ArchiveFormat::Iso, kUnpackBudget, [&] {
            if (crashed == 0) {
                crashed = reader.pid();
                ::kill(crashed, signal);
            }
            return false;
        });
        EXPECT_EQ(r.result, ArchiveResult::ReadUnsafely) << r.errorText;
        EXPECT_NE(r.errorText.find("signal"), std::string::npos) << r.errorText;
        EXPECT_EQ(reader.pid(), 0);

        const Fd next(openArchive(dir.file("cd.iso")));
        const ArchiveReading after = reader.read(next.fd, ArchiveFormat::Iso);
        EXPECT_EQ(after.result, 0) << after.errorText;
        // The next archive must be read by a reader with a new pid, not by the one that crashed.
        EXPECT_NE(reader.pid(), crashed);
    }
}

TEST(ReaderProcess, AReadingOverTheMemoryLimitGives125) {
    if (!haveTool("xz")) {
        GTEST_SKIP() << "xz is not installed (scripts/install-deps.sh)";
    }
    // xz keeps the dictionary it is told, however small the data: its
    // reading asks for 256 MiB at once.
    TempDir dir;
    writeBytes(dir.file("in/FILE_ID.DIZ"), "big window\r\n");
    const std::string archive = dir.file("a.tar.xz");
    // The archive is a tar of FILE_ID.DIZ piped through xz with a 256 MiB dictionary, so reading
    // it needs far more memory than its size suggests.
    ASSERT_EQ(testing::runCommand("cd " + dir.file("in") +
                                  " && tar -cf - FILE_ID.DIZ | xz --lzma2=dict=256MiB >" + archive),
              0);
    ReaderLimits small = quickLimits();
    // 128 × 1024 × 1024 is 134217728 bytes, half of the dictionary, so the reader's allocation
    // must fail.
    small.memoryBytes = 128ULL * 1024 * 1024;
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitizer build sets no memory limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "a sanitizer build sets no memory limit";
#endif
#endif
    ReaderProcess reader(small);
    const Fd fd(openArchive(archive));
    const ArchiveReading r = reader.read(fd.fd, ArchiveFormat::Tar);
    EXPECT_EQ(r.result, ArchiveResult::ReadUnsafely) << r.errorText;
    EXPECT_EQ(reader.pid(), 0) << "a reader whose allocation failed ends";
    // Within the usual limit the same archive reads.
    const ArchiveReading within = readArchiveDescriptionSafely(archive, ArchiveFormat::Tar);
    EXPECT_EQ(within.result, 0) << within.errorText;
    EXPECT_EQ(within.bytes, "big window\r\n");
}

TEST(ReaderProcess, AStopEndsAHangingReadingAtOnce) {
    TempDir dir;
    const std::string looping = makeCeLoopIso(dir, "cd.iso");
    SKIP_WITHOUT(looping, "xorriso");
    // The ten-second processor limit would end the loop much later, so ending in time shows that
    // the stop itself worked.
    ReaderProcess reader;  // the usual limits: only the stop ends it early
    const Fd loop(openArchive(looping));
    const Clock::time_point start = Clock::now();
    Clock::time_point stopped{};
    // The callback returns false for the first 300 ms and true from then on. It records the moment
    // of its first true, and the reading must end as Aborted within 500 ms of that moment.
    const ArchiveReading r = reader.read(loop.fd, ArchiveFormat::Iso, kUnpackBudget, [&] {
        if (Clock::now() - start > std::chrono::milliseconds(300)) {
            if (stopped == Clock::time_point{}) {
                stopped = Clock::now();
            }
            return true;
        }
        return false;
    });
    EXPECT_EQ(r.result, ArchiveResult::Aborted) << r.errorText;
    ASSERT_NE(stopped, Clock::time_point{});
    EXPECT_LT(Clock::now() - stopped, std::chrono::milliseconds(500));
    EXPECT_EQ(reader.pid(), 0);
}

TEST(ReaderProcess, TheReaderCannotOpenFiles) {
    ReaderProcess reader;
    // The reader's own attempt to open a file must be refused with EPERM. A nonzero pid shows the
    // reader is left running after the refusal.
    EXPECT_EQ(reader.tryOpen(), EPERM);
    EXPECT_NE(reader.pid(), 0);
    // Refused, the reader still reads what it is given.
    TempDir dir;
    writeBytes(dir.file("in/FILE_ID.DIZ"), "still here\r\n");
    const std::string archive = dir.file("a.tar");
    ASSERT_TRUE(makeToolArchive(archive, dir.file("in"), {"FILE_ID.DIZ"}));
    // The descriptor is opened here in the test process and handed to the reader, which itself
    // cannot open files.
    const Fd fd(openArchive(archive));
    const ArchiveReading r = reader.read(fd.fd, ArchiveFormat::Tar);
    EXPECT_EQ(r.result, 0) << r.errorText;
    EXPECT_EQ(r.bytes, "still here\r\n");
}

TEST(ReaderProcess, ThreadsReadAtOnceThroughThePool) {
    TempDir dir;
    writeBytes(dir.file("in/FILE_ID.DIZ"), "pooled\r\n");
    const std::string archive = dir.file("a.tar");
    ASSERT_TRUE(makeToolArchive(archive, dir.file("in"), {"FILE_ID.DIZ"}));
    std::atomic<int> right{0};
    std::vector<std::thread> threads;
    // Four threads each read 25 times, so all 100 readings must succeed for the count to match.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                const ArchiveReading r = readArchiveDescriptionSafely(archive, ArchiveFormat::Tar);
                if (r.result == 0 && r.bytes == "pooled\r\n") {
                    ++right;
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(right.load(), 100);
    // Readers ended as a run ends, the next reading starts one anew.
    endIdleReaders();
    const ArchiveReading again = readArchiveDescriptionSafely(archive, ArchiveFormat::Tar);
    EXPECT_EQ(again.result, 0) << again.errorText;
    EXPECT_EQ(again.bytes, "pooled\r\n");
}

// dirtally-cli with a reader's time limit of one second.
CliResult runCliQuickly(const std::vector<std::string>& args, const std::string& scratch,
                        const std::function<void(pid_t)>& onStarted = {}) {
    // The hook sets DIRTALLY_READER_SECONDS to 1 for the run; onStarted is passed through
    // unchanged.
    return runCli(
        args, scratch, [] { ::setenv("DIRTALLY_READER_SECONDS", "1", 1); }, onStarted);
}

TEST(CliReader, GetDizOnALoopingArchiveEndsWith125) {
    TempDir dir;
    const std::string looping = makeCeLoopIso(dir, "cd.iso");
    SKIP_WITHOUT(looping, "xorriso");
    const Clock::time_point start = Clock::now();
    const CliResult r = runCliQuickly({"get-diz", looping}, dir.path());
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    // The command's exit code is 1, while code 125 appears only in the error text.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("could not be read safely (code 125)"), std::string::npos) << r.err;
}

TEST(CliReader, ListGoesOnPastALoopingArchive) {
    TempDir src;
    const std::string looping = makeCeLoopIso(src, "cd.iso");
    SKIP_WITHOUT(looping, "xorriso");
    TempDir tree;
    const std::string good = readBytes(src.file("cd.iso"));
    writeBytes(tree.file("a.iso"), good);
    writeBytes(tree.file("b.iso"), readBytes(looping));
    writeBytes(tree.file("c.iso"), good);
    writeBytes(tree.file("sub/d.iso"), readBytes(looping));
    writeBytes(tree.file("sub/e.iso"), good);
    // The list runs once with one job and once with three, so the looping images are passed over
    // in order and in parallel.
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(jobs);
        TempDir out;
        const Clock::time_point start = Clock::now();
        const CliResult r = runCliQuickly(
            {"list", tree.path(), "--all-formats", "--no-cache", "-j", jobs}, out.path());
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const struct {
            const char* name;
            const char* description;
        } rows[] = {{"A.ISO", "Hello"},
                    {"B.ISO", "** CRC Error ** 125"},
                    {"C.ISO", "Hello"},
                    {"D.ISO", "** CRC Error ** 125"},
                    {"E.ISO", "Hello"}};
        for (const auto& row : rows) {
            // A row is found by its name after a line break and followed by a space, so a name
            // appearing inside another line's text does not match.
            const std::size_t at = r.out.find(std::string("\r\n") + row.name + " ");
            ASSERT_NE(at, std::string::npos) << row.name << " is not listed:\n" << r.out;
            // The line runs from just after the line break up to the next one. If no break
            // follows, npos makes substr take the rest of the output.
            const std::string line = r.out.substr(at + 2, r.out.find("\r\n", at + 2) - at - 2);
            const std::string end = std::string("  ") + row.description;
            // The description is compared as the end of the line. std::min keeps the start
            // position from going negative when the line is shorter than the expected ending.
            EXPECT_EQ(line.substr(line.size() - std::min(line.size(), end.size())), end) << line;
        }
    }
}

TEST(CliReader, InterruptReachesAHangingReadingAtOnce) {
    TempDir src;
    const std::string looping = makeCeLoopIso(src, "cd.iso");
    SKIP_WITHOUT(looping, "xorriso");
    TempDir tree;
    writeBytes(tree.file("b.iso"), readBytes(looping));
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(jobs);
        TempDir out;
        Clock::time_point interrupted{};
        // The usual limits: ten seconds of processor time would pass before
        // the reading ended by itself.
        const CliResult r = runCli({"list", tree.path(), "--all-formats", "--no-cache", "-j", jobs},
                                   out.path(), {}, [&](pid_t pid) {
                                       std::this_thread::sleep_for(std::chrono::milliseconds(700));
                                       interrupted = Clock::now();
                                       ::kill(pid, SIGINT);
                                   });
        // The command must end within two seconds of the interrupt, long before the reader's own
        // limits would end the reading.
        EXPECT_LT(Clock::now() - interrupted, std::chrono::seconds(2));
        EXPECT_EQ(r.exitCode, 130) << r.err;
    }
}

}  // namespace
}  // namespace dirtally
