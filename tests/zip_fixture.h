#pragma once

// Test helpers that build real ZIP archives with libzip in a temporary folder
// and damage them in known ways. Header only; used by every test that needs an
// archive.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixture.h"

namespace dirtally::testing {

enum class Method { Store, Deflate, Bzip2 };
enum class Encryption { None, Aes256, Traditional };

struct Member {
    std::string name;  // stored name; a name ending in "/" is a folder entry
    std::string bytes;
    Method method = Method::Deflate;
    Encryption encryption = Encryption::None;
    std::string password = "secret";
};

// An archive with no members: the 22-byte end record alone (libzip writes no
// file for an archive without members).
inline void makeEmptyZip(const std::string& path) {
    std::string eocd("PK\x05\x06", 4);
    eocd.append(18, '\0');
    writeBytes(path, eocd);
}

inline void appendLe(std::string& b, std::uint32_t v, int width) {
    for (int i = 0; i < width; ++i) {
        b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
}

// An end of central directory record (no comment; the count is cut to 16 bits
// as writers that predate Zip64 cut it).
inline std::string endRecord(std::uint32_t count, std::uint32_t directorySize,
                             std::uint32_t directoryOffset) {
    std::string e;
    appendLe(e, 0x06054b50, 4);
    appendLe(e, 0, 2);
    appendLe(e, 0, 2);
    appendLe(e, count & 0xFFFF, 2);
    appendLe(e, count & 0xFFFF, 2);
    appendLe(e, directorySize, 4);
    appendLe(e, directoryOffset, 4);
    appendLe(e, 0, 2);
    return e;
}

// A stored archive written record by record, so that tests can give its end
// record figures no well-behaved writer would: the members are stored, each
// local header followed by its data, then the central directory and the end
// record. Returns the bytes; directoryOffset and directorySize say where its
// central directory lies.
struct CraftedZip {
    std::string bytes;
    std::uint32_t directoryOffset = 0;
    std::uint32_t directorySize = 0;
    std::vector<std::string> records;  // the central records, in order
};

// endCount: the entry count the end record gives (all members when negative).
// centralExtra goes into every central record; memberExtras[i], when given,
// into both headers of member i, as writers put their extra fields.
inline CraftedZip craftZip(const std::vector<std::pair<std::string, std::string>>& members,
                           long endCount = -1, const std::string& centralExtra = {},
                           const std::vector<std::string>& memberExtras = {}) {
    CraftedZip z;
    std::string& b = z.bytes;
    std::vector<std::uint32_t> offsets;
    const auto extraOf = [&memberExtras](std::size_t i) {
        return i < memberExtras.size() ? memberExtras[i] : std::string();
    };
    for (std::size_t i = 0; i < members.size(); ++i) {
        const auto& [name, data] = members[i];
        offsets.push_back(static_cast<std::uint32_t>(b.size()));
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
        appendLe(b, 0x04034b50, 4);
        appendLe(b, 10, 2);  // version needed
        appendLe(b, 0, 2);   // flags
        appendLe(b, 0, 2);   // stored
        appendLe(b, 0, 2);   // time
        appendLe(b, 0x5021, 2);
        appendLe(b, crc, 4);
        appendLe(b, static_cast<std::uint32_t>(data.size()), 4);
        appendLe(b, static_cast<std::uint32_t>(data.size()), 4);
        appendLe(b, static_cast<std::uint32_t>(name.size()), 2);
        appendLe(b, static_cast<std::uint32_t>(extraOf(i).size()), 2);
        b += name;
        b += extraOf(i);
        b += data;
    }
    z.directoryOffset = static_cast<std::uint32_t>(b.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        const auto& [name, data] = members[i];
        std::string r;
        appendLe(r, 0x02014b50, 4);
        appendLe(r, 20, 2);
        r += b.substr(offsets[i] + 4, 26);  // the fields the local header has
        const std::string extra = extraOf(i) + centralExtra;
        r[30] = static_cast<char>(extra.size() & 0xFF);
        r[31] = static_cast<char>(extra.size() >> 8);
        appendLe(r, 0, 2);  // comment
        appendLe(r, 0, 2);  // disk
        appendLe(r, 0, 2);  // internal attributes
        appendLe(r, 0, 4);  // external attributes
        appendLe(r, offsets[i], 4);
        r += name;
        r += extra;
        z.records.push_back(r);
        b += r;
    }
    z.directorySize = static_cast<std::uint32_t>(b.size() - z.directoryOffset);
    const auto count = static_cast<std::uint32_t>(endCount < 0 ? members.size() : endCount);
    b += endRecord(count, z.directorySize, z.directoryOffset);
    return z;
}

// Writes path as a new ZIP archive holding members in this order.
inline void makeZip(const std::string& path, const std::vector<Member>& members) {
    if (members.empty()) {
        makeEmptyZip(path);
        return;
    }
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (za == nullptr) {
        throw std::runtime_error("zip_open failed for " + path);
    }
    for (const Member& m : members) {
        zip_int64_t index;
        if (!m.name.empty() && m.name.back() == '/') {
            index = zip_dir_add(za, m.name.c_str(), ZIP_FL_ENC_RAW);
        } else {
            // The buffer is not copied; members outlives zip_close.
            zip_source_t* src = zip_source_buffer(za, m.bytes.data(), m.bytes.size(), 0);
            index = src ? zip_file_add(za, m.name.c_str(), src, ZIP_FL_ENC_RAW) : -1;
            if (index < 0 && src) {
                zip_source_free(src);
            }
        }
        if (index < 0) {
            std::string why = zip_strerror(za);
            zip_discard(za);
            throw std::runtime_error("cannot add " + m.name + ": " + why);
        }
        const auto i = static_cast<zip_uint64_t>(index);
        if (m.name.back() != '/') {
            const zip_int32_t method = m.method == Method::Store   ? ZIP_CM_STORE
                                       : m.method == Method::Bzip2 ? ZIP_CM_BZIP2
                                                                   : ZIP_CM_DEFLATE;
            zip_set_file_compression(za, i, method, 0);
            if (m.encryption != Encryption::None) {
                const zip_uint16_t em =
                    m.encryption == Encryption::Aes256 ? ZIP_EM_AES_256 : ZIP_EM_TRAD_PKWARE;
                if (zip_file_set_encryption(za, i, em, m.password.c_str()) != 0) {
                    std::string why = zip_strerror(za);
                    zip_discard(za);
                    throw std::runtime_error("cannot encrypt " + m.name + ": " + why);
                }
            }
        }
    }
    if (zip_close(za) != 0) {
        std::string why = zip_strerror(za);
        zip_discard(za);
        throw std::runtime_error("zip_close failed for " + path + ": " + why);
    }
}

// Where one member sits in an archive's bytes, found through its central
// directory (little-endian fields as the ZIP format lays them out).
struct EntryLocation {
    std::string name;
    std::size_t centralOffset = 0;  // its central directory header
    std::size_t localOffset = 0;    // its local header
    std::size_t dataOffset = 0;     // first byte of its (compressed) data
    std::uint64_t compressedSize = 0;
};

inline std::uint32_t le(const std::string& b, std::size_t at, int width) {
    std::uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) {
        v = (v << 8) | static_cast<unsigned char>(b.at(at + static_cast<std::size_t>(i)));
    }
    return v;
}

inline void putLe(std::string& b, std::size_t at, std::uint32_t v, int width) {
    for (int i = 0; i < width; ++i) {
        b.at(at + static_cast<std::size_t>(i)) = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
}

inline std::vector<EntryLocation> locateEntries(const std::string& b) {
    const std::size_t eocd = b.rfind(std::string("PK\x05\x06", 4));
    if (eocd == std::string::npos) {
        throw std::runtime_error("no end of central directory record");
    }
    const std::uint32_t count = le(b, eocd + 10, 2);
    std::size_t at = le(b, eocd + 16, 4);
    std::vector<EntryLocation> out;
    for (std::uint32_t n = 0; n < count; ++n) {
        EntryLocation e;
        e.centralOffset = at;
        const std::uint32_t nameLen = le(b, at + 28, 2);
        e.name = b.substr(at + 46, nameLen);
        e.compressedSize = le(b, at + 20, 4);
        e.localOffset = le(b, at + 42, 4);
        e.dataOffset =
            e.localOffset + 30 + le(b, e.localOffset + 26, 2) + le(b, e.localOffset + 28, 2);
        out.push_back(e);
        at += 46 + nameLen + le(b, at + 30, 2) + le(b, at + 32, 2);
    }
    return out;
}

inline EntryLocation locateEntry(const std::string& b, const std::string& name) {
    for (const EntryLocation& e : locateEntries(b)) {
        if (e.name == name) {
            return e;
        }
    }
    throw std::runtime_error("no member " + name);
}

// Cuts the file to its first size bytes.
inline void truncateTo(const std::string& path, std::size_t size) {
    std::filesystem::resize_file(path, size);
}

// Replaces the file with bytes that are not a ZIP archive.
inline void fillWithGarbage(const std::string& path, std::size_t size = 4096) {
    writeBytes(path, pseudoRandomBytes(size, 777));
}

// Flips one byte in the middle of a member's stored data: a stored member then
// fails its CRC check, a deflated one its CRC or its decoding.
inline void flipDataByte(const std::string& path, const std::string& member) {
    std::string b = readBytes(path);
    const EntryLocation e = locateEntry(b, member);
    if (e.compressedSize == 0) {
        throw std::runtime_error("member " + member + " has no data to damage");
    }
    b.at(e.dataOffset + e.compressedSize / 2) ^= 0x55;
    writeBytes(path, b);
}

// Makes both headers of a member claim claimedSize uncompressed bytes (the
// data, CRC and compressed size stay as they are): a member built from 2 MiB
// of zeros then claims to be small and inflates past any limit.
inline void setClaimedSize(const std::string& path, const std::string& member,
                           std::uint32_t claimedSize) {
    std::string b = readBytes(path);
    const EntryLocation e = locateEntry(b, member);
    putLe(b, e.centralOffset + 24, claimedSize, 4);
    putLe(b, e.localOffset + 22, claimedSize, 4);
    writeBytes(path, b);
}

// Sets a member's compression method in both headers (e.g. 9 Deflate64,
// 14 LZMA, 93 zstd: methods DirTally's libzip does not decode).
inline void setMethod(const std::string& path, const std::string& member, std::uint16_t method) {
    std::string b = readBytes(path);
    const EntryLocation e = locateEntry(b, member);
    putLe(b, e.centralOffset + 10, method, 2);
    putLe(b, e.localOffset + 8, method, 2);
    writeBytes(path, b);
}

// The members' names and bytes as libzip reads them back (empty optional when
// the archive cannot be opened or a member cannot be read). By default libzip
// checks that each member's local header agrees with the directory; archives
// written as a stream (sizes only after the data) never do.
struct ReadMember {
    std::string name;
    std::string bytes;
    bool operator==(const ReadMember&) const = default;
};

inline std::optional<std::vector<ReadMember>> readZip(const std::string& path,
                                                      bool checkHeaders = true) {
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY | (checkHeaders ? ZIP_CHECKCONS : 0), &err);
    if (za == nullptr) {
        return std::nullopt;
    }
    std::vector<ReadMember> out;
    const zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        const auto ui = static_cast<zip_uint64_t>(i);
        ReadMember m;
        m.name = zip_get_name(za, ui, ZIP_FL_ENC_RAW);
        zip_file_t* f = zip_fopen_index(za, ui, 0);
        if (f == nullptr) {
            zip_discard(za);
            return std::nullopt;
        }
        char buf[8192];
        zip_int64_t got;
        while ((got = zip_fread(f, buf, sizeof buf)) > 0) {
            m.bytes.append(buf, static_cast<std::size_t>(got));
        }
        const int closeErr = zip_fclose(f);
        if (got < 0 || closeErr != 0) {
            zip_discard(za);
            return std::nullopt;
        }
        out.push_back(std::move(m));
    }
    zip_discard(za);
    return out;
}

// The raw (compressed) bytes of a member as stored, to show that a rewrite
// copied it bit for bit.
inline std::string rawMemberData(const std::string& path, const std::string& member) {
    const std::string b = readBytes(path);
    const EntryLocation e = locateEntry(b, member);
    return b.substr(e.dataOffset, e.compressedSize);
}

// True when `unzip -t` finds the archive and every member intact. The path
// goes to unzip as one argument, whatever bytes it holds.
inline bool unzipTestsClean(const std::string& path) {
    const pid_t pid = ::fork();
    if (pid < 0) {
        return false;
    }
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        ::execlp("unzip", "unzip", "-tqq", path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) {
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace dirtally::testing
