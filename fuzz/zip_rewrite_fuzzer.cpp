// A description save on any bytes: ZipArchiver's Delete of file_id.diz and
// Add (or AddFromMemory) of a new one, as the save does it. Success (0) must
// leave an archive that libzip opens (with its strict checks when the
// original passes them), holding the original's members (as libzip lists
// them) less the root file_id.diz in any case, each with the same name, CRC,
// sizes, method, raw and decoded bytes, and then the new file_id.diz, which
// reads back as written. Any other result must leave the archive byte for
// byte and nothing else in its folder.
//
// A save may go ahead only where DirTally's reading, libzip's and a reading
// that counts back from the end record (zip_counting_back.h: Info-ZIP,
// Python's zipfile, libarchive's seeking reader) all take the same members
// from the same bytes; and the saved archive must read the same to the
// counting-back reader as to DirTally.
//
// Findings are named: rewrote-unreadable (saved into an archive libzip
// refuses), rewrote-disagreeing (into one that readAgreedZipDirectory
// refuses), rewrote-counting-back (into one that the counting-back reader
// reads otherwise or refuses), result-unreadable, result-counting-back,
// member-set, member-changed, description, refusal-changed-archive,
// refusal-left-files.
//
// The input is the archive; the description's bytes are a bounded slice of
// it, so the fuzzer steers their length and content too.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/zip_archiver.h"
#include "archive/zip_directory.h"
#include "archive/zip_libzip_view.h"
#include "libzip_view.h"
#include "zip_counting_back.h"

