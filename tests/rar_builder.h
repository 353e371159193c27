#pragma once

// Small RAR 4 and RAR 5 archives, written from the published descriptions
// of the two formats: no free tool writes RAR, and the tests of the RAR
// reading need archives to read. Members are stored (method 0) unless
// told, so the data is the member's bytes; with another method the bytes
// are taken as that method's output, and a member may be marked encrypted
// (its data is then the bytes given, taken as ciphertext). A member may be
// a folder or a symbolic link, or the part of a member split across the
// volumes of a set; the headers may be marked encrypted as a whole.

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace dirtally::testing {

struct RarMember {
    std::string name;  // "/" between folders; stored with "\" in RAR 4
    std::string bytes;
    bool encrypted = false;
    bool directory = false;
    std::string linkTarget = {};  // a symbolic link to this target when not empty
    int method = 0;               // 0 store, 1 to 5 fastest to best
    // The size unpacked; the size of bytes when not given.
    std::uint64_t unpackedSize = ~std::uint64_t{0};
    bool continuedFromPreviousVolume = false;
    bool continuedInNextVolume = false;

    std::uint64_t fullSize() const {
        return unpackedSize == ~std::uint64_t{0} ? bytes.size() : unpackedSize;
    }
};

// The archive as a whole: headers encrypted, solid, or one volume of a set
// (number 0 the first) with more volumes after it or not.
struct RarArchiveOptions {
    bool encryptedHeaders = false;
    bool solid = false;
    bool volume = false;
    unsigned volumeNumber = 0;
    bool moreVolumes = false;
};

inline std::uint32_t crc32Of(const std::string& bytes) {
    return static_cast<std::uint32_t>(
        ::crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

inline void putLe(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xff);
    }
}

// ---- RAR 4: "Rar!\x1a\x07\x00", then blocks of HEAD_CRC (low 16 bits of
// the CRC32 of the rest of the header), HEAD_TYPE, HEAD_FLAGS, HEAD_SIZE.

inline std::string rar4Block(std::uint8_t type, std::uint16_t flags, const std::string& body) {
    std::string rest;
    putLe(rest, type, 1);
    putLe(rest, flags, 2);
    putLe(rest, 2 + 1 + 2 + 2 + body.size(), 2);
    rest += body;
    std::string block;
    putLe(block, crc32Of(rest) & 0xffff, 2);
    return block + rest;
}

// encryptedHeaders: the main header says every later header is encrypted
// (MHD_PASSWORD); what follows it is then bytes no reader can decode.
inline std::string rar4Archive(const std::vector<RarMember>& members,
                               const RarArchiveOptions& options) {
    std::string out("Rar!\x1a\x07\x00", 7);
    std::string mainBody;
    putLe(mainBody, 0, 2);  // RESERVED1
    putLe(mainBody, 0, 4);  // RESERVED2
    std::uint16_t mainFlags = options.encryptedHeaders ? 0x0080 : 0x0000;
    mainFlags |= options.volume ? 0x0001 : 0;                               // MHD_VOLUME
    mainFlags |= options.solid ? 0x0008 : 0;                                // MHD_SOLID
    mainFlags |= options.volume && options.volumeNumber == 0 ? 0x0100 : 0;  // MHD_FIRSTVOLUME
    out += rar4Block(0x73, mainFlags, mainBody);
    if (options.encryptedHeaders) {
        out += std::string("\x5a\x17\xe3\x09\x88\x31\x4c\x02", 8);  // the salt
        out += std::string(64, '\x3c');
        return out;
    }
    for (const RarMember& m : members) {
        std::string name = m.name;
        for (char& c : name) {
            c = c == '/' ? '\\' : c;
        }
        const bool link = !m.linkTarget.empty();
        const std::string& data = link ? m.linkTarget : m.bytes;
        std::string body;
        putLe(body, data.size(), 4);                        // PACK_SIZE
        putLe(body, link ? data.size() : m.fullSize(), 4);  // UNP_SIZE
        putLe(body, link ? 3 : 2, 1);                       // HOST_OS: Unix for a link, or Windows
        putLe(body, crc32Of(data), 4);
        putLe(body, 0x2a6b0000, 4);       // FTIME, DOS date and time: 2001-03-11 00:00
        putLe(body, 29, 1);               // UNP_VER 2.9
        putLe(body, 0x30 + m.method, 1);  // METHOD: 0x30 store to 0x35 best
        putLe(body, name.size(), 2);
        // ATTR: a link's Unix mode, a folder, or an archive bit.
        putLe(body, link ? 0120777 : m.directory ? 0x10 : 0x20, 4);
        body += name;
        std::uint16_t flags = 0x8000;                         // LONG_BLOCK: data follows the header
        flags |= m.continuedFromPreviousVolume ? 0x0001 : 0;  // LHD_SPLIT_BEFORE
        flags |= m.continuedInNextVolume ? 0x0002 : 0;        // LHD_SPLIT_AFTER
        flags |= m.directory ? 0x00e0 : 0;                    // LHD_DIRECTORY
        if (m.encrypted) {
            flags |= 0x0004 | 0x0400;  // encrypted, with a salt
            body += std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
        }
        out += rar4Block(0x74, flags, body);
        out += data;
    }
    // End of archive, with EARC_NEXT_VOLUME where another volume follows.
    out += rar4Block(0x7b, options.moreVolumes ? 0x4001 : 0x4000, "");
    return out;
}

inline std::string rar4Archive(const std::vector<RarMember>& members,
                               bool encryptedHeaders = false) {
    return rar4Archive(members, RarArchiveOptions{.encryptedHeaders = encryptedHeaders});
}

// ---- RAR 5: "Rar!\x1a\x07\x01\x00", then headers of CRC32, header size
// (vint), type, flags, [extra size], [data size], fields, extra area.

inline void putVint(std::string& out, std::uint64_t value) {
    do {
        std::uint8_t byte = value & 0x7f;
        value >>= 7;
        if (value != 0) {
            byte |= 0x80;
        }
        out += static_cast<char>(byte);
    } while (value != 0);
}

// fields: what follows the header flags (extra and data sizes included).
inline std::string rar5Header(const std::string& typeFlagsAndFields) {
    std::string sized;
    putVint(sized, typeFlagsAndFields.size());
    sized += typeFlagsAndFields;
    std::string out;
    putLe(out, crc32Of(sized), 4);
    return out + sized;
}

inline std::string rar5Archive(const std::vector<RarMember>& members,
                               const RarArchiveOptions& options) {
    std::string out("Rar!\x1a\x07\x01\x00", 8);
    if (options.encryptedHeaders) {
        // The archive encryption header: AES-256, no check value, KDF count
        // 15, a salt; every header after it is encrypted.
        std::string h;
        putVint(h, 4);  // type
        putVint(h, 0);  // header flags
        putVint(h, 0);  // encryption version
        putVint(h, 0);  // encryption flags
        h += '\x0f';
        h += std::string(16, '\x5a');
        out += rar5Header(h);
        out += std::string(16, '\x11');  // IV of the next header
        out += std::string(64, '\x3c');
        return out;
    }
    std::string main;
    putVint(main, 1);  // type: main archive header
    putVint(main, 0);  // header flags
    const bool numbered = options.volume && options.volumeNumber > 0;
    // Archive flags: a volume, its number given, solid.
    putVint(main,
            (options.volume ? 0x0001 : 0) | (numbered ? 0x0002 : 0) | (options.solid ? 0x0004 : 0));
    if (numbered) {
        putVint(main, options.volumeNumber);
    }
    out += rar5Header(main);
    for (const RarMember& m : members) {
        std::string extra;
        if (m.encrypted) {
            std::string record;
            putVint(record, 0x01);              // file encryption record
            putVint(record, 0);                 // version: AES-256
            putVint(record, 0);                 // flags
            record += '\x0f';                   // KDF count
            record += std::string(16, '\x22');  // salt
            record += std::string(16, '\x33');  // IV
            putVint(extra, record.size());
            extra += record;
        }
        if (!m.linkTarget.empty()) {
            std::string record;
            putVint(record, 0x05);  // file system redirection record
            putVint(record, 1);     // a Unix symbolic link
            putVint(record, 0);     // flags
            putVint(record, m.linkTarget.size());
            record += m.linkTarget;
            putVint(extra, record.size());
            extra += record;
        }
        std::string h;
        putVint(h, 2);  // type: file header
        // Header flags: extra area, data area, data from the previous
        // volume, data going on in the next.
        putVint(h, (extra.empty() ? 0 : 0x0001) | 0x0002 |
                       (m.continuedFromPreviousVolume ? 0x0008 : 0) |
                       (m.continuedInNextVolume ? 0x0010 : 0));
        if (!extra.empty()) {
            putVint(h, extra.size());
        }
        putVint(h, m.bytes.size());                       // data size
        putVint(h, 0x0004 | (m.directory ? 0x0001 : 0));  // file flags: CRC32, folder
        putVint(h, m.fullSize());                         // unpacked size
        // Attributes: a link's Unix mode, a folder's or a file's.
        putVint(h, !m.linkTarget.empty() ? 0120777 : m.directory ? 0x10 : 0x20);
        putLe(h, crc32Of(m.bytes), 4);
        // Compression: version 0, the method in bits 7 to 9, and a solid
        // member (bit 6) after the first of a solid archive.
        const bool solidMember = options.solid && &m != &members.front();
        putVint(h, (static_cast<std::uint64_t>(m.method) << 7) | (solidMember ? 0x40 : 0));
        putVint(h, m.linkTarget.empty() ? 0 : 1);  // host OS: Windows, Unix for a link
        putVint(h, m.name.size());
        h += m.name;
        h += extra;
        out += rar5Header(h);
        out += m.bytes;
    }
    std::string end;
    putVint(end, 5);                            // type: end of archive
    putVint(end, 0);                            // header flags
    putVint(end, options.moreVolumes ? 1 : 0);  // end flags: not the last volume
    out += rar5Header(end);
    return out;
}

inline std::string rar5Archive(const std::vector<RarMember>& members,
                               bool encryptedHeaders = false) {
    return rar5Archive(members, RarArchiveOptions{.encryptedHeaders = encryptedHeaders});
}

}  // namespace dirtally::testing
