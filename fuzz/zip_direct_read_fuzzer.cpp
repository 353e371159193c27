// The archive component's direct read of a description against its libzip
// read, on the same bytes. Whenever the direct read answers (no such member,
// or the member's bytes), libzip must give the same: 140, or 0 and the same
// bytes. And the component as it runs, trying the direct read first, must
// give exactly what it gives with libzip alone: the same code, bytes and
// error text. An input where they differ is a finding; where the direct
// read declines, libzip answers and nothing is compared.
//
// DIRTALLY_FUZZ_STATS=1 prints at exit how often the direct read answered,
// found nothing, or declined.

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/zip_archiver.h"
#include "archive/zip_direct_read.h"
#include "libzip_view.h"
#include "platform/file_system.h"

namespace dirtally::fuzz {
namespace {

struct Counts {
    std::uint64_t inputs = 0;
    std::uint64_t read = 0;
    std::uint64_t noMatch = 0;
    std::uint64_t declined = 0;
    std::uint64_t libzipRead = 0;  // of the declined ones, read by libzip
};
Counts counts;

void printCounts() {
    std::fprintf(stderr,
                 "zip_direct_read_fuzzer: inputs %" PRIu64 ", read directly %" PRIu64
                 ", no match found directly %" PRIu64 ", declined %" PRIu64
                 " (of those read by libzip %" PRIu64 ")\n",
                 counts.inputs, counts.read, counts.noMatch, counts.declined, counts.libzipRead);
    printAllowedFindings();
}

struct Result {
    std::int16_t code = 0;
    std::string bytes;
    std::string why;
};

Result extract(const std::string& path, bool direct) {
    ZipArchiver zip;
    zip.ArchiveName = path;
    zip.FileSpec = "file_id.diz";
    zip.DirectRead = direct;
    Result r;
    r.code = zip.ExtractToMemory(r.bytes);
    r.why = zip.ErrorText;
    return r;
}

std::string describe(const Result& r) {
    return "code " + std::to_string(r.code) + ", " + std::to_string(r.bytes.size()) + " bytes, \"" +
           r.why + "\"";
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
    using dirtally::DirectReadOutcome;
    setCurrentInput(data, size);
    static const int fd = makeMemoryFile();
    if (fd < 0 || !fillMemoryFile(fd, data, size)) {
        finding("harness", "cannot hold the input in a memory file");
        return 0;
    }
    ++counts.inputs;
    // The component opens the archive by name, as a list run does.
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);

    std::string direct;
    const DirectReadOutcome outcome = dirtally::readFirstMatchDirectly(
        dirtally::realFileSystem(), fd, size, {"file_id.diz"}, direct);
    const Result libzip = extract(path, false);
    const Result component = extract(path, true);

    switch (outcome) {
        case DirectReadOutcome::Declined:
            ++counts.declined;
            counts.libzipRead += libzip.code == 0 ? 1 : 0;
            break;
        case DirectReadOutcome::NoMatch:
            ++counts.noMatch;
            if (libzip.code != dirtally::ArchiveResult::NothingToDo) {
                finding("no-match", "direct read finds no member; libzip: " + describe(libzip));
                return 0;
            }
            break;
        case DirectReadOutcome::Read:
            ++counts.read;
            if (libzip.code != dirtally::ArchiveResult::Success || libzip.bytes != direct) {
                finding("read", "direct read gives " + std::to_string(direct.size()) +
                                    " bytes; libzip: " + describe(libzip));
                return 0;
            }
            break;
    }
    if (component.code != libzip.code || component.bytes != libzip.bytes ||
        component.why != libzip.why) {
        finding("component", "with the direct read: " + describe(component) +
                                 "; libzip alone: " + describe(libzip));
    }
    return 0;
}
