#include "archive/zip_directory.h"

#include <zlib.h>

#include <algorithm>

#include "archive/zip_records.h"
#include "platform/posix_io.h"
#include "text/utf8.h"

namespace dirtally {

namespace {

using namespace zipformat;  // NOLINT(google-build-using-namespace): the records' own names

static_assert(kArchiveTailLength == kEndSize + kMax16 + kZip64LocatorSize + 1);

void putLe(std::string& b, std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) {
        b.push_back(static_cast<char>(v & 0xFF));
        v >>= 8;
    }
}

void setLe(std::string& b, std::size_t at, std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) {
        b[at + static_cast<std::size_t>(i)] = static_cast<char>(v & 0xFF);
        v >>= 8;
    }
}

bool readAt(int fd, std::uint64_t offset, std::size_t length, std::string& out) {
    out.resize(length);
    return readAllAt(fd, out.data(), length, offset);
}

// The archive open at fd, with its last bytes already in memory: bytes that
// lie within them are taken from there, so a small archive is read once.
struct Source {
    int fd;
    const ArchiveTail& tail;

    bool readAt(std::uint64_t offset, std::size_t length, std::string& out) const {
        if (offset >= tail.offset && offset - tail.offset <= tail.bytes.size() &&
            length <= tail.bytes.size() - (offset - tail.offset)) {
            out.assign(tail.bytes, static_cast<std::size_t>(offset - tail.offset), length);
            return true;
        }
        return dirtally::readAt(fd, offset, length, out);
    }
};

// The archive-wide figures, from the end record or its Zip64 counterpart.
struct EndFigures {
    std::uint64_t count = 0;
    std::uint64_t directoryOffset = 0;
    std::uint64_t directorySize = 0;
    std::uint64_t directoryLimit = 0;  // the directory must end before this
    bool zip64 = false;
};

// Reads the figures of the end record at tail[p]; the tail is the archive's
// last bytes, from tailOffset on.
bool readEndFigures(const Source& source, std::string_view tail, std::uint64_t tailOffset,
                    std::size_t p, EndFigures& out, std::string& comment) {
    const std::uint64_t endOffset = tailOffset + p;
    const auto disk = le(tail, p + 4, 2);
    const auto directoryDisk = le(tail, p + 6, 2);
    const auto countHere = le(tail, p + 8, 2);
    out.count = le(tail, p + 10, 2);
    out.directorySize = le(tail, p + 12, 4);
    out.directoryOffset = le(tail, p + 16, 4);
    out.directoryLimit = endOffset;
    comment = std::string(tail.substr(p + kEndSize, le(tail, p + 20, 2)));

    const bool hasLocator =
        p >= kZip64LocatorSize && le(tail, p - kZip64LocatorSize, 4) == kZip64LocatorSignature;
    if (!hasLocator) {
        return disk == 0 && directoryDisk == 0 && countHere == out.count;
    }
    const std::size_t l = p - kZip64LocatorSize;
    const std::uint64_t zip64Offset = le(tail, l + 8, 8);
    if (le(tail, l + 4, 4) != 0 || le(tail, l + 16, 4) > 1 ||
        zip64Offset > endOffset - kZip64LocatorSize ||
        endOffset - kZip64LocatorSize - zip64Offset < kZip64EndSize) {
        return false;
    }
    std::string z;
    if (!source.readAt(zip64Offset, kZip64EndSize, z) || le(z, 0, 4) != kZip64EndSignature ||
        le(z, 16, 4) != 0 || le(z, 20, 4) != 0 || le(z, 24, 8) != le(z, 32, 8)) {
        return false;
    }
    out.count = le(z, 32, 8);
    out.directorySize = le(z, 40, 8);
    out.directoryOffset = le(z, 48, 8);
    out.directoryLimit = zip64Offset;
    out.zip64 = true;
    return true;
}

// Info-ZIP's Unicode path extra field: a version byte (1), the CRC-32 of the
// stored name it stands for, and the name in UTF-8.
constexpr std::uint16_t kUnicodePathId = 0x7075;

// What libzip takes for a UTF-8 name: printable ASCII, tabs and line ends,
// and UTF-8 sequences. Valid UTF-8 without other control characters is sure
// to pass; a name it takes that this refuses only makes the two readings
// differ, and the archive is then left alone.
bool plainUtf8Name(std::string_view s) {
    return !s.empty() && utf8::isValid(s) && std::none_of(s.begin(), s.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 && b != '\t' && b != '\r' && b != '\n';
    });
}

