// readArchiveDescription against a plain libarchive loop on the same bytes.
// The first byte picks the format (7z, RAR, LHA, CAB, tar, ISO 9660), the
// rest is the archive. The loop opens it with the same readers, walks the
// headers, letting libarchive skip every other member, and takes the first
// root FILE_ID.DIZ (ASCII case ignored, "./" in front allowed), else the
// first root DESC.SDI, reading it whole. Where both read a description they
// must give the same bytes, and DirTally must not miss one the loop read.
// DirTally too lets libarchive skip every other member; a failure of its
// own must say why, and one in a member that is not the description must
// name it. One side failing alone is counted, not a finding: DirTally
// stops at its unpack budget (which in a compressed tar counts headers and
// long names too), takes no description found only in part (a RAR member
// going on in the next volume), reads a RAR 5 member's encryption from the
// archive's headers, and reads a member of unknown size through.
//
// DIRTALLY_FUZZ_STATS=1 prints the counts at exit.

#include <archive.h>
#include <archive_entry.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "archive/libarchive_reader.h"

namespace dirtally::fuzz {
namespace {

struct Counts {
    std::uint64_t inputs = 0;
    std::uint64_t bothRead = 0;
    std::uint64_t bothNone = 0;
    std::uint64_t oursOnly = 0;
    std::uint64_t loopOnly = 0;
    std::uint64_t neither = 0;
};
Counts counts;

void printCounts() {
    std::fprintf(stderr,
                 "archive_description_fuzzer: %" PRIu64 " inputs, %" PRIu64
                 " read by both, %" PRIu64 " without a description in both, %" PRIu64
                 " read by DirTally alone, %" PRIu64 " by the loop alone, %" PRIu64 " by neither\n",
                 counts.inputs, counts.bothRead, counts.bothNone, counts.oursOnly, counts.loopOnly,
                 counts.neither);
}

constexpr ArchiveFormat kFormats[] = {ArchiveFormat::SevenZip, ArchiveFormat::Rar,
                                      ArchiveFormat::Lha,      ArchiveFormat::Cab,
                                      ArchiveFormat::Tar,      ArchiveFormat::Iso};

void support(archive* a, ArchiveFormat format) {
    switch (format) {
        case ArchiveFormat::SevenZip:
            archive_read_support_format_7zip(a);
            break;
        case ArchiveFormat::Rar:
            archive_read_support_format_rar(a);
            archive_read_support_format_rar5(a);
            break;
        case ArchiveFormat::Lha:
            archive_read_support_format_lha(a);
            break;
        case ArchiveFormat::Cab:
            archive_read_support_format_cab(a);
            break;
        case ArchiveFormat::Tar:
            archive_read_support_format_tar(a);
            archive_read_support_filter_gzip(a);
            archive_read_support_filter_bzip2(a);
            archive_read_support_filter_xz(a);
            archive_read_support_filter_zstd(a);
            break;
        case ArchiveFormat::Iso:
            archive_read_support_format_iso9660(a);
            break;
        case ArchiveFormat::None:
            break;
    }
}

bool isRootName(const char* path, std::string_view want) {
    if (path == nullptr) {
        return false;
    }
    std::string_view name(path);
    while (name.substr(0, 2) == "./") {
        name.remove_prefix(2);
    }
    if (name.size() != want.size()) {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
        if (c != want[i]) {
            return false;
        }
    }
    return true;
}

// The member's bytes, or nothing when it cannot be read whole within 1 MiB.
std::optional<std::string> readWhole(archive* a) {
    std::string bytes;
    char buffer[16384];
    for (;;) {
        const la_ssize_t got = archive_read_data(a, buffer, sizeof buffer);
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            return bytes;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
        if (bytes.size() > kDescriptionLimit) {
            return std::nullopt;
        }
    }
}

enum class Loop { Read, None, Failed };

// The plain loop. Members declared larger than the unpack budget end it
// (Failed), so that a few bytes of zstd cannot keep it unpacking for long.
Loop loopRead(const std::uint8_t* data, std::size_t size, ArchiveFormat format,
              std::string& bytes) {
    archive* a = archive_read_new();
    support(a, format);
    Loop result = Loop::Failed;
    std::optional<std::string> descSdi;
    bool descSdiSeen = false;
    if (archive_read_open_memory(a, data, size) == ARCHIVE_OK) {
        archive_entry* entry = nullptr;
        for (;;) {
            const int next = archive_read_next_header(a, &entry);
            if (next == ARCHIVE_EOF) {
                result = Loop::None;
                break;
            }
            if (next < ARCHIVE_WARN) {
                break;
            }
            if (archive_entry_size_is_set(entry) != 0 &&
                archive_entry_size(entry) > static_cast<la_int64_t>(kUnpackBudget)) {
                break;
            }
            const bool file = archive_entry_filetype(entry) == AE_IFREG;
            const char* path = archive_entry_pathname(entry);
            if (file && isRootName(path, "FILE_ID.DIZ")) {
                std::optional<std::string> read =
                    archive_entry_is_encrypted(entry) != 0 ? std::nullopt : readWhole(a);
                if (read) {
                    bytes = std::move(*read);
                    result = Loop::Read;
                }
                descSdiSeen = false;  // FILE_ID.DIZ decides, read or not
                break;
            }
            if (file && !descSdiSeen && isRootName(path, "DESC.SDI")) {
                descSdiSeen = true;
                if (archive_entry_is_encrypted(entry) == 0) {
                    descSdi = readWhole(a);
                }
            }
        }
    }
    archive_read_free(a);
    if (result == Loop::None && descSdiSeen) {
        if (!descSdi) {
            return Loop::Failed;
        }
        bytes = std::move(*descSdi);
        return Loop::Read;
    }
    return result;
}

}  // namespace
}  // namespace dirtally::fuzz

