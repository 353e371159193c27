#include "archive/libarchive_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

#include "archive/libarchive_api.h"
#include "archive/rar5_headers.h"
#include "platform/file_system.h"
#include "platform/posix_io.h"
#include "text/case_mapping.h"

namespace dirtally {

namespace {

constexpr std::size_t kBlockSize = 64 * 1024;

// libarchive's functions; readArchiveDescription loads them before anything
// here is called.
const LibArchive& la() {
    return *loadLibArchive();
}

struct ArchiveFree {
    void operator()(archive* a) const { la().archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The member's name when it stands at the root ("./" in front allowed), or
// an empty view: a member in a folder, or above the root ("../"), is never
// a description.
std::string_view rootName(const char* pathname) {
    std::string_view name = pathname == nullptr ? std::string_view() : std::string_view(pathname);
    while (name.substr(0, 2) == "./") {
        name.remove_prefix(2);
    }
    if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) {
        return {};
    }
    return name;
}

bool sameNameNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && endsWithNoCase(a, b);
}

// What libarchive's last error means as a result code. Its errors carry
// words rather than kinds, so encryption and unsupported methods are told
// apart by them; the rest is a damaged directory (header) or damaged data.
// entry: the member whose data failed, whose own encryption is asked (the
// archive's flag says only that some member is encrypted); null for a
// header, where the archive's flag stands for encrypted headers.
std::int16_t failureCode(archive* a, archive_entry* entry) {
    const char* text = la().archive_error_string(a);
    const std::string_view why = text == nullptr ? std::string_view() : std::string_view(text);
    // Asked only once a format has taken the archive: before that libarchive
    // has no reader to ask.
    const bool formatKnown = la().archive_format(a) != 0;
    const bool encrypted = entry != nullptr
                               ? la().archive_entry_is_encrypted(entry) != 0
                               : formatKnown && la().archive_read_has_encrypted_entries(a) > 0;
    if (encrypted || contains(why, "ncrypt") || contains(why, "assphrase") ||
        contains(why, "assword")) {
        return ArchiveResult::Encrypted;
    }
    if (contains(why, "nsupported") || contains(why, "not supported") ||
        contains(why, "nknown codec") || contains(why, "nexpected codec") ||
        contains(why, "nknown compression")) {
        return ArchiveResult::UnsupportedMethod;
    }
    return entry != nullptr ? ArchiveResult::DamagedData : ArchiveResult::NotAnArchive;
}

ArchiveReading failed(std::int16_t code, std::string why) {
    ArchiveReading r;
    r.result = code;
    r.errorText = std::move(why);
    return r;
}

std::string libarchiveError(archive* a) {
    const char* text = la().archive_error_string(a);
    return text == nullptr ? "libarchive failed" : text;
}

// A header could not be read: the archive's directory, or the archive as
// a whole, is at fault. after: the member read last, if any.
ArchiveReading failedHeader(archive* a, const std::string& after) {
    return failed(failureCode(a, nullptr),
                  after.empty() ? libarchiveError(a)
                                : "the header after " + after + ": " + libarchiveError(a));
}

// The data of a member could not be read or passed over: the member is
// named, whether it is the description or one before it.
ArchiveReading failedMember(archive* a, archive_entry* entry, const std::string& member,
                            bool description) {
    ArchiveReading r = failed(failureCode(a, entry), member + ": " + libarchiveError(a));
    r.faultyMember = member;
    r.faultInDescription = description;
    return r;
}

void supportFormat(archive* a, ArchiveFormat format) {
    switch (format) {
        case ArchiveFormat::SevenZip:
            la().archive_read_support_format_7zip(a);
            break;
        case ArchiveFormat::Rar:
            la().archive_read_support_format_rar(a);
            la().archive_read_support_format_rar5(a);
            break;
        case ArchiveFormat::Lha:
            la().archive_read_support_format_lha(a);
            break;
        case ArchiveFormat::Cab:
            la().archive_read_support_format_cab(a);
            break;
        case ArchiveFormat::Tar:
            la().archive_read_support_format_tar(a);
            la().archive_read_support_filter_gzip(a);
            la().archive_read_support_filter_bzip2(a);
            la().archive_read_support_filter_xz(a);
            la().archive_read_support_filter_zstd(a);
            break;
        case ArchiveFormat::Iso:
            la().archive_read_support_format_iso9660(a);
            break;
        case ArchiveFormat::None:
            break;
    }
}

// Whether passing over a member unpacks it: in a solid block or a compressed
// stream the data before the description must be unpacked to reach it; plain
// tar, LHA and ISO 9660 seek past it.
bool skipUnpacks(archive* a, ArchiveFormat format) {
    switch (format) {
        case ArchiveFormat::Tar:
            return la().archive_filter_count(a) > 1;
        case ArchiveFormat::SevenZip:
        case ArchiveFormat::Rar:
        case ArchiveFormat::Cab:
            return true;
        case ArchiveFormat::Lha:
        case ArchiveFormat::Iso:
        case ArchiveFormat::None:
            break;
    }
    return false;
}

// The description is out of reach within the budget; member: the one that
// would pass it (of size bytes, 0 when not known), or empty where headers
// and names did.
ArchiveReading overBudget(std::uint64_t budget, const std::string& member, std::uint64_t size) {
    const std::string limit = std::to_string(budget / (1024 * 1024)) + " MiB";
    const std::string sizeText = size == 0 ? "" : " (" + std::to_string(size) + " bytes)";
    ArchiveReading r = failed(ArchiveResult::UnpackBudget,
                              member.empty() ? "the headers and names before any description "
                                               "take more than the first " +
                                                   limit + " unpacked"
                                             : member + sizeText +
                                                   " would take the unpacking "
                                                   "past the first " +
                                                   limit);
    r.faultyMember = member;
    return r;
}

ArchiveReading failedDescription(std::int16_t code, const std::string& member,
                                 const std::string& why) {
    ArchiveReading r = failed(code, member + why);
    r.faultyMember = member;
    r.faultInDescription = true;
    return r;
}

// Reads the current member whole, refusing more than the description limit.
// encrypted: DirTally knows the member to be encrypted where libarchive
// does not say so. wholeSizeKnown: a member with fewer bytes than its
// declared size is not whole in this file (a RAR member going on in the
// next volume of a set).
ArchiveReading readMember(archive* a, archive_entry* entry, const std::string& member,
                          bool encrypted, bool wholeSizeKnown) {
    if (encrypted || la().archive_entry_is_encrypted(entry) != 0) {
        return failedDescription(ArchiveResult::Encrypted, member, " is encrypted");
    }
    const bool sizeSet = la().archive_entry_size_is_set(entry) != 0;
    const auto declared =
        static_cast<std::uint64_t>(std::max<la_int64_t>(la().archive_entry_size(entry), 0));
    if (sizeSet && declared > kDescriptionLimit) {
        return failedDescription(ArchiveResult::TooLarge, member, " is larger than 1 MiB");
    }
    ArchiveReading r;
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        const int got = la().archive_read_data_block(a, &block, &size, &offset);
        if (got == ARCHIVE_EOF) {
            break;
        }
        if (got < ARCHIVE_WARN) {
            return failedMember(a, entry, member, true);
        }
        // A hole (in a sparse tar member) reads as zeros.
        const auto at = static_cast<std::uint64_t>(std::max<la_int64_t>(offset, 0));
        if (at + size > kDescriptionLimit) {
            return failedDescription(ArchiveResult::TooLarge, member, " is larger than 1 MiB");
        }
        if (at > r.bytes.size()) {
            r.bytes.resize(at, '\0');
        }
        r.bytes.replace(at, std::min(size, r.bytes.size() - at), static_cast<const char*>(block),
                        size);
    }
    if (wholeSizeKnown && sizeSet && r.bytes.size() < declared) {
        return failedDescription(
            ArchiveResult::DamagedData, member,
            ": only " + std::to_string(r.bytes.size()) + " of its " + std::to_string(declared) +
                " bytes are in this file (the rest in the next volume of a set, or the archive "
                "is cut)");
    }
    return r;
}

}  // namespace

