// readRar5Members against libarchive on the same bytes (the RAR 5 signature
// and the input). Where both read every header up to the end-of-archive
// header, they must list the same
// members, in the same order, with the same names (a final "/" that
// libarchive may give a directory left out).
// One side reading alone is counted, not a finding: libarchive refuses
// archives whose headers DirTally passes over (and reads some it does not),
// and DirTally only needs the headers up to a description.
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
#include <string>
#include <vector>

#include "archive/rar5_headers.h"

namespace dirtally::fuzz {
namespace {

struct Counts {
    std::uint64_t inputs = 0;
    std::uint64_t both = 0;
    std::uint64_t oursOnly = 0;
    std::uint64_t libarchiveOnly = 0;
    std::uint64_t neither = 0;
    std::uint64_t members = 0;
};
Counts counts;

void printCounts() {
    std::fprintf(stderr,
                 "rar5_headers_fuzzer: %" PRIu64 " inputs, %" PRIu64 " read by both (%" PRIu64
                 " members), %" PRIu64 " by DirTally alone, %" PRIu64
                 " by libarchive alone, %" PRIu64 " by neither\n",
                 counts.inputs, counts.both, counts.members, counts.oursOnly, counts.libarchiveOnly,
                 counts.neither);
}

// libarchive's members, or false when it could not read every header (or
// could not name a member).
bool libarchiveNames(const std::string& bytes, std::vector<std::string>& names) {
    archive* a = archive_read_new();
    archive_read_support_format_rar5(a);
    bool ok = false;
    if (archive_read_open_memory(a, bytes.data(), bytes.size()) == ARCHIVE_OK) {
        archive_entry* entry = nullptr;
        for (;;) {
            const int next = archive_read_next_header(a, &entry);
            if (next == ARCHIVE_EOF) {
                ok = true;
                break;
            }
            if (next != ARCHIVE_OK) {
                break;
            }
            const char* name = archive_entry_pathname_utf8(entry);
            if (name == nullptr) {
                break;
            }
            std::string n(name);
            if (!n.empty() && n.back() == '/') {
                n.pop_back();
            }
            names.push_back(std::move(n));
        }
    }
    archive_read_free(a);
    return ok;
}

}  // namespace
}  // namespace dirtally::fuzz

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
    ++counts.inputs;
    std::string bytes("Rar!\x1a\x07\x01\x00", 8);
    bytes.append(reinterpret_cast<const char*>(data), size);

    const int fd = memfd_create("rar5", MFD_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        ::close(fd);
        return 0;
    }
    bool ended = false;
    const std::optional<std::vector<Rar5Member>> ours = readRar5Members(fd, &ended);
    ::close(fd);

    std::vector<std::string> theirs;
    const bool theirsRead = libarchiveNames(bytes, theirs);
    // Without an end-of-archive header libarchive may leave out the last
    // member; such inputs are counted only.
    if (ours && ended && theirsRead) {
        ++counts.both;
        std::vector<std::string> names;
        for (const Rar5Member& m : *ours) {
            names.push_back(m.name);
        }
        counts.members += names.size();
        if (names != theirs) {
            std::fprintf(stderr, "FINDING: DirTally lists %zu members, libarchive %zu\n",
                         names.size(), theirs.size());
            std::abort();
        }
    } else if (ours) {
        ++counts.oursOnly;  // also: read by both, without an end header
    } else if (theirsRead) {
        ++counts.libarchiveOnly;
    } else {
        ++counts.neither;
    }
    return 0;
}