// libarchive's 7z reader asks malloc for what a damaged header claims (some
// terabytes) and reports an error when it gets nothing; the sanitizer must
// give it nothing instead of stopping there.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dirtally;
    using namespace dirtally::fuzz;
    static const bool stats = [] {
        const char* env = std::getenv("DIRTALLY_FUZZ_STATS");
        if (env != nullptr && *env != '0') {
            std::atexit(printCounts);
        }
        return true;
    }();
    (void)stats;
    if (size < 1) {
        return 0;
    }
    const ArchiveFormat format = kFormats[data[0] % std::size(kFormats)];
    ++data;
    --size;
    ++counts.inputs;

    // DirTally reads a file: the bytes go to one in memory.
    const int fd = memfd_create("archive", MFD_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, data + written, size - written);
        if (n <= 0) {
            ::close(fd);
            return 0;
        }
        written += static_cast<std::size_t>(n);
    }
    const ArchiveReading ours =
        readArchiveDescription("/proc/self/fd/" + std::to_string(fd), format);
    ::close(fd);

    std::string loopBytes;
    const Loop loop = loopRead(data, size, format, loopBytes);

    const bool oursRead = ours.result == ArchiveResult::Success;
    if (!oursRead && ours.errorText.empty()) {
        std::fprintf(stderr, "FINDING: code %d without a reason\n", ours.result);
        std::abort();
    }
    if (!ours.faultyMember.empty() && !ours.faultInDescription &&
        ours.errorText.find(ours.faultyMember) == std::string::npos) {
        std::fprintf(stderr, "FINDING: the member at fault is not named: %s\n",
                     ours.errorText.c_str());
        std::abort();
    }
    if (oursRead && loop == Loop::Read) {
        ++counts.bothRead;
        if (ours.bytes != loopBytes) {
            std::fprintf(stderr,
                         "FINDING: the two read different descriptions (%zu and %zu bytes)\n",
                         ours.bytes.size(), loopBytes.size());
            std::abort();
        }
    } else if (ours.result == ArchiveResult::NothingToDo && loop == Loop::Read) {
        std::fprintf(stderr, "FINDING: DirTally found no description where the loop read one\n");
        std::abort();
    } else if (ours.result == ArchiveResult::NothingToDo && loop == Loop::None) {
        ++counts.bothNone;
    } else if (oursRead) {
        ++counts.oursOnly;
    } else if (loop == Loop::Read) {
        ++counts.loopOnly;
    } else {
        ++counts.neither;
    }
    return 0;
}