ArchiveFormat archiveFormatByName(std::string_view name) {
    struct Ending {
        std::string_view text;
        ArchiveFormat format;
    };
    static constexpr std::array<Ending, 17> kEndings{{
        {".7z", ArchiveFormat::SevenZip},
        {".rar", ArchiveFormat::Rar},
        {".lzh", ArchiveFormat::Lha},
        {".lha", ArchiveFormat::Lha},
        {".cab", ArchiveFormat::Cab},
        {".iso", ArchiveFormat::Iso},
        {".tar", ArchiveFormat::Tar},
        {".tar.gz", ArchiveFormat::Tar},
        {".tgz", ArchiveFormat::Tar},
        {".tar.bz2", ArchiveFormat::Tar},
        {".tbz2", ArchiveFormat::Tar},
        {".tbz", ArchiveFormat::Tar},
        {".tar.xz", ArchiveFormat::Tar},
        {".txz", ArchiveFormat::Tar},
        {".tar.zst", ArchiveFormat::Tar},
        {".tzst", ArchiveFormat::Tar},
        {".tar.bz", ArchiveFormat::Tar},
    }};
    for (const Ending& e : kEndings) {
        if (name.size() > e.text.size() && endsWithNoCase(name, e.text)) {
            return e.format;
        }
    }
    return ArchiveFormat::None;
}

