#include "archive/zip_direct_read.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "archive/zip_directory.h"
#include "archive/zip_records.h"
#include "text/case_mapping.h"
#include "text/utf8.h"

namespace dirtally {

namespace {

using namespace zipformat;  // NOLINT(google-build-using-namespace): the records' own names

constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
constexpr std::uint16_t kWinZipAes = 99;

// General purpose flags.
constexpr std::uint16_t kEncrypted = 0x0001;
constexpr std::uint16_t kPatchData = 0x0020;
constexpr std::uint16_t kStrongEncryption = 0x0040;
constexpr std::uint16_t kUtf8Names = 0x0800;
constexpr std::uint16_t kMaskedDirectory = 0x2000;

// Info-ZIP's Unicode path: libzip shows the name it holds, where its CRC
// fits, in place of the stored one.
constexpr std::uint16_t kUnicodePathId = 0x7075;

// Local extra fields are seldom longer than this; the first read of a member
// outside the archive's tail takes it in, so that one read is enough.
constexpr std::size_t kLocalExtraAllowance = 512;

bool readAllThrough(FileSystem& fs, int fd, char* data, std::size_t size, std::uint64_t offset) {
    while (size > 0) {
        std::size_t got = 0;
        if (fs.readAt(fd, data, size, offset, got) != 0 || got == 0) {
            return false;
        }
        data += got;
        size -= got;
        offset += got;
    }
    return true;
}

// libzip refuses a name or comment flagged as UTF-8 unless it is printable
// ASCII and UTF-8 sequences; control characters count as neither. Strictly
// valid UTF-8 without them is sure to pass.
bool plainUtf8(std::string_view s) {
    return utf8::isValid(s) && std::none_of(s.begin(), s.end(), [](char c) {
               return static_cast<unsigned char>(c) < 0x20;
           });
}

// True when libzip reads this central record as DirTally does, so that it
// neither refuses the archive over it nor names or sizes the member another
// way. libzip reads every record when it opens an archive, so every record
// counts, not only the one that matches.
bool plainRecord(const ZipDirectoryEntry& e) {
    const std::string_view r = e.record;
    const auto flags = static_cast<std::uint16_t>(le(r, 8, 2));
    const std::size_t nameLength = le(r, 28, 2);
    const std::size_t extraLength = le(r, 30, 2);
    // Zip64 figures and AES records are checked by libzip in ways not
    // repeated here: records that hold them are left to it.
    if (le(r, 20, 4) == kMax32 || le(r, 24, 4) == kMax32 || le(r, 42, 4) == kMax32 ||
        le(r, 34, 2) == kMax16 || le(r, 10, 2) == kWinZipAes || e.name.empty()) {
        return false;
    }
    if ((flags & kUtf8Names) != 0 &&
        (!plainUtf8(e.name) ||
         !plainUtf8(r.substr(kCentralHeaderSize + nameLength + extraLength)))) {
        return false;
    }
    // The extra field: whole fields, one after another, to its very end.
    std::size_t x = kCentralHeaderSize + nameLength;
    const std::size_t end = x + extraLength;
    while (x < end) {
        if (end - x < 4) {
            return false;
        }
        const std::size_t id = le(r, x, 2);
        const std::size_t size = le(r, x + 2, 2);
        if (end - x - 4 < size || id == kUnicodePathId) {
            return false;
        }
        x += 4 + size;
    }
    return true;
}

// The name as libzip gives it: a NUL byte in it shows as a space.
bool matchesAsLibzipNames(const std::string& stored, const std::vector<std::string>& specs) {
    if (stored.find('\0') == std::string::npos) {
        return matchesSpecs(stored, specs);
    }
    std::string shown = stored;
    std::replace(shown.begin(), shown.end(), '\0', ' ');
    return matchesSpecs(shown, specs);
}

// The stored data, decoded: true only when it is exactly the declared size
// made from exactly the declared compressed bytes, with the declared CRC.
bool decode(std::uint16_t method, std::string_view data, std::uint64_t size, std::uint32_t crc,
            std::string& out) {
    if (method == kStored) {
        out.assign(data);
    } else {
        // One byte more than declared: a stream that goes on is caught.
        out.resize(static_cast<std::size_t>(size) + 1);
        z_stream z{};
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
            return false;
        }
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z.avail_in = static_cast<uInt>(data.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        const int status = inflate(&z, Z_FINISH);
        const bool whole = status == Z_STREAM_END && z.avail_in == 0 && z.total_out == size;
        inflateEnd(&z);
        if (!whole) {
            return false;
        }
        out.resize(static_cast<std::size_t>(size));
    }
    return out.size() == size && crc32(0L, reinterpret_cast<const Bytef*>(out.data()),
                                       static_cast<uInt>(out.size())) == crc;
}

// The matching member's bytes, from the tail where its local header and data
// lie within it, else from one more read (two when its local extra field is
// unusually long).
DirectReadOutcome readMember(FileSystem& fs, int fd, std::uint64_t fileSize,
                             const ArchiveTail& tail, const ZipDirectoryEntry& e,
                             std::string& bytes) {
    const std::string_view r = e.record;
    const auto flags = static_cast<std::uint16_t>(le(r, 8, 2));
    const auto method = static_cast<std::uint16_t>(le(r, 10, 2));
    if ((flags & (kEncrypted | kPatchData | kStrongEncryption | kMaskedDirectory)) != 0 ||
        (method != kStored && method != kDeflated) || e.size > kDirectReadLimit ||
        e.compressedSize > kDirectReadLimit || (method == kStored && e.compressedSize != e.size) ||
        e.localOffset > fileSize || fileSize - e.localOffset < kLocalHeaderSize) {
        return DirectReadOutcome::Declined;
    }

    std::string buffer;
    std::string_view span;  // from the local header on
    const auto take = [&](std::uint64_t length) {
        length = std::min(length, fileSize - e.localOffset);
        if (e.localOffset >= tail.offset) {
            span = std::string_view(tail.bytes)
                       .substr(static_cast<std::size_t>(e.localOffset - tail.offset));
            return true;
        }
        buffer.resize(static_cast<std::size_t>(length));
        span = buffer;
        return readAllThrough(fs, fd, buffer.data(), buffer.size(), e.localOffset);
    };
    if (!take(kLocalHeaderSize + e.name.size() + kLocalExtraAllowance + e.compressedSize) ||
        span.size() < kLocalHeaderSize || le(span, 0, 4) != kLocalSignature) {
        return DirectReadOutcome::Declined;
    }
    const std::size_t nameLength = le(span, 26, 2);
    const std::uint64_t dataStart = kLocalHeaderSize + nameLength + le(span, 28, 2);
    const std::uint64_t needed = dataStart + e.compressedSize;
    if (needed > fileSize - e.localOffset ||
        (needed > span.size() && (!take(needed) || span.size() < needed))) {
        return DirectReadOutcome::Declined;
    }
    // A local header that disagrees with the directory on what matters here
    // is a damaged or doctored archive: libzip's reading of it decides.
    if (le(span, 8, 2) != method || (le(span, 6, 2) & kEncrypted) != 0 ||
        span.substr(kLocalHeaderSize, nameLength) != e.name) {
        return DirectReadOutcome::Declined;
    }
    std::string decoded;
    if (!decode(method,
                span.substr(static_cast<std::size_t>(dataStart),
                            static_cast<std::size_t>(e.compressedSize)),
                e.size, e.crc, decoded)) {
        return DirectReadOutcome::Declined;
    }
    bytes = std::move(decoded);
    return DirectReadOutcome::Read;
}

}  // namespace

bool matchesSpecs(std::string_view stored, const std::vector<std::string>& specs) {
    if (stored.find('/') != std::string_view::npos) {
        return false;
    }
    for (const std::string& spec : specs) {
        if (equalsNoCase(stored, spec)) {
            return true;
        }
    }
    return false;
}

DirectReadOutcome readFirstMatchDirectly(FileSystem& fs, int fd, std::uint64_t size,
                                         const std::vector<std::string>& specs,
                                         std::string& bytes) {
    bytes.clear();
    ArchiveTail tail;
    tail.offset = size - std::min(size, kArchiveTailLength);
    tail.bytes.resize(static_cast<std::size_t>(size - tail.offset));
    if (!readAllThrough(fs, fd, tail.bytes.data(), tail.bytes.size(), tail.offset)) {
        return DirectReadOutcome::Declined;
    }
    // Without the local headers: libzip reads none of them when it opens an
    // archive, only the one of the member it extracts.
    ZipDirectory directory;
    if (!readZipDirectory(fd, size, tail, directory, ZipLayoutCheck::CentralDirectoryOnly) ||
        directory.zip64 || directory.entries.size() > kMax16) {
        return DirectReadOutcome::Declined;
    }
    const ZipDirectoryEntry* match = nullptr;
    for (const ZipDirectoryEntry& e : directory.entries) {
        if (!plainRecord(e)) {
            return DirectReadOutcome::Declined;
        }
        if (match == nullptr && matchesAsLibzipNames(e.name, specs)) {
            match = &e;
        }
    }
    if (match == nullptr) {
        return DirectReadOutcome::NoMatch;
    }
    return readMember(fs, fd, size, tail, *match, bytes);
}

}  // namespace dirtally
