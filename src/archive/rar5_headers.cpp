/*
 * Walks a RAR 5 archive's headers straight from its descriptor with pread, never reading data
 * areas, to list each file header's name, directory flag and whether its extra area holds an
 * encryption record. Cursor keeps every field read inside one header's bytes. readRar5Members
 * checks the signature, then for each block reads the CRC and size, checks the CRC with zlib, and
 * parses the common fields and, for file headers, the file fields. It then jumps over the data
 * area by its size. Any malformed or out-of-file value makes the whole result nullopt.
 */
#include "archive/rar5_headers.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <string_view>

namespace dirtally {

namespace {

// The eight bytes every accepted file must start with, compared whole.
constexpr std::string_view kSignature("Rar!\x1a\x07\x01\x00", 8);
// The format's own bound on a header's size (2 MiB), and on the members read.
constexpr std::uint64_t kMaxHeaderSize = 2 * 1024 * 1024;
// Reaching this cap ends the walk with the members gathered so far, not nullopt, and leaves ended
// false.
constexpr std::size_t kMaxMembers = 1000000;

// Header types, header flags, file flags and the extra record type, matched against the vints read
// below.
constexpr std::uint64_t kFile = 2;
constexpr std::uint64_t kEncryption = 4;
constexpr std::uint64_t kEnd = 5;
constexpr std::uint64_t kHasExtra = 0x0001;
constexpr std::uint64_t kHasData = 0x0002;
constexpr std::uint64_t kFileDirectory = 0x0001;
constexpr std::uint64_t kFileTime = 0x0002;
constexpr std::uint64_t kFileCrc = 0x0004;
constexpr std::uint64_t kRecordEncryption = 0x01;

// Fills out with exactly size bytes from offset, looping because pread may return fewer; any error
// or end of file gives false.
bool readAt(int fd, std::uint64_t offset, std::size_t size, std::string& out) {
    out.resize(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got =
            ::pread(fd, out.data() + done, size - done, static_cast<off_t>(offset + done));
        if (got <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// Reads from a header's bytes, failing once it would run past them.
class Cursor {
  public:
    explicit Cursor(std::string_view bytes) : bytes_(bytes) {}
    // Little-endian base 128: each byte gives 7 bits, lowest first, and a set high bit means
    // another byte follows. For example 0x85 0x01 gives 5 | 1<<7 = 133. Ten bytes at most, for
    // shifts 0 to 63.
    bool vint(std::uint64_t& value) {
        value = 0;
        for (int shift = 0; shift < 70; shift += 7) {
            if (at_ >= bytes_.size()) {
                return false;
            }
            const auto byte = static_cast<std::uint8_t>(bytes_[at_++]);
            // The tenth byte lands at bit 63, so only its lowest bit fits; a continuation bit
            // there runs the loop out and also fails.
            if (shift == 63 && (byte & 0x7e) != 0) {
                return false;  // more than 64 bits
            }
            value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0) {
                return true;
            }
        }
        return false;
    }
    bool skip(std::uint64_t n) {
        // at_ never passes the size, so this subtraction cannot wrap, and n is compared as 64 bits
        // before any narrowing.
        if (n > bytes_.size() - at_) {
            return false;
        }
        at_ += static_cast<std::size_t>(n);
        return true;
    }
    bool take(std::uint64_t n, std::string_view& out) {
        if (n > bytes_.size() - at_) {
            return false;
        }
        out = bytes_.substr(at_, static_cast<std::size_t>(n));
        at_ += static_cast<std::size_t>(n);
        return true;
    }
    std::size_t position() const { return at_; }

  private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

// Whether a file header's extra area holds a file encryption record.
bool hasEncryptionRecord(std::string_view extra, bool& encrypted) {
    // Each record is a vint size, then that many bytes starting with a vint type; encrypted is set
    // when any record's type is the encryption one. An empty area gives true with encrypted false;
    // a record running past the area gives false.
    Cursor c(extra);
    encrypted = false;
    while (c.position() < extra.size()) {
        std::uint64_t size = 0;
        std::uint64_t type = 0;
        if (!c.vint(size)) {
            return false;
        }
        std::string_view record;
        if (!c.take(size, record)) {
            return false;
        }
        Cursor r(record);
        if (!r.vint(type)) {
            return false;
        }
        if (type == kRecordEncryption) {
            encrypted = true;
        }
    }
    return true;
}

}  // namespace

std::optional<std::vector<Rar5Member>> readRar5Members(int fd, bool* ended) {
    // ended starts false so every early return leaves it false.
    if (ended != nullptr) {
        *ended = false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 0) {
        return std::nullopt;
    }
    const auto fileSize = static_cast<std::uint64_t>(st.st_size);
    std::string bytes;
    if (fileSize < kSignature.size() || !readAt(fd, 0, kSignature.size(), bytes) ||
        bytes != kSignature) {
        return std::nullopt;
    }
    std::vector<Rar5Member> members;
    std::uint64_t offset = kSignature.size();
    while (offset < fileSize && members.size() < kMaxMembers) {
        // CRC32, then the header's size as a vint of at most 3 bytes
        // (2 MiB), then the header.
        std::string head;
        // At most 7 bytes: 4 of CRC and up to 3 of size. Near the file's end fewer are read, and
        // fewer than 5 cannot hold both.
        const std::size_t headSize =
            static_cast<std::size_t>(std::min<std::uint64_t>(7, fileSize - offset));
        if (headSize < 5 || !readAt(fd, offset, headSize, head)) {
            return std::nullopt;
        }
        // A size whose vint does not end within the bytes read fails here.
        Cursor sizeCursor(std::string_view(head).substr(4));
        std::uint64_t headerSize = 0;
        if (!sizeCursor.vint(headerSize) || headerSize == 0 || headerSize > kMaxHeaderSize) {
            return std::nullopt;
        }
        const std::uint64_t sizeBytes = sizeCursor.position();
        // headerStart is at most offset plus the bytes read, so never past the file's end, and the
        // subtraction below cannot wrap.
        const std::uint64_t headerStart = offset + 4 + sizeBytes;
        if (headerSize > fileSize - headerStart) {
            return std::nullopt;
        }
        std::string header;
        // The size field is read together with the header because the CRC covers both.
        if (!readAt(fd, offset + 4, static_cast<std::size_t>(sizeBytes + headerSize), header)) {
            return std::nullopt;
        }
        std::uint32_t storedCrc = 0;
        // Stored little-endian: bytes 78 56 34 12 give 0x12345678.
        for (int i = 3; i >= 0; --i) {
            storedCrc =
                (storedCrc << 8) | static_cast<std::uint8_t>(head[static_cast<std::size_t>(i)]);
        }
        const auto crc = static_cast<std::uint32_t>(::crc32(
            0L, reinterpret_cast<const Bytef*>(header.data()), static_cast<uInt>(header.size())));
        if (crc != storedCrc) {
            return std::nullopt;
        }

        // Skips the size field so the cursor starts at the header type.
        Cursor c(std::string_view(header).substr(static_cast<std::size_t>(sizeBytes)));
        std::uint64_t type = 0;
        std::uint64_t flags = 0;
        std::uint64_t extraSize = 0;
        std::uint64_t dataSize = 0;
        // Extra and data sizes are present only when their flags are set, else they stay 0; an
        // extra area larger than the header is refused.
        if (!c.vint(type) || !c.vint(flags) || ((flags & kHasExtra) != 0 && !c.vint(extraSize)) ||
            ((flags & kHasData) != 0 && !c.vint(dataSize)) || extraSize > headerSize) {
            return std::nullopt;
        }
        if (type == kEncryption) {
            return std::nullopt;  // every later header is encrypted
        }
        if (type == kEnd) {
            if (ended != nullptr) {
                *ended = true;
            }
            break;
        }
        if (type == kFile) {
            std::uint64_t fileFlags = 0;
            std::uint64_t value = 0;
            std::uint64_t nameSize = 0;
            std::string_view name;
            // value takes fields that are not kept; time and CRC are fixed 4-byte fields, present
            // only by their flags.
            if (!c.vint(fileFlags) || !c.vint(value) /* unpacked size */ ||
                !c.vint(value) /* attributes */ || ((fileFlags & kFileTime) != 0 && !c.skip(4)) ||
                ((fileFlags & kFileCrc) != 0 && !c.skip(4)) || !c.vint(value) /* compression */ ||
                !c.vint(value) /* host OS */ || !c.vint(nameSize) || !c.take(nameSize, name)) {
                return std::nullopt;
            }
            Rar5Member m;
            m.name = std::string(name);
            m.directory = (fileFlags & kFileDirectory) != 0;
            const std::string_view all(header);
            // The extra area is the header's last extraSize bytes. c.position() plus sizeBytes is
            // where the parsed fields end within all, so the check keeps the extra area from
            // overlapping them.
            if (extraSize > all.size() - c.position() - sizeBytes ||
                !hasEncryptionRecord(all.substr(all.size() - extraSize), m.encrypted)) {
                return std::nullopt;
            }
            members.push_back(std::move(m));
        }
        // Every other header (main, service, unknown) is passed over.
        const std::uint64_t next = headerStart + headerSize;
        // Compared against what remains so a huge data size cannot overflow offset. For example
        // headerStart 20, headerSize 30 and dataSize 100 put the next header at 150.
        if (dataSize > fileSize - next) {
            return std::nullopt;
        }
        offset = next + dataSize;
    }
    return members;
}

}  // namespace dirtally