namespace {

// How members before the description are passed over: skipped as
// libarchive does it, or (a 7z's second try) unpacked here.
enum class PassOver { Skip, ReadThrough };

// readArchiveDescription, counting the unpacked bytes in unpacked; skipped
// tells whether a member with data was skipped where skipping unpacks.
// The archive open for reading at fd, read from its start (the
// descriptor's offset moves; it is not closed).
ArchiveReading readOpenDescription(int fd, ArchiveFormat format, std::uint64_t unpackBudget,
                                   PassOver passOver, std::uint64_t& unpacked, bool& skipped) {
    if (format == ArchiveFormat::None) {
        return failed(ArchiveResult::NotAnArchive, "not an archive DirTally reads");
    }
    if (std::string why; loadLibArchive(&why) == nullptr) {
        // Not kept by the description cache: read again once it is there.
        return failed(ArchiveResult::CannotOpen, "libarchive cannot be loaded: " + why);
    }
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        return failed(ArchiveResult::CannotOpen, "cannot read the archive from its start");
    }
    ArchivePtr owner(la().archive_read_new());
    archive* a = owner.get();
    if (a == nullptr) {
        return failed(ArchiveResult::CannotOpen, "libarchive could not start");
    }
    supportFormat(a, format);
    if (la().archive_read_open_fd(a, fd, kBlockSize) != ARCHIVE_OK) {
        return failedHeader(a, {});
    }

    // libarchive 3.6 reads past the encryption record of a RAR 5 member and
    // hands out its encrypted bytes: such a member is told by the archive's
    // own headers, read when a description is about to be taken from it.
    std::optional<std::optional<std::vector<Rar5Member>>> rar5;
    auto encryptedInRar5 = [&](const char* pathname) {
        if (format != ArchiveFormat::Rar || pathname == nullptr) {
            return false;
        }
        if (!rar5) {
            rar5 = readRar5Members(fd);
        }
        if (!*rar5) {
            return false;
        }
        for (const Rar5Member& m : **rar5) {
            if (!m.directory && m.name == pathname) {
                return m.encrypted;
            }
        }
        return false;
    };

