#include "platform/libarchive_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

#include "platform/case_mapping.h"
#include "platform/file_system.h"
#include "platform/libarchive_api.h"
#include "platform/rar5_headers.h"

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

class FdCloser {
  public:
    explicit FdCloser(int fd) : fd_(fd) {}
    ~FdCloser() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;

  private:
    int fd_;
};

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
std::int16_t failureCode(archive* a, bool inData) {
    const char* text = la().archive_error_string(a);
    const std::string_view why = text == nullptr ? std::string_view() : std::string_view(text);
    // Asked only once a format has taken the archive: before that libarchive
    // has no reader to ask.
    const bool formatKnown = la().archive_format(a) != 0;
    if ((formatKnown && la().archive_read_has_encrypted_entries(a) > 0) ||
        contains(why, "ncrypt") || contains(why, "assphrase") || contains(why, "assword")) {
        return ArchiveResult::Encrypted;
    }
    if (contains(why, "nsupported") || contains(why, "not supported") ||
        contains(why, "nknown codec") || contains(why, "nexpected codec") ||
        contains(why, "nknown compression")) {
        return ArchiveResult::UnsupportedMethod;
    }
    return inData ? ArchiveResult::DamagedData : ArchiveResult::NotAnArchive;
}

ArchiveReading failed(std::int16_t code, std::string why) {
    ArchiveReading r;
    r.result = code;
    r.errorText = std::move(why);
    return r;
}

ArchiveReading failedAt(archive* a, bool inData) {
    const char* text = la().archive_error_string(a);
    return failed(failureCode(a, inData), text == nullptr ? "libarchive failed" : text);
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

ArchiveReading overBudget(std::uint64_t budget) {
    return failed(ArchiveResult::UnpackBudget, "the description is not within the first " +
                                                   std::to_string(budget / (1024 * 1024)) +
                                                   " MiB of unpacked data");
}

// Reads the current member whole, refusing more than the description limit.
// encrypted: DirTally knows the member to be encrypted where libarchive
// does not say so.
ArchiveReading readMember(archive* a, archive_entry* entry, bool encrypted) {
    if (encrypted || la().archive_entry_is_encrypted(entry) != 0) {
        return failed(ArchiveResult::Encrypted, "the description is encrypted");
    }
    if (la().archive_entry_size_is_set(entry) != 0 &&
        static_cast<std::uint64_t>(la().archive_entry_size(entry)) > kDescriptionLimit) {
        return failed(ArchiveResult::TooLarge, "the description is larger than 1 MiB");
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
            return failedAt(a, true);
        }
        // A hole (in a sparse tar member) reads as zeros.
        const auto at = static_cast<std::uint64_t>(std::max<la_int64_t>(offset, 0));
        if (at + size > kDescriptionLimit) {
            return failed(ArchiveResult::TooLarge, "the description is larger than 1 MiB");
        }
        if (at > r.bytes.size()) {
            r.bytes.resize(at, '\0');
        }
        r.bytes.replace(at, std::min(size, r.bytes.size() - at), static_cast<const char*>(block),
                        size);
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

ArchiveReading readOpenDescription(int fd, ArchiveFormat format, std::uint64_t unpackBudget,
                                   std::uint64_t& unpacked);

// readArchiveDescription, counting the unpacked bytes in unpacked.
ArchiveReading readDescription(const std::string& path, ArchiveFormat format,
                               std::uint64_t unpackBudget, std::uint64_t& unpacked) {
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
    return readOpenDescription(fd, format, unpackBudget, unpacked);
}

// readDescription on an archive already open, read from its start.
ArchiveReading readOpenDescription(int fd, ArchiveFormat format, std::uint64_t unpackBudget,
                                   std::uint64_t& unpacked) {
    if (format == ArchiveFormat::None) {
        return failed(ArchiveResult::NotAnArchive, "not an archive DirTally reads");
    }
    if (std::string why; loadLibArchive(&why) == nullptr) {
        return failed(ArchiveResult::CannotOpen, "libarchive cannot be loaded: " + why);
    }
    ArchivePtr owner(la().archive_read_new());
    archive* a = owner.get();
    if (a == nullptr) {
        return failed(ArchiveResult::CannotOpen, "libarchive could not start");
    }
    supportFormat(a, format);
    if (la().archive_read_open_fd(a, fd, kBlockSize) != ARCHIVE_OK) {
        return failedAt(a, false);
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
    for (;;) {
        const int next = la().archive_read_next_header(a, &entry);
        if (next == ARCHIVE_EOF) {
            break;
        }
        if (next < ARCHIVE_WARN) {
            return failedAt(a, false);
        }
        const std::string_view name = rootName(la().archive_entry_pathname(entry));
        const bool isFile = la().archive_entry_filetype(entry) == AE_IFREG;
        if (isFile && sameNameNoCase(name, "FILE_ID.DIZ")) {
            return readMember(a, entry, encryptedInRar5(la().archive_entry_pathname(entry)));
        }
        if (isFile && !descSdi && sameNameNoCase(name, "DESC.SDI")) {
            descSdi = readMember(a, entry, encryptedInRar5(la().archive_entry_pathname(entry)));
            continue;
        }
        if (la().archive_entry_is_data_encrypted(entry) != 0 || !skipUnpacks(a, format)) {
            continue;  // the next header passes over the data
        }
        // A member of known size is passed over by unpacking that many bytes:
        // beyond the budget the description is out of reach at once. A
        // compressed tar skips it within libarchive; the others read it
        // through, as libarchive 3.6 loses its place in a solid 7z block
        // after skipping a large member ("Truncated 7-Zip file body").
        if (la().archive_entry_size_is_set(entry) != 0) {
            const auto size =
                static_cast<std::uint64_t>(std::max<la_int64_t>(la().archive_entry_size(entry), 0));
            if (size > unpackBudget - unpacked) {
                return overBudget(unpackBudget);
            }
            if (format == ArchiveFormat::Tar) {
                unpacked += size;
                if (la().archive_read_data_skip(a) < ARCHIVE_WARN) {
                    return failedAt(a, true);
                }
                continue;
            }
        }
        // Unpacked here, counted against the budget.
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        for (;;) {
            const int got = la().archive_read_data_block(a, &block, &size, &offset);
            if (got == ARCHIVE_EOF) {
                break;
            }
            if (got < ARCHIVE_WARN) {
                return failedAt(a, true);
            }
            unpacked += size;
            if (unpacked > unpackBudget) {
                return overBudget(unpackBudget);
            }
        }
    }
    if (descSdi) {
        return *descSdi;
    }
    return failed(ArchiveResult::NothingToDo, "the archive has no FILE_ID.DIZ");
}

}  // namespace

ArchiveReading readArchiveDescription(const std::string& path, ArchiveFormat format,
                                      std::uint64_t unpackBudget) {
    std::uint64_t unpacked = 0;
    ArchiveReading r = readDescription(path, format, unpackBudget, unpacked);
    r.unpacked = unpacked;
    return r;
}

ArchiveReading readArchiveDescriptionFromFd(int fd, ArchiveFormat format,
                                            std::uint64_t unpackBudget) {
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        return failed(ArchiveResult::CannotOpen, "cannot read the archive from its start");
    }
    std::uint64_t unpacked = 0;
    ArchiveReading r = readOpenDescription(fd, format, unpackBudget, unpacked);
    r.unpacked = unpacked;
    return r;
}

}  // namespace dirtally
