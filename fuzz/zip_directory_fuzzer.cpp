// readZipDirectory against libzip on the same bytes. Where both read the
// archive they must list the same members, in central directory order, with
// the same raw name, sizes, CRC and local header offset. An archive that only
// one of them reads is counted, not a finding: DirTally refuses what it cannot
// rewrite safely, and libzip reads some damage that DirTally does not.
//
// Findings are named by what disagreed (directory_comparison.h).
// DIRTALLY_FUZZ_STATS=1 prints how many inputs each side read at exit; =2
// also names each one-sided input.

#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "directory_comparison.h"
#include "libzip_view.h"
#include "platform/zip_directory.h"

namespace dirtally::fuzz {
namespace {

struct Counts : ComparisonCounts {
    std::uint64_t inputs = 0;
    std::uint64_t both = 0;
    std::uint64_t neither = 0;
    std::uint64_t oursOnly = 0;
    std::uint64_t libzipOnly = 0;
};
Counts counts;

void printCounts() {
    std::fprintf(stderr,
                 "zip_directory_fuzzer: inputs %" PRIu64 ", both read %" PRIu64 ", neither %" PRIu64
                 ", DirTally only %" PRIu64 ", libzip only %" PRIu64 ", members agreeing %" PRIu64
                 " (offset unknown for %" PRIu64 ")\n",
                 counts.inputs, counts.both, counts.neither, counts.oursOnly, counts.libzipOnly,
                 counts.membersCompared, counts.offsetsUnknown);
    printAllowedFindings();
}

}  // namespace
}  // namespace dirtally::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (dirtally::fuzz::statsLevel() > 0) {
        std::atexit(dirtally::fuzz::printCounts);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dirtally::fuzz;
    setCurrentInput(data, size);
    static const int fd = makeMemoryFile();
    if (fd < 0 || !fillMemoryFile(fd, data, size)) {
        finding("harness", "cannot hold the input in a memory file");
    }
    ++counts.inputs;

    dirtally::ZipDirectory directory;
    const bool ours = dirtally::readZipDirectory(fd, size, directory);
    int error = 0;
    zip_t* za = openLibzip(fd, 0, &error);

    if (ours && za != nullptr) {
        ++counts.both;
        const Disagreement d = compareDirectories(fd, za, directory, &counts);
        if (!d.kind.empty()) {
            finding(d.kind.c_str(), d.detail);
        }
    } else if (ours) {
        ++counts.oursOnly;
        if (statsLevel() > 1) {
            std::fprintf(stderr, "one-sided: DirTally reads it, libzip error %d\n", error);
        }
    } else if (za != nullptr) {
        ++counts.libzipOnly;
        if (statsLevel() > 1) {
            std::fprintf(stderr, "one-sided: libzip reads %" PRId64 " members, DirTally refuses\n",
                         zip_get_num_entries(za, 0));
        }
    } else {
        ++counts.neither;
    }
    if (za != nullptr) {
        zip_discard(za);
    }
    return 0;
}