namespace dirtally::fuzz {
namespace {

// Decoded members are compared up to this many bytes; a small input may
// decode to far more (a bzip2 bomb).
constexpr std::size_t kDecodeLimit = 1024 * 1024;
constexpr std::size_t kDescriptionMax = 1024;

struct Folders {
    std::string root;     // private folder, removed at exit
    std::string archive;  // holds the archive alone
    std::string archivePath;
    std::string descriptionPath;
};

void removeFolder(const std::string& path) {
    if (DIR* d = ::opendir(path.c_str())) {
        while (const dirent* entry = ::readdir(d)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                ::unlink((path + "/" + name).c_str());
            }
        }
        ::closedir(d);
    }
    ::rmdir(path.c_str());
}

Folders* folders = nullptr;
std::map<int, std::uint64_t> results;  // how often each result code came up

void printResults() {
    for (const auto& [code, count] : results) {
        std::fprintf(stderr, "zip_rewrite_fuzzer: result %d: %" PRIu64 "\n", code, count);
    }
    printAllowedFindings();
}

void removeFolders() {
    if (folders != nullptr) {
        removeFolder(folders->archive);
        removeFolder(folders->root + "/source");
        ::rmdir(folders->root.c_str());
    }
}

// tmpfs when it can be written (no disk wear, and no flush before the
// rename), else $TMPDIR or /tmp.
Folders makeFolders() {
    std::string base = "/dev/shm";
    if (::access(base.c_str(), W_OK) != 0) {
        const char* tmp = std::getenv("TMPDIR");
        base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    }
    std::string pattern = base + "/dirtally-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    Folders f;
    f.root = pattern;
    f.archive = f.root + "/archive";
    const std::string source = f.root + "/source";
    if (::mkdir(f.archive.c_str(), 0700) != 0 || ::mkdir(source.c_str(), 0700) != 0) {
        std::perror("mkdir");
        std::abort();
    }
    f.archivePath = f.archive + "/test.zip";
    f.descriptionPath = source + "/file_id.diz";
    return f;
}

bool writeFile(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return ::close(fd) == 0 && ok;
}

bool readFile(const std::string& path, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    out.clear();
    char buffer[64 * 1024];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return n == 0;
}

std::vector<std::string> folderNames(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(path.c_str())) {
        while (const dirent* entry = ::readdir(d)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Up to kDescriptionMax bytes taken from the input, starting and ending where
// its first and last bytes say: so both compressible text (the archive's own
// records) and incompressible bytes come up.
std::string descriptionFrom(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return {};
    }
    const std::size_t length = (size_t{data[size - 1]} * 4 + size) % (kDescriptionMax + 1);
    const std::size_t start = (size_t{data[0]} * 16) % size;
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        out.push_back(static_cast<char>(data[(start + i) % size]));
    }
    return out;
}

std::string describe(std::size_t index, const LibzipMember& m) {
    return "member " + std::to_string(index) + " (" + std::to_string(m.name.size()) + "-byte name)";
}

// False (after reporting it) when a kept member reads differently.
bool sameRead(const char* what, std::size_t index, const LibzipMember& m, const LibzipRead& before,
              const LibzipRead& after) {
    if (before.opened == after.opened && before.complete == after.complete &&
        before.error == after.error && before.bytes == after.bytes) {
        return true;
    }
    finding("member-changed",
            describe(index, m) + " " + what + " differs: before opened " +
                std::to_string(before.opened) + " complete " + std::to_string(before.complete) +
                " error " + std::to_string(before.error) + " " +
                std::to_string(before.bytes.size()) + " bytes; after opened " +
                std::to_string(after.opened) + " complete " + std::to_string(after.complete) +
                " error " + std::to_string(after.error) + " " + std::to_string(after.bytes.size()) +
                " bytes");
    return false;
}

using Zip = std::unique_ptr<zip_t, ZipDiscard>;

// Empty when the counting-back reader reads bytes as the members of
// directory (stored names, local header offsets, sizes, CRCs); else how not.
std::string countingBackDifference(const ZipDirectory& directory, const std::string& bytes) {
    const auto theirs = testing::countBackZip(bytes);
    if (!theirs) {
        return "the counting-back reader refuses it";
    }
    if (theirs->size() != directory.entries.size()) {
        return "DirTally reads " + std::to_string(directory.entries.size()) +
               " members, counting back " + std::to_string(theirs->size());
    }
    for (std::size_t i = 0; i < theirs->size(); ++i) {
        const ZipDirectoryEntry& e = directory.entries[i];
        const testing::CountedBackMember& m = (*theirs)[i];
        if (m !=
            testing::CountedBackMember{e.name, e.localOffset, e.compressedSize, e.size, e.crc}) {
            return "member " + std::to_string(i) + " (" + std::to_string(e.name.size()) +
                   "-byte name) differs: offset " + std::to_string(e.localOffset) + " / " +
                   std::to_string(m.localOffset);
        }
    }
    return {};
}

void checkSuccess(int originalFd, const std::string& originalBytes,
                  const std::string& description) {
    const std::size_t originalSize = originalBytes.size();
    int error = 0;
    const Zip before(openLibzip(originalFd, 0, &error));
    if (!before) {
        finding("rewrote-unreadable",
                "saved into an archive libzip refuses (error " + std::to_string(error) + ")");
        return;
    }
    // The rewrite goes ahead only where DirTally's reading of the directory
    // and libzip's agree.
    ZipDirectory directory;
    if (!readAgreedZipDirectory(originalFd, originalSize, directory)) {
        finding("rewrote-disagreeing",
                "saved into an archive whose directory DirTally and libzip read differently");
        return;
    }
    if (const std::string why = countingBackDifference(directory, originalBytes); !why.empty()) {
        finding("rewrote-counting-back",
                "saved into an archive read otherwise by counting back: " + why);
        return;
    }
    // libzip's strict checks refuse some real writers' archives as they are
    // (bsdtar's, Info-ZIP's streamed ones): the saved archive keeps their
    // local headers, so it is held to them only when the original passes.
    const Zip strictBefore(openLibzip(originalFd, ZIP_CHECKCONS, &error));
    const int strict = strictBefore ? ZIP_CHECKCONS : 0;
    const int resultFd = ::open(folders->archivePath.c_str(), O_RDONLY | O_CLOEXEC);
    const Zip after(resultFd < 0 ? nullptr : openLibzip(resultFd, strict, &error));
    ::close(resultFd);
    if (!after) {
        finding("result-unreadable", std::string("libzip refuses the saved archive") +
                                         (strict ? " with ZIP_CHECKCONS" : "") + " (error " +
                                         std::to_string(error) + ")");
        return;
    }

    std::vector<LibzipMember> expected;
    std::vector<std::uint64_t> expectedIndex;
    const std::vector<LibzipMember> original = listLibzipMembers(before.get());
    for (std::size_t i = 0; i < original.size(); ++i) {
        if (!isRootDescription(original[i].name)) {
            expected.push_back(original[i]);
            expectedIndex.push_back(i);
        }
    }
    const std::vector<LibzipMember> result = listLibzipMembers(after.get());
    if (result.size() != expected.size() + 1) {
        finding("member-set", "expected " + std::to_string(expected.size()) +
                                  " kept members and the description, found " +
                                  std::to_string(result.size()) + " members (original " +
                                  std::to_string(original.size()) + ")");
        return;
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const LibzipMember& want = expected[i];
        const LibzipMember& got = result[i];
        if (want.name != got.name) {
            finding("member-set", describe(i, want) + " is not where it was, or renamed");
            return;
        }
        if (want.crc != got.crc || want.size != got.size ||
            want.compressedSize != got.compressedSize || want.method != got.method) {
            finding("member-changed", describe(i, want) + " CRC, sizes or method differ");
            return;
        }
        const LibzipRead rawBefore =
            readLibzipMember(before.get(), expectedIndex[i], ZIP_FL_ENCRYPTED, SIZE_MAX);
        const LibzipRead rawAfter = readLibzipMember(after.get(), i, ZIP_FL_ENCRYPTED, SIZE_MAX);
        if (!sameRead("raw data", i, want, rawBefore, rawAfter)) {
            return;
        }
        const LibzipRead plainBefore =
            readLibzipMember(before.get(), expectedIndex[i], 0, kDecodeLimit);
        if (plainBefore.complete && !sameRead("decoded data", i, want, plainBefore,
                                              readLibzipMember(after.get(), i, 0, kDecodeLimit))) {
            return;
        }
    }

    // The saved archive: every reader takes the same directory.
    std::string saved;
    ZipDirectory savedDirectory;
    const int savedFd = ::open(folders->archivePath.c_str(), O_RDONLY | O_CLOEXEC);
    const bool readSaved = savedFd >= 0 && readFile(folders->archivePath, saved) &&
                           readZipDirectory(savedFd, saved.size(), savedDirectory);
    if (savedFd >= 0) {
        ::close(savedFd);
    }
    if (!readSaved) {
        finding("result-counting-back", "DirTally does not read the saved archive");
        return;
    }
    if (const std::string why = countingBackDifference(savedDirectory, saved); !why.empty()) {
        finding("result-counting-back", "the saved archive, counted back: " + why);
        return;
    }

    const std::size_t last = result.size() - 1;
    const LibzipMember& added = result[last];
    const LibzipRead readBack = readLibzipMember(after.get(), last, 0, kDescriptionMax + 1);
    const auto crc =
        static_cast<std::uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(description.data()),
                                         static_cast<uInt>(description.size())));
    if (added.name != "file_id.diz" || !readBack.complete || readBack.bytes != description ||
        added.size != description.size() || added.crc != crc) {
        finding("description", "the last member (" + std::to_string(added.name.size()) +
                                   "-byte name) reads back " +
                                   std::to_string(readBack.bytes.size()) + " bytes (complete " +
                                   std::to_string(readBack.complete) + ", error " +
                                   std::to_string(readBack.error) + "), wrote " +
                                   std::to_string(description.size()));
    }
}

