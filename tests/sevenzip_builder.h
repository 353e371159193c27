#pragma once

// Small non-solid 7z archives written from the published description of the
// format: each file member in a block of its own, packed by one coder whose
// method id the test gives. With the Copy method (id 00) the packed bytes are
// the member's bytes; with any other id they are taken as that method's
// output, so a test can write a member packed with a method no tool here
// writes (Zstandard, 04 F7 11 01) or filtered by one libarchive does not
// undo (ARM64 0A, RISC-V 0B). The header is written plain, not packed.

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace dirtally::testing {

struct SevenZipMember {
    std::string name;  // "/" between folders
    std::string bytes;
    std::string method = std::string(1, '\0');  // the coder's method id; Copy by default
    bool directory = false;                     // a folder: no data, no block
};

inline const std::string kSevenZipCopy(1, '\0');
inline const std::string kSevenZipZstd("\x04\xf7\x11\x01", 4);
inline const std::string kSevenZipArm64("\x0a", 1);
inline const std::string kSevenZipRiscV("\x0b", 1);

// A 7z number: the first byte's high bits count the bytes that follow (low
// bytes first); its other bits are the value's highest ones.
inline void put7zNumber(std::string& out, std::uint64_t value) {
    int extra = 0;
    while (extra < 8 && value >= (std::uint64_t{1} << (7 * (extra + 1)))) {
        ++extra;
    }
    if (extra == 8) {
        out += '\xff';
    } else {
        const auto mask = static_cast<std::uint8_t>(0xff << (8 - extra));
        out += static_cast<char>(mask | static_cast<std::uint8_t>(value >> (8 * extra)));
    }
    for (int i = 0; i < extra; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xff);
    }
}

inline void put7zLe(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xff);
    }
}

inline std::uint32_t sevenZipCrc(const std::string& bytes) {
    return static_cast<std::uint32_t>(
        ::crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

inline std::string sevenZipArchive(const std::vector<SevenZipMember>& members) {
    std::vector<const SevenZipMember*> files;
    std::string packed;
    for (const SevenZipMember& m : members) {
        if (!m.directory) {
            files.push_back(&m);
            packed += m.bytes;
        }
    }
    std::string h;
    h += '\x01';  // header
    h += '\x04';  // main streams
    h += '\x06';  // pack info: position 0, one stream per file
    put7zNumber(h, 0);
    put7zNumber(h, files.size());
    h += '\x09';  // sizes
    for (const SevenZipMember* m : files) {
        put7zNumber(h, m->bytes.size());
    }
    h += '\x00';
    h += '\x07';  // coders: one block per file, one simple coder per block
    h += '\x0b';
    put7zNumber(h, files.size());
    h += '\x00';  // not external
    for (const SevenZipMember* m : files) {
        h += '\x01';                               // one coder
        h += static_cast<char>(m->method.size());  // simple, no properties
        h += m->method;
    }
    h += '\x0c';  // unpacked sizes
    for (const SevenZipMember* m : files) {
        put7zNumber(h, m->bytes.size());
    }
    h += '\x00';
    h += '\x08';  // substreams: one per block, with its CRC
    h += '\x0a';
    h += '\x01';  // all defined
    for (const SevenZipMember* m : files) {
        put7zLe(h, sevenZipCrc(m->bytes), 4);
    }
    h += '\x00';
    h += '\x00';  // end of main streams
    h += '\x05';  // files
    put7zNumber(h, members.size());
    if (files.size() != members.size()) {
        std::string bits((members.size() + 7) / 8, '\0');
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (members[i].directory) {
                bits[i / 8] = static_cast<char>(bits[i / 8] | (0x80 >> (i % 8)));
            }
        }
        h += '\x0e';  // empty streams
        put7zNumber(h, bits.size());
        h += bits;
    }
    std::string names;
    for (const SevenZipMember& m : members) {
        for (char c : m.name) {  // UTF-16LE; the tests' names are ASCII
            names += c;
            names += '\0';
        }
        names += std::string(2, '\0');
    }
    h += '\x11';  // names
    put7zNumber(h, names.size() + 1);
    h += '\x00';  // not external
    h += names;
    h += '\x00';  // end of files
    h += '\x00';  // end of header

    std::string start;
    put7zLe(start, packed.size(), 8);  // the header's offset after the start header
    put7zLe(start, h.size(), 8);
    put7zLe(start, sevenZipCrc(h), 4);
    std::string out("7z\xbc\xaf\x27\x1c\x00\x04", 8);
    put7zLe(out, sevenZipCrc(start), 4);
    return out + start + packed + h;
}

}  // namespace dirtally::testing
