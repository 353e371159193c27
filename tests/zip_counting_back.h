#pragma once

// A ZIP reader that finds the central directory the way Info-ZIP's unzip,
// Python's zipfile and libarchive's seeking reader do, unlike libzip: from
// the last end record signature in the file's last 64 KiB, counting back
// from that record by the directory's size, and taking the bytes between the
// offset the end record states and the place found as a prefix that every
// member's local header offset moves by. Written after Python's zipfile
// (3.11), the one of them that is simplest to follow to the byte; names are
// kept as stored (it does not read Info-ZIP's Unicode path field). The tests
// and the fuzz targets hold DirTally's reading against it: an archive this
// reads otherwise is never rewritten.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dirtally::testing {

struct CountedBackMember {
    std::string name;  // as stored
    std::uint64_t localOffset = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    bool operator==(const CountedBackMember&) const = default;
};

namespace countingback {

inline std::uint64_t le(std::string_view b, std::size_t at, int width) {
    std::uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) {
        v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    }
    return v;
}

}  // namespace countingback

// The members in directory order; nullopt where such a reader refuses the
// archive.
inline std::optional<std::vector<CountedBackMember>> countBackZip(std::string_view b) {
    using countingback::le;
    constexpr std::size_t kEnd = 22;
    constexpr std::size_t kLocator = 20;
    constexpr std::size_t kZip64End = 56;
    constexpr std::size_t kCentral = 46;
    const std::string_view endSignature("PK\x05\x06", 4);
    const std::size_t size = b.size();
    if (size < kEnd) {
        return std::nullopt;
    }
    // An end record without a comment at the very end; else the last
    // signature within the longest comment's reach.
    std::size_t end = 0;
    if (b.substr(size - kEnd, 4) == endSignature && le(b, size - 2, 2) == 0) {
        end = size - kEnd;
    } else {
        const std::size_t from = size > 0x10000 + kEnd ? size - 0x10000 - kEnd : 0;
        const std::size_t found = b.rfind(endSignature);
        if (found == std::string_view::npos || found < from || found + kEnd > size) {
            return std::nullopt;
        }
        end = found;
    }
    std::uint64_t directorySize = le(b, end + 12, 4);
    std::uint64_t directoryOffset = le(b, end + 16, 4);
    bool zip64 = false;
    // The Zip64 end record is taken just before its locator, where one is.
    if (end >= kLocator && le(b, end - kLocator, 4) == 0x07064b50) {
        if (le(b, end - kLocator + 4, 4) != 0 || le(b, end - kLocator + 16, 4) > 1 ||
            end < kLocator + kZip64End) {
            return std::nullopt;
        }
        const std::size_t z = end - kLocator - kZip64End;
        if (le(b, z, 4) == 0x06064b50) {
            directorySize = le(b, z + 40, 8);
            directoryOffset = le(b, z + 48, 8);
            zip64 = true;
        }
    }
    // The directory ends where the Zip64 end record or the end record
    // begins; what lies between the offset stated and where it starts moves
    // every member (modulo 2^64, as the sum is taken; a negative one makes
    // offsets no member has).
    const std::uint64_t counted = zip64 ? end - kLocator - kZip64End : end;
    if (directorySize > counted) {
        return std::nullopt;
    }
    const std::uint64_t start = counted - directorySize;
    const std::uint64_t shift = start - directoryOffset;
    const std::string_view d =
        b.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(directorySize));

    std::vector<CountedBackMember> out;
    std::size_t at = 0;
    while (at < d.size()) {
        if (d.size() - at < kCentral || le(d, at, 4) != 0x02014b50) {
            return std::nullopt;
        }
        const std::size_t nameLength = le(d, at + 28, 2);
        const std::size_t extraLength = le(d, at + 30, 2);
        const std::size_t commentLength = le(d, at + 32, 2);
        if (d.size() - at - kCentral < nameLength + extraLength + commentLength) {
            return std::nullopt;
        }
        CountedBackMember m;
        m.name = std::string(d.substr(at + kCentral, nameLength));
        m.crc = static_cast<std::uint32_t>(le(d, at + 16, 4));
        m.compressedSize = le(d, at + 20, 4);
        m.size = le(d, at + 24, 4);
        m.localOffset = le(d, at + 42, 4);
        // Zip64 figures for the saturated fields, in their order, from every
        // Zip64 extra field; an extra field that runs past its record is
        // refused.
        std::string_view extra = d.substr(at + kCentral + nameLength, extraLength);
        while (extra.size() >= 4) {
            const std::size_t id = le(extra, 0, 2);
            const std::size_t length = le(extra, 2, 2);
            if (length + 4 > extra.size()) {
                return std::nullopt;
            }
            if (id == 0x0001) {
                std::string_view fields = extra.substr(4, length);
                const auto take = [&fields](std::uint64_t& value) {
                    if (fields.size() < 8) {
                        return false;
                    }
                    value = le(fields, 0, 8);
                    fields.remove_prefix(8);
                    return true;
                };
                if ((m.size == 0xFFFFFFFF || m.size == ~std::uint64_t{0}) && !take(m.size)) {
                    return std::nullopt;
                }
                if (m.compressedSize == 0xFFFFFFFF && !take(m.compressedSize)) {
                    return std::nullopt;
                }
                if (m.localOffset == 0xFFFFFFFF && !take(m.localOffset)) {
                    return std::nullopt;
                }
            }
            extra.remove_prefix(length + 4);
        }
        m.localOffset += shift;
        out.push_back(std::move(m));
        at += kCentral + nameLength + extraLength + commentLength;
    }
    return out;
}

}  // namespace dirtally::testing