    std::optional<ArchiveReading> descSdi;
    archive_entry* entry = nullptr;
    std::string previous;  // the member before, named in a failing header's error
    for (;;) {
        const int next = la().archive_read_next_header(a, &entry);
        // A compressed tar is unpacked by libarchive as it goes: its headers
        // and long names count as much as the members' data (a header may
        // be a megabyte-long name, and libarchive takes up to 32 of them in
        // one step).
        const bool stream = format == ArchiveFormat::Tar && la().archive_filter_count(a) > 1;
        if (stream) {
            unpacked =
                std::max<std::uint64_t>(unpacked, static_cast<std::uint64_t>(std::max<la_int64_t>(
                                                      la().archive_filter_bytes(a, 0), 0)));
        }
        if (next == ARCHIVE_EOF) {
            break;
        }
        if (unpacked > unpackBudget) {
            return overBudget(unpackBudget, {}, 0);
        }
        if (next < ARCHIVE_WARN) {
            return failedHeader(a, previous);
        }
        const char* pathname = la().archive_entry_pathname(entry);
        std::string member =
            pathname == nullptr ? std::string("a member without a name") : std::string(pathname);
        const std::string_view name = rootName(pathname);
        const bool isFile = la().archive_entry_filetype(entry) == AE_IFREG;
        const bool whole = format == ArchiveFormat::Rar;
        if (isFile && sameNameNoCase(name, "FILE_ID.DIZ")) {
            return readMember(a, entry, member, encryptedInRar5(pathname), whole);
        }
        if (isFile && !descSdi && sameNameNoCase(name, "DESC.SDI")) {
            descSdi = readMember(a, entry, member, encryptedInRar5(pathname), whole);
            previous = std::move(member);
            continue;
        }
        // Every other member is passed over as libarchive skips it, never
        // unpacked here: a folder or a link has no data to read, and a
        // member encrypted, packed with a method libarchive lacks or
        // damaged is no concern of the description's unless it shares its
        // solid block, where reading the description says so.
        const bool sizeSet = la().archive_entry_size_is_set(entry) != 0;
        const auto size =
            static_cast<std::uint64_t>(std::max<la_int64_t>(la().archive_entry_size(entry), 0));
        if (isFile && skipUnpacks(a, format)) {
            // Passing over a member unpacks it (a solid block, a compressed
            // stream): one whose declared size lies beyond the budget puts
            // the description out of reach at once. 7z, RAR and CAB members
            // count in full, solid or not: libarchive does not tell.
            if (sizeSet && size > unpackBudget - std::min(unpacked, unpackBudget)) {
                return overBudget(unpackBudget, member, size);
            }
            const bool encrypted = la().archive_entry_is_data_encrypted(entry) != 0;
            if (sizeSet && !stream && (passOver == PassOver::Skip || encrypted)) {
                unpacked += size;
                skipped = skipped || size > 0;
            }
            if ((!sizeSet || passOver == PassOver::ReadThrough) && !encrypted) {
                // Of unknown size (a RAR member may be), or a 7z's second
                // try: read through here, so that the budget bounds it.
                const void* block = nullptr;
                std::size_t got = 0;
                la_int64_t offset = 0;
                for (;;) {
                    const int read = la().archive_read_data_block(a, &block, &got, &offset);
                    if (read == ARCHIVE_EOF) {
                        break;
                    }
                    if (read < ARCHIVE_WARN) {
                        return failedMember(a, entry, member, false);
                    }
                    unpacked += got;
                    if (unpacked > unpackBudget) {
                        return overBudget(unpackBudget, member, 0);
                    }
                }
            }
        }
        if (la().archive_read_data_skip(a) < ARCHIVE_WARN) {
            return failedMember(a, entry, member, false);
        }
        previous = std::move(member);
    }
    if (descSdi) {
        return *descSdi;
    }
    return failed(ArchiveResult::NothingToDo, "the archive has no FILE_ID.DIZ");
}

// Reads the description of the archive at fd (see readOpenDescription).
// libarchive 3.6 loses its place in a solid 7z block when a skipped member
// ends on a boundary of the packed stream ("Truncated 7-Zip file body" on
// the member after it): where the description then fails, it is tried once
// more with the members before it unpacked, each counted. A member that
// then fails on the way is no news (it was skipped as one libarchive cannot
// unpack): the first answer stands.
ArchiveReading readWithSecondTry(int fd, ArchiveFormat format, std::uint64_t unpackBudget) {
    std::uint64_t unpacked = 0;
    bool skipped = false;
    ArchiveReading r =
        readOpenDescription(fd, format, unpackBudget, PassOver::Skip, unpacked, skipped);
    if (format == ArchiveFormat::SevenZip && skipped && r.result != ArchiveResult::Success &&
        r.faultInDescription) {
        std::uint64_t again = 0;
        ArchiveReading second =
            readOpenDescription(fd, format, unpackBudget, PassOver::ReadThrough, again, skipped);
        if (second.result == ArchiveResult::Success || second.faultInDescription) {
            r = std::move(second);
            unpacked = again;
        }
    }
    r.unpacked = unpacked;
    return r;
}

}  // namespace

ArchiveReading readArchiveDescription(const std::string& path, ArchiveFormat format,
                                      std::uint64_t unpackBudget) {
    if (format == ArchiveFormat::None) {
        return failed(ArchiveResult::NotAnArchive, "not an archive DirTally reads");
    }
    std::string why;
    if (loadLibArchive(&why) == nullptr) {
        // Not kept by the description cache: read again once it is there.
        return failed(ArchiveResult::CannotOpen, "libarchive cannot be loaded: " + why);
    }
    struct stat st {};
    const int fd = openRegularFile(path, &st, &why);
    if (fd < 0) {
        return failed(ArchiveResult::CannotOpen, "cannot open the archive: " + why);
    }
    const FdCloser closeFd(fd);
    return readWithSecondTry(fd, format, unpackBudget);
}

ArchiveReading readArchiveDescriptionFromFd(int fd, ArchiveFormat format,
                                            std::uint64_t unpackBudget) {
    return readWithSecondTry(fd, format, unpackBudget);
}

}  // namespace dirtally
