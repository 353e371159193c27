/*
 * Builds MP3-like files byte by byte, with MPEG audio frames, ID3v2.3 tags in front and ID3v1 tags
 * at the end. It checks what Mp3TagReader reports after FileName: TagPresent, TagTextA (the TPE1
 * artist) and TagTextB (the TIT2 title), converted to UTF-8 and trimmed of spaces. Further tests
 * check that only regular files or links to them are read, and, through the read counter in
 * /proc/self/io, that a large sparse file is not read whole.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "fixture.h"
#include "tags/mp3_tag_reader.h"

namespace dirtally {
namespace {

using testing::TempDir;
using testing::writeBytes;

// MPEG-1 Layer III, 128 kbit/s, 44.1 kHz: 417-byte frames.
std::string mpegFrames(int count, unsigned char layerByte = 0xFB) {
    // With no padding bit, 417 is 144 × 128000 / 44100 = 417.96 truncated, the frame length for
    // that bitrate and sample rate.
    std::string frame(417, '\0');
    frame[0] = '\xFF';
    frame[1] = static_cast<char>(layerByte);
    frame[2] = '\x90';
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += frame;
    }
    return out;
}

// ID3v2.3 frame sizes are plain big-endian, unlike the synchsafe tag size.
std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// An ID3v2.3 text frame; text is already encoded as encoding says.
std::string id3v2Frame(const char* id, char encoding, const std::string& text) {
    // The body is the encoding byte then the text; the two zero bytes between size and body are
    // the frame flags.
    const std::string body = std::string(1, encoding) + text;
    return std::string(id) + be32(static_cast<std::uint32_t>(body.size())) + std::string(2, '\0') +
           body;
}

std::string id3v2Tag(const std::string& frames) {
    const std::uint32_t n = static_cast<std::uint32_t>(frames.size());
    // The synchsafe tag size keeps 7 bits per byte with the high bit clear; for example, 300
    // becomes 00 00 02 2C.
    const std::string size = {static_cast<char>((n >> 21) & 0x7F),
                              static_cast<char>((n >> 14) & 0x7F),
                              static_cast<char>((n >> 7) & 0x7F), static_cast<char>(n & 0x7F)};
    // "ID3", version 3.0, no flags; the size that follows excludes this 10-byte header.
    return std::string("ID3\x03\x00\x00", 6) + size + frames;
}

std::string field(const std::string& text, std::size_t width) {
    // Cuts the text to width or pads it with NUL bytes up to width.
    std::string f = text.substr(0, width);
    f.resize(width, '\0');
    return f;
}

std::string id3v1Tag(const std::string& title, const std::string& artist,
                     const std::string& album = "") {
    // 3 + 30 + 30 + 30 + 4 + 30 + 1 gives the 128-byte ID3v1 block; the last byte is the genre.
    return "TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + "2001" +
           field("", 30) + std::string(1, '\x0C');
}

TEST(Mp3TagReader, ReadsAndMergesId3v2ThenId3v1) {
    TempDir tmp;
    // substr(1) drops the leading 0x01 because id3v2Frame adds encoding byte 1 itself.
    const std::string utf16Alpha("\x01\xFF\xFE\xB1\x03\xB2\x03", 7);  // "αβ" with a BOM
    struct Case {
        const char* name;
        std::string bytes;
        bool present;
        const char* artist;
        const char* title;
    } cases[] = {
        {"v2.mp3",
         id3v2Tag(id3v2Frame("TPE1", 0, "Artist") + id3v2Frame("TIT2", 0, "Title")) + mpegFrames(4),
         true, "Artist", "Title"},
        {"latin1-and-utf16.mp3",
         id3v2Tag(id3v2Frame("TPE1", 0, "Beyonc\xE9") +
                  id3v2Frame("TIT2", 1, utf16Alpha.substr(1))) +
             mpegFrames(4),
         true, "Beyonc\xC3\xA9", "\xCE\xB1\xCE\xB2"},
        {"v1.mp3", mpegFrames(4) + id3v1Tag("  Song  ", "Caf\xE9 Band   "), true,
         "Caf\xC3\xA9 Band", "Song"},
        {"v1-spaces.mp3", mpegFrames(4) + id3v1Tag(std::string(30, ' '), "   X   "), true, "X", ""},
        // Each field from ID3v2 when it holds it, else from ID3v1.
        {"both.mp3",
         id3v2Tag(id3v2Frame("TPE1", 0, "V2 Artist")) + mpegFrames(4) +
             id3v1Tag("V1 Title", "V1 Artist"),
         true, "V2 Artist", "V1 Title"},
        {"album-only.mp3",
         id3v2Tag(id3v2Frame("TALB", 0, "Album")) + mpegFrames(4) + id3v1Tag("", "", "Album"),
         false, "", ""},
        {"no-tag.mp3", mpegFrames(6), false, "", ""},
        {"layer2.mp2", id3v2Tag(id3v2Frame("TIT2", 0, "Two")) + mpegFrames(4, 0xFD), true, "",
         "Two"},
        {"empty.mp3", "", false, "", ""},
        {"truncated-v2.mp3", id3v2Tag(id3v2Frame("TPE1", 0, "Cut")).substr(0, 14), false, "", ""},
    };
    // One reader serves every case, so state left from an earlier file would show up in the no-tag
    // and album-only cases. An album alone does not count as a tag present.
    Mp3TagReader reader;
    for (const Case& c : cases) {
        writeBytes(tmp.file(c.name), c.bytes);
        reader.FileName(tmp.file(c.name));
        EXPECT_EQ(reader.TagPresent(), c.present) << c.name;
        EXPECT_EQ(reader.TagTextA(), c.artist) << c.name;
        EXPECT_EQ(reader.TagTextB(), c.title) << c.name;
    }
    reader.FileName(tmp.file("v2.mp3"));
    ASSERT_TRUE(reader.TagPresent());
    // ClearTag resets presence and both texts without reading a file.
    reader.ClearTag();
    EXPECT_FALSE(reader.TagPresent());
    EXPECT_EQ(reader.TagTextA(), "");
    EXPECT_EQ(reader.TagTextB(), "");
}

TEST(Mp3TagReader, OpensOnlyRegularFiles) {
    TempDir tmp;
    ASSERT_EQ(::mkfifo((tmp.file("pipe.mp3")).c_str(), 0644), 0);
    ASSERT_EQ(::mkdir((tmp.file("dir.mp3")).c_str(), 0755), 0);
    writeBytes(tmp.file("real.mp3"), id3v2Tag(id3v2Frame("TPE1", 0, "A")) + mpegFrames(2));
    ASSERT_EQ(::symlink("real.mp3", (tmp.file("link.mp3")).c_str()), 0);
    Mp3TagReader reader;
    for (const char* name : {"pipe.mp3", "dir.mp3", "missing.mp3"}) {
        // The real file is loaded first, so a stale "A" would show if a failed open kept the old
        // tag.
        reader.FileName(tmp.file("real.mp3"));
        reader.FileName(tmp.file(name));  // a FIFO opened for reading would block here
        EXPECT_FALSE(reader.TagPresent()) << name;
        EXPECT_EQ(reader.TagTextA(), "") << name;
    }
    // The link's relative target resolves against its own directory and is followed to the regular
    // file.
    reader.FileName(tmp.file("link.mp3"));
    EXPECT_EQ(reader.TagTextA(), "A");
}

std::uint64_t bytesReadSoFar() {
    // rchar counts bytes returned by read calls, page-cache hits included, so it measures reading
    // independent of the disk; 0 means the counter cannot be read.
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") {
            return value;
        }
    }
    return 0;
}

void makeSparse(const std::string& path, std::uint64_t size, const std::string& head,
                const std::string& tail) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // ftruncate leaves a hole, so 200 MiB costs no disk space; the head is written at offset 0 and
    // the tail ends at the last byte.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(size - tail.size())),
              static_cast<ssize_t>(tail.size()));
    ::close(fd);
}

// A large file that is not MPEG audio is answered from its first and last
// few kilobytes, never read whole.
TEST(Mp3TagReader, LargeNonMpegFileIsNotReadWhole) {
    if (bytesReadSoFar() == 0) {
        GTEST_SKIP() << "/proc/self/io is not available";
    }
    TempDir tmp;
    const std::uint64_t size = 200ull << 20;
    // 0x7F in each synchsafe byte is the largest 28-bit size, 2^28 − 1, larger than the 200 MiB
    // file.
    const std::string bogusV2 =
        std::string("ID3\x03\x00\x00\x7F\x7F\x7F\x7F", 10);  // claims 256 MB
    struct Case {
        const char* name;
        std::string head;
        std::string tail;
        bool present;
        std::uint64_t maxRead;
    } cases[] = {
        {"zeros.mp3", "", "", false, 1u << 20},
        {"zeros-v1.mp3", "", id3v1Tag("End", "Tail"), true, 1u << 20},
        {"huge-v2.mp3", bogusV2, "", false, 20u << 20},
    };
    Mp3TagReader reader;
    for (const Case& c : cases) {
        makeSparse(tmp.file(c.name), size, c.head, c.tail);
        const std::uint64_t before = bytesReadSoFar();
        reader.FileName(tmp.file(c.name));
        // The 1 MiB and 20 MiB limits stay far under the 200 MiB size, so reading the file whole
        // fails the check.
        const std::uint64_t read = bytesReadSoFar() - before;
        EXPECT_EQ(reader.TagPresent(), c.present) << c.name;
        EXPECT_LT(read, c.maxRead) << c.name;
    }
}

}  // namespace
}  // namespace dirtally