// The name of the record r's Unicode path field, where the first such field
// fits its stored name; else empty.
std::string unicodeNameOf(std::string_view r, const std::string& name, std::size_t extraAt,
                          std::size_t extraLength) {
    std::size_t x = extraAt;
    const std::size_t extraEnd = extraAt + extraLength;
    while (extraEnd - x >= 4) {
        const std::size_t id = le(r, x, 2);
        const std::size_t size = le(r, x + 2, 2);
        if (extraEnd - x - 4 < size) {
            break;
        }
        if (id == kUnicodePathId) {
            if (size > 5 && r[x + 4] == 1 &&
                le(r, x + 5, 4) == crc32(0L, reinterpret_cast<const Bytef*>(name.data()),
                                         static_cast<uInt>(name.size()))) {
                const std::string_view unicode = r.substr(x + 9, size - 5);
                if (plainUtf8Name(unicode)) {
                    return std::string(unicode);
                }
            }
            break;
        }
        x += 4 + size;
    }
    return {};
}

// Reads one central directory record at d[at]; false when it is cut off or
// its Zip64 figures are missing.
bool readEntry(std::string_view d, std::size_t at, ZipDirectoryEntry& e, std::size_t& length) {
    if (d.size() - at < kCentralHeaderSize || le(d, at, 4) != kCentralSignature) {
        return false;
    }
    const std::size_t nameLength = le(d, at + 28, 2);
    const std::size_t extraLength = le(d, at + 30, 2);
    const std::size_t commentLength = le(d, at + 32, 2);
    length = kCentralHeaderSize + nameLength + extraLength + commentLength;
    if (d.size() - at < length) {
        return false;
    }
    e.record = std::string(d.substr(at, length));
    e.name = e.record.substr(kCentralHeaderSize, nameLength);
    const std::string_view r = e.record;
    e.unicodeName = unicodeNameOf(r, e.name, kCentralHeaderSize + nameLength, extraLength);
    e.crc = static_cast<std::uint32_t>(le(r, 16, 4));
    e.compressedSize = le(r, 20, 4);
    e.size = le(r, 24, 4);
    e.localOffset = le(r, 42, 4);
    e.offsetField = 42;
    e.offsetWidth = 4;
    std::uint64_t diskStart = le(r, 34, 2);

    // Saturated fields are in the Zip64 extra field, in this order.
    const bool bigSize = e.size == kMax32;
    const bool bigCompressed = e.compressedSize == kMax32;
    const bool bigOffset = e.localOffset == kMax32;
    const bool bigDisk = diskStart == kMax16;
    if (bigSize || bigCompressed || bigOffset || bigDisk) {
        std::size_t x = kCentralHeaderSize + nameLength;
        const std::size_t extraEnd = x + extraLength;
        bool found = false;
        while (!found && extraEnd - x >= 4) {
            const std::size_t id = le(r, x, 2);
            const std::size_t size = le(r, x + 2, 2);
            if (extraEnd - x - 4 < size) {
                break;
            }
            if (id == kZip64ExtraId) {
                std::size_t f = x + 4;
                const std::size_t fieldsEnd = f + size;
                auto take = [&](bool wanted, int width, std::uint64_t& value) {
                    if (!wanted) {
                        return true;
                    }
                    if (fieldsEnd - f < static_cast<std::size_t>(width)) {
                        return false;
                    }
                    value = le(r, f, width);
                    f += static_cast<std::size_t>(width);
                    return true;
                };
                if (!take(bigSize, 8, e.size) || !take(bigCompressed, 8, e.compressedSize)) {
                    return false;
                }
                if (bigOffset) {
                    e.offsetField = f;
                    e.offsetWidth = 8;
                }
                if (!take(bigOffset, 8, e.localOffset) || !take(bigDisk, 4, diskStart)) {
                    return false;
                }
                found = true;
            }
            x += 4 + size;
        }
        if (!found) {
            return false;
        }
    }
    return diskStart == 0;
}