void checkRefusal(const std::uint8_t* data, std::size_t size, int code) {
    std::string now;
    if (!readFile(folders->archivePath, now) ||
        now != std::string(reinterpret_cast<const char*>(data), size)) {
        finding("refusal-changed-archive", "result " + std::to_string(code) +
                                               " but the archive changed (" + std::to_string(size) +
                                               " bytes before, " + std::to_string(now.size()) +
                                               " after)");
        return;
    }
    const std::vector<std::string> names = folderNames(folders->archive);
    if (names.size() != 1 || names[0] != "test.zip") {
        finding("refusal-left-files", "result " + std::to_string(code) + " left " +
                                          std::to_string(names.size()) +
                                          " files in the archive's folder");
    }
}

}  // namespace
}  // namespace dirtally::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    using namespace dirtally::fuzz;
    folders = new Folders(makeFolders());
    std::atexit(removeFolders);
    if (statsLevel() > 0) {
        std::atexit(printResults);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dirtally::fuzz;
    setCurrentInput(data, size);
    static const int originalFd = makeMemoryFile();
    const std::string description = descriptionFrom(data, size);
    if (originalFd < 0 || !fillMemoryFile(originalFd, data, size) ||
        !writeFile(folders->archivePath, std::string(reinterpret_cast<const char*>(data), size)) ||
        !writeFile(folders->descriptionPath, description)) {
        finding("harness", "cannot write the input");
    }

    int code = 0;
    {
        // As a description save does it; the description comes from a file
        // or, for an odd-sized input, from memory.
        dirtally::ZipArchiver zip;
        zip.ArchiveName = folders->archivePath;
        zip.FileSpec = "file_id.diz\r";
        (void)zip.Delete();
        zip.FileSpec = folders->descriptionPath + "\r";
        zip.KeepDate = true;
        code = size % 2 == 0 ? zip.Add(0) : zip.AddFromMemory("file_id.diz", description);
    }
    ++results[code];
    if (code == dirtally::ArchiveResult::Success) {
        checkSuccess(originalFd, std::string(reinterpret_cast<const char*>(data), size),
                     description);
    } else {
        checkRefusal(data, size, code);
    }
    ::unlink(folders->archivePath.c_str());
    return 0;
}