// Reads the directory that the end record at tail[p] describes.
bool readDirectoryAt(const Source& source, std::string_view tail, std::uint64_t tailOffset,
                     std::size_t p, ZipLayoutCheck check, ZipDirectory& out) {
    out = ZipDirectory{};
    EndFigures end;
    if (!readEndFigures(source, tail, tailOffset, p, end, out.comment)) {
        return false;
    }
    out.zip64 = end.zip64;
    if (check == ZipLayoutCheck::LocalHeaders) {
        // Where a reader that counts back from the end record finds the
        // directory: just before the Zip64 end record, which lies just before
        // the locator, or just before the end record. The directory named
        // must be that one, at the offset stated: else such readers take
        // other bytes for it, or other offsets for the members.
        const std::uint64_t endOffset = tailOffset + p;
        const std::uint64_t countedBack =
            end.zip64 ? endOffset - kZip64LocatorSize - kZip64EndSize : endOffset;
        if (end.directoryLimit != countedBack || end.directorySize > countedBack ||
            end.directoryOffset != countedBack - end.directorySize) {
            return false;
        }
    }
    if (end.directoryOffset > end.directoryLimit ||
        end.directorySize > end.directoryLimit - end.directoryOffset ||
        end.count > end.directorySize / kCentralHeaderSize) {
        return false;
    }
    std::string directory;
    if (!source.readAt(end.directoryOffset, static_cast<std::size_t>(end.directorySize),
                       directory)) {
        return false;
    }

    // Every record the directory holds counts, up to its declared size:
    // writers that predate Zip64 let the 16-bit count wrap past 65,535
    // members, so there it only has to agree modulo 65,536. A Zip64 count
    // is exact.
    std::size_t at = 0;
    while (at < directory.size()) {
        ZipDirectoryEntry e;
        std::size_t length = 0;
        if (!readEntry(directory, at, e, length)) {
            return false;
        }
        at += length;
        out.entries.push_back(std::move(e));
    }
    const std::uint64_t records = out.entries.size();
    if (end.zip64 ? records != end.count
                  : records < end.count || (records - end.count) % 0x10000 != 0) {
        return false;
    }
    if (check == ZipLayoutCheck::CentralDirectoryOnly) {
        return true;
    }

    // Each member's bytes must lie before the directory, one after another.
    struct Span {
        std::uint64_t start;
        std::uint64_t minimumEnd;  // local header, name, extra field and data
        std::size_t entry;
    };
    std::vector<Span> spans;
    spans.reserve(out.entries.size());
    for (std::size_t i = 0; i < out.entries.size(); ++i) {
        const ZipDirectoryEntry& e = out.entries[i];
        std::string local;
        if (e.localOffset > end.directoryOffset ||
            end.directoryOffset - e.localOffset < kLocalHeaderSize ||
            !source.readAt(e.localOffset, kLocalHeaderSize, local) ||
            le(local, 0, 4) != kLocalSignature) {
            return false;
        }
        const std::uint64_t headerEnd =
            e.localOffset + kLocalHeaderSize + le(local, 26, 2) + le(local, 28, 2);
        if (headerEnd > end.directoryOffset || e.compressedSize > end.directoryOffset - headerEnd) {
            return false;
        }
        spans.push_back({e.localOffset, headerEnd + e.compressedSize, i});
    }

    std::sort(spans.begin(), spans.end(),
              [](const Span& a, const Span& b) { return a.start < b.start; });
    out.prefixSize = spans.empty() ? end.directoryOffset : spans.front().start;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const std::uint64_t next = i + 1 < spans.size() ? spans[i + 1].start : end.directoryOffset;
        if (spans[i].minimumEnd > next) {
            return false;
        }
        out.entries[spans[i].entry].localEnd = next;
    }
    return true;
}

// True when the end record at tail[p] could lead a reader to a directory,
// judged leniently: a Zip64 one always; else its directory must lie before it
// and be empty or start with a central record. Stricter checks come later,
// for the one record that passes.
bool mayLeadToDirectory(const Source& source, std::string_view tail, std::uint64_t tailOffset,
                        std::size_t p) {
    const std::uint64_t count = le(tail, p + 10, 2);
    const std::uint64_t size = le(tail, p + 12, 4);
    const std::uint64_t offset = le(tail, p + 16, 4);
    const bool hasLocator =
        p >= kZip64LocatorSize && le(tail, p - kZip64LocatorSize, 4) == kZip64LocatorSignature;
    if (hasLocator || count == kMax16 || size == kMax32 || offset == kMax32) {
        return true;
    }
    const std::uint64_t endOffset = tailOffset + p;
    if (offset > endOffset || size > endOffset - offset) {
        return false;
    }
    std::string head;
    return size == 0 || (source.readAt(offset, 4, head) && le(head, 0, 4) == kCentralSignature);
}

}  // namespace

bool readArchiveTail(int fd, std::uint64_t size, ArchiveTail& out) {
    const std::uint64_t length = std::min<std::uint64_t>(size, kArchiveTailLength);
    out.offset = size - length;
    return readAt(fd, out.offset, static_cast<std::size_t>(length), out.bytes);
}

bool readZipDirectory(int fd, std::uint64_t size, ZipDirectory& out) {
    ArchiveTail tail;
    return readArchiveTail(fd, size, tail) && readZipDirectory(fd, size, tail, out);
}

bool readZipDirectory(int fd, std::uint64_t size, const ArchiveTail& archiveTail, ZipDirectory& out,
                      ZipLayoutCheck check) {
    out = ZipDirectory{};
    const Source source{fd, archiveTail};
    const std::uint64_t tailSize =
        std::min<std::uint64_t>(size, kEndSize + kMax16 + kZip64LocatorSize);
    if (tailSize < kEndSize || archiveTail.offset + archiveTail.bytes.size() != size ||
        archiveTail.bytes.size() < tailSize) {
        return false;
    }
    const std::string_view tail =
        std::string_view(archiveTail.bytes).substr(archiveTail.bytes.size() - tailSize);
    // Every place that holds an end record's signature is looked at. Exactly
    // one may lead a reader to a directory: with two, readers may disagree on
    // which is the archive (trailing bytes that end in a stray end record, an
    // archive in the comment or in a member's data), and a rewrite would keep
    // only one of them. The first bytes of a full-length tail are where
    // readers look for the Zip64 locator, not for the end record.
    const std::size_t first =
        tail.size() == kEndSize + kMax16 + kZip64LocatorSize ? kZip64LocatorSize : 0;
    const std::uint64_t tailOffset = size - tailSize;
    const std::string_view signature("PK\x05\x06", 4);
    std::size_t chosen = std::string_view::npos;
    for (std::size_t p = tail.find(signature, first);
         p != std::string_view::npos && p + kEndSize <= tail.size();
         p = tail.find(signature, p + 1)) {
        if (p + kEndSize + le(tail, p + 20, 2) > tail.size() ||
            !mayLeadToDirectory(source, tail, tailOffset, p)) {
            continue;
        }
        if (chosen != std::string_view::npos) {
            return false;
        }
        chosen = p;
    }
    if (chosen == std::string_view::npos) {
        return false;
    }
    // Readers that count back take the last signature in the file, whatever
    // follows it; an archive behind this one's end record (another archive
    // appended, or one stored in its comment) is the one they read.
    if (check == ZipLayoutCheck::LocalHeaders && tail.rfind(signature) != chosen) {
        return false;
    }
    return readDirectoryAt(source, tail, tailOffset, chosen, check, out);
}

bool makeZipMember(std::string name, std::string_view bytes, std::time_t modified,
                   NewZipMember& out) {
    if (bytes.size() >= kMax32 || name.empty() || name.size() > kMax16) {
        return false;
    }
    out = NewZipMember{};
    out.utf8Name = !utf8::isValid(name) ? false : std::any_of(name.begin(), name.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x80;
    });
    out.name = std::move(name);
    out.size = bytes.size();
    out.crc = static_cast<std::uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));

    // Raw deflate; kept only when it makes the member smaller. The window
    // and hash need not be larger than the text: a description is a few
    // hundred bytes, and the full-size tables cost more than compressing it.
    int windowBits = 9;
    while (windowBits < MAX_WBITS && (std::size_t{1} << windowBits) < bytes.size()) {
        ++windowBits;
    }
    const int memLevel = std::min(8, windowBits - 6);
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -windowBits, memLevel,
                     Z_DEFAULT_STRATEGY) == Z_OK) {
        std::string packed(deflateBound(&z, static_cast<uLong>(bytes.size())), '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        z.avail_in = static_cast<uInt>(bytes.size());
        z.next_out = reinterpret_cast<Bytef*>(packed.data());
        z.avail_out = static_cast<uInt>(packed.size());
        if (deflate(&z, Z_FINISH) == Z_STREAM_END && z.total_out < bytes.size()) {
            packed.resize(z.total_out);
            out.data = std::move(packed);
            out.method = 8;
        }
        deflateEnd(&z);
    }
    if (out.method == 0) {
        out.data = std::string(bytes);
    }

    struct tm t {};
    localtime_r(&modified, &t);
    if (t.tm_year < 80) {  // DOS dates start in 1980
        t = tm{};
        t.tm_year = 80;
        t.tm_mday = 1;
    }
    out.dosTime = static_cast<std::uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
    out.dosDate =
        static_cast<std::uint16_t>(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
    return true;
}

namespace {

// The fields local header and central record share, from "version needed"
// to the name's length.
void putCommonFields(std::string& b, const NewZipMember& m, std::uint16_t versionNeeded) {
    putLe(b, versionNeeded, 2);
    putLe(b, m.utf8Name ? 0x0800 : 0, 2);
    putLe(b, m.method, 2);
    putLe(b, m.dosTime, 2);
    putLe(b, m.dosDate, 2);
    putLe(b, m.crc, 4);
    putLe(b, m.data.size(), 4);
    putLe(b, m.size, 4);
    putLe(b, m.name.size(), 2);
}

std::uint16_t versionNeeded(const NewZipMember& m) {
    return m.method == 8 ? 20 : 10;
}

}  // namespace

std::string zipLocalHeader(const NewZipMember& m) {
    std::string b;
    putLe(b, kLocalSignature, 4);
    putCommonFields(b, m, versionNeeded(m));
    putLe(b, 0, 2);  // no extra field
    b += m.name;
    return b;
}

std::string zipCentralRecord(const NewZipMember& m, std::uint64_t localOffset) {
    const bool zip64 = localOffset >= kMax32;
    std::string b;
    putLe(b, kCentralSignature, 4);
    putLe(b, (3 << 8) | 45, 2);  // made on Unix, by a Zip64-aware writer
    putCommonFields(b, m, zip64 ? 45 : versionNeeded(m));
    putLe(b, zip64 ? 12 : 0, 2);  // extra field
    putLe(b, 0, 2);               // comment
    putLe(b, 0, 2);               // disk
    putLe(b, 0, 2);               // internal attributes: binary
    putLe(b, std::uint64_t{0100644} << 16, 4);
    putLe(b, zip64 ? kMax32 : localOffset, 4);
    b += m.name;
    if (zip64) {
        putLe(b, kZip64ExtraId, 2);
        putLe(b, 8, 2);
        putLe(b, localOffset, 8);
    }
    return b;
}

std::string zipMovedRecord(const ZipDirectoryEntry& e, std::uint64_t localOffset) {
    std::string b = e.record;
    setLe(b, e.offsetField, localOffset, e.offsetWidth);
    return b;
}

std::string zipEndRecords(std::uint64_t count, std::uint64_t directoryOffset,
                          std::uint64_t directorySize, std::string_view comment) {
    const bool zip64 = count >= kMax16 || directoryOffset >= kMax32 || directorySize >= kMax32;
    std::string b;
    if (zip64) {
        const std::uint64_t zip64Offset = directoryOffset + directorySize;
        putLe(b, kZip64EndSignature, 4);
        putLe(b, kZip64EndSize - 12, 8);
        putLe(b, (3 << 8) | 45, 2);
        putLe(b, 45, 2);
        putLe(b, 0, 4);
        putLe(b, 0, 4);
        putLe(b, count, 8);
        putLe(b, count, 8);
        putLe(b, directorySize, 8);
        putLe(b, directoryOffset, 8);
        putLe(b, kZip64LocatorSignature, 4);
        putLe(b, 0, 4);
        putLe(b, zip64Offset, 8);
        putLe(b, 1, 4);
    }
    const auto clamp = [](std::uint64_t v, std::uint64_t max) { return std::min(v, max); };
    putLe(b, kEndSignature, 4);
    putLe(b, 0, 2);
    putLe(b, 0, 2);
    putLe(b, clamp(count, kMax16), 2);
    putLe(b, clamp(count, kMax16), 2);
    putLe(b, clamp(directorySize, kMax32), 4);
    putLe(b, clamp(directoryOffset, kMax32), 4);
    comment = comment.substr(0, kMax16);
    putLe(b, comment.size(), 2);
    b += comment;
    return b;
}

}  // namespace dirtally
