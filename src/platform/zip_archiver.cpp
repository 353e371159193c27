#include "platform/zip_archiver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/archive_file.h"
#include "platform/zip_directory.h"

namespace dirtally {

namespace {

constexpr std::string_view kExtractName = "file_id.diz";

// Untouched members are copied in steps of this size, with progress and a
// look at CancelRunning after each.
constexpr std::uint64_t kCopyStep = 256 * 1024;

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) {
            return false;
        }
    }
    return true;
}

// The names in a FileSpec: each ended by a CR; the last may stand without it.
// Empty names are dropped.
std::vector<std::string> splitSpecs(const std::string& fileSpec) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= fileSpec.size()) {
        std::size_t end = fileSpec.find('\r', start);
        if (end == std::string::npos) {
            end = fileSpec.size();
        }
        if (end > start) {
            out.push_back(fileSpec.substr(start, end - start));
        }
        start = end + 1;
    }
    return out;
}

// True when the stored name is a root member named like one of the specs.
bool matchesSpecs(std::string_view stored, const std::vector<std::string>& specs) {
    if (stored.find('/') != std::string_view::npos) {
        return false;
    }
    for (const std::string& spec : specs) {
        if (equalsIgnoringAsciiCase(stored, spec)) {
            return true;
        }
    }
    return false;
}

// Opens a regular file for reading without ever blocking: a FIFO or device
// under an archive's name is refused before anything is read from it.
int openRegularFile(const std::string& path, struct stat* st) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return -1;
    }
    if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        ::close(fd);
        return -1;
    }
    // Plain blocking reads from here on.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    return fd;
}

// Opens the archive read-only: 101 when it cannot be opened as a regular file,
// 102 when libzip finds no intact ZIP directory in it.
std::int16_t openArchiveForReading(const std::string& path, zip_t** out) {
    *out = nullptr;
    struct stat st {};
    const int fd = openRegularFile(path, &st);
    if (fd < 0) {
        return ArchiveResult::CannotOpen;
    }
    int err = 0;
    zip_t* za = zip_fdopen(fd, 0, &err);  // owns fd from here on when it succeeds
    if (za == nullptr) {
        ::close(fd);
        return ArchiveResult::NotAnArchive;
    }
    *out = za;
    return ArchiveResult::Success;
}

// Finds the first root member named like a spec; -1 when there is none.
zip_int64_t firstMatch(zip_t* za, const std::vector<std::string>& specs) {
    const zip_int64_t count = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (name != nullptr && matchesSpecs(name, specs)) {
            return i;
        }
    }
    return -1;
}

int percentOf(std::uint64_t done, std::uint64_t total) {
    if (total == 0 || done >= total) {
        return 100;
    }
    return static_cast<int>(done * 100 / total);
}

// Writes bytes as dir/file_id.diz, created anew: whatever stood there (a file
// or a planted link) was removed before, and O_EXCL never follows a link.
std::int16_t writeTargetFile(int dirFd, const std::string& bytes) {
    const int fd = ::openat(dirFd, std::string(kExtractName).c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return ArchiveResult::CannotWrite;
    }
    std::size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
        ok = false;
    }
    if (!ok) {
        // Never leave a cut-off description that would pass for the whole one.
        ::unlinkat(dirFd, std::string(kExtractName).c_str(), 0);
        return ArchiveResult::CannotWrite;
    }
    return ArchiveResult::Success;
}

// Reads a whole regular file; false when it is not one or cannot be read.
bool readWholeFile(const std::string& path, std::string& out) {
    struct stat st {};
    const int fd = openRegularFile(path, &st);
    if (fd < 0) {
        return false;
    }
    out.clear();
    char buffer[64 * 1024];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            ok = false;
        }
        if (n <= 0) {
            break;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ok;
}

std::string baseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

struct ZipArchiver::Pending {
    std::string archiveName;
    std::vector<std::string> specs;
};

ZipArchiver::ZipArchiver() = default;

ZipArchiver::~ZipArchiver() {
    // The window that set Completion may already be gone.
    Completion = nullptr;
    flushPending();
}

std::int16_t ZipArchiver::readMember(std::string& bytes) {
    bytes.clear();
    zip_t* za = nullptr;
    const std::int16_t opened = openArchiveForReading(ArchiveName, &za);
    if (opened != ArchiveResult::Success) {
        return opened;
    }
    struct Closer {
        zip_t* za;
        ~Closer() { zip_discard(za); }
    } closer{za};

    const zip_int64_t index = firstMatch(za, splitSpecs(FileSpec));
    if (index < 0) {
        return ArchiveResult::NothingToDo;
    }
    const auto ui = static_cast<zip_uint64_t>(index);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, ui, 0, &st) != 0) {
        return ArchiveResult::NotAnArchive;
    }
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
        return ArchiveResult::Encrypted;
    }
    if ((st.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(st.comp_method, 0)) {
        return ArchiveResult::UnsupportedMethod;
    }
    // The declared size is only a claim; the limit is enforced again below.
    if ((st.valid & ZIP_STAT_SIZE) && st.size > kDescriptionLimit) {
        return ArchiveResult::TooLarge;
    }

    zip_file_t* file = zip_fopen_index(za, ui, 0);
    if (file == nullptr) {
        switch (zip_error_code_zip(zip_get_error(za))) {
            case ZIP_ER_NOPASSWD:
            case ZIP_ER_WRONGPASSWD:
            case ZIP_ER_ENCRNOTSUPP:
                return ArchiveResult::Encrypted;
            case ZIP_ER_COMPNOTSUPP:
                return ArchiveResult::UnsupportedMethod;
            default:
                return ArchiveResult::DamagedData;
        }
    }
    const std::uint64_t expected = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    std::int16_t result = ArchiveResult::Success;
    char buffer[64 * 1024];
    for (;;) {
        if (CancelRunning) {
            result = ArchiveResult::Aborted;
            break;
        }
        // Reading goes on until libzip reports the end (0) or an error (-1):
        // a CRC mismatch only shows on the read after the last data.
        const zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
        if (n < 0) {
            result = ArchiveResult::DamagedData;
            break;
        }
        if (n == 0) {
            break;
        }
        if (bytes.size() + static_cast<std::uint64_t>(n) > kDescriptionLimit) {
            result = ArchiveResult::TooLarge;
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (Completion) {
            Completion(percentOf(bytes.size(), expected));
        }
    }
    const int closeError = zip_fclose(file);
    if (result == ArchiveResult::Success && closeError != 0) {
        result = ArchiveResult::DamagedData;
    }
    if (result != ArchiveResult::Success) {
        bytes.clear();
    }
    return result;
}

std::int16_t ZipArchiver::ExtractToMemory(std::string& bytes) {
    flushPending();
    beginOperation();
    const std::int16_t result = readMember(bytes);
    CancelRunning = false;
    return result;
}

std::int16_t ZipArchiver::Extract(std::int16_t /*options*/) {
    flushPending();
    beginOperation();
    std::int16_t result = ArchiveResult::Success;
    const int dirFd = ::open(TargetFolder.empty() ? "." : TargetFolder.c_str(),
                             O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A description from an earlier archive must never pass for this one's.
    if (dirFd < 0 ||
        (::unlinkat(dirFd, std::string(kExtractName).c_str(), 0) != 0 && errno != ENOENT)) {
        result = ArchiveResult::CannotWrite;
    }
    std::string bytes;
    const std::int16_t read = readMember(bytes);
    if (read != ArchiveResult::Success) {
        result = read;  // the archive's own outcome says more than the folder's
    } else if (result == ArchiveResult::Success) {
        result = writeTargetFile(dirFd, bytes);
    }
    if (dirFd >= 0) {
        ::close(dirFd);
    }
    CancelRunning = false;
    return result;
}

std::int16_t ZipArchiver::Delete() {
    flushPending();
    beginOperation();
    const std::vector<std::string> specs = splitSpecs(FileSpec);
    // The directory is read as the rewrite will read it, so an archive that
    // could not be rewritten is refused here already.
    std::int16_t result = ArchiveResult::CannotOpen;
    struct stat st {};
    const int fd = openRegularFile(ArchiveName, &st);
    if (fd >= 0) {
        ZipDirectory directory;
        if (!readZipDirectory(fd, static_cast<std::uint64_t>(st.st_size), directory)) {
            result = ArchiveResult::NotAnArchive;
        } else if (std::none_of(directory.entries.begin(), directory.entries.end(),
                                [&specs](const ZipDirectoryEntry& e) {
                                    return matchesSpecs(e.name, specs);
                                })) {
            result = ArchiveResult::NothingToDo;
        } else {
            // Written with the Add that normally follows, or before whatever
            // else comes next.
            pending_ = new Pending{ArchiveName, specs};
            result = ArchiveResult::Success;
        }
        ::close(fd);
    }
    CancelRunning = false;
    return result;
}

std::int16_t ZipArchiver::Add(std::int16_t /*options*/) {
    std::vector<std::string> deletes;
    if (pending_ != nullptr && pending_->archiveName == ArchiveName) {
        // One rewrite for the staged Delete and this Add. A cancel requested
        // between the two stops both.
        deletes = std::move(pending_->specs);
        delete pending_;
        pending_ = nullptr;
    } else {
        flushPending();
        beginOperation();
    }
    const std::int16_t result = rewrite(ArchiveName, deletes, splitSpecs(FileSpec));
    CancelRunning = false;
    return result;
}

void ZipArchiver::flushPending() {
    if (pending_ == nullptr) {
        return;
    }
    const Pending staged = std::move(*pending_);
    delete pending_;
    pending_ = nullptr;
    CancelRunning = false;
    // Delete's result was given when it was called; a failure now leaves the
    // archive as it was.
    rewrite(staged.archiveName, staged.specs, {});
    CancelRunning = false;
}

std::int16_t ZipArchiver::rewrite(const std::string& archiveName,
                                  const std::vector<std::string>& deleteSpecs,
                                  const std::vector<std::string>& addPaths) {
    if (deleteSpecs.empty() && addPaths.empty()) {
        return ArchiveResult::NothingToDo;
    }
    // An archive reached through a link is rewritten where it really lies;
    // the link stays.
    char* real = ::realpath(archiveName.c_str(), nullptr);
    if (real == nullptr) {
        return ArchiveResult::CannotOpen;
    }
    const std::string path(real);
    std::free(real);
    struct stat st {};
    const int fd = openRegularFile(path, &st);
    if (fd < 0) {
        return ArchiveResult::CannotOpen;
    }
    ArchiveFile file(path, fd, st);

    // The files to add are read first: one that cannot be read changes nothing.
    std::vector<std::string> addNames;
    std::vector<std::string> addBytes(addPaths.size());
    for (std::size_t i = 0; i < addPaths.size(); ++i) {
        addNames.push_back(baseName(addPaths[i]));
        if (addNames.back().empty() || !readWholeFile(addPaths[i], addBytes[i])) {
            return ArchiveResult::CannotOpen;
        }
    }

    ArchiveFile::removeLeftovers(path);

    ZipDirectory directory;
    if (!readZipDirectory(file.readFd(), file.size(), directory)) {
        return ArchiveResult::NotAnArchive;
    }
    // The rename would replace a read-only archive, or another user's, all the
    // same: a file the user may not write is not rewritten.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
        return ArchiveResult::CannotWrite;
    }

    // Members named like a Delete spec go, and so do members an added file
    // replaces (same name ignoring case), so the archive never holds two.
    std::vector<const ZipDirectoryEntry*> kept;
    for (const ZipDirectoryEntry& e : directory.entries) {
        if (!matchesSpecs(e.name, deleteSpecs) && !matchesSpecs(e.name, addNames)) {
            kept.push_back(&e);
        }
    }
    if (addPaths.empty() && kept.size() == directory.entries.size()) {
        return ArchiveResult::NothingToDo;
    }
    const std::time_t now = std::time(nullptr);
    std::vector<NewZipMember> added(addPaths.size());
    for (std::size_t i = 0; i < addPaths.size(); ++i) {
        if (!makeZipMember(addNames[i], addBytes[i], now, added[i])) {
            return ArchiveResult::CannotWrite;
        }
    }

    // The untouched members keep their order in the file, each moved up by
    // the bytes of the removed ones before it; neighbours are copied in one go.
    struct Run {
        std::uint64_t from;
        std::uint64_t length;
    };
    std::vector<Run> runs;
    if (directory.prefixSize > 0) {
        runs.push_back({0, directory.prefixSize});
    }
    std::vector<const ZipDirectoryEntry*> inFileOrder = kept;
    std::sort(inFileOrder.begin(), inFileOrder.end(),
              [](auto* a, auto* b) { return a->localOffset < b->localOffset; });
    std::unordered_map<const ZipDirectoryEntry*, std::uint64_t> movedTo;
    std::uint64_t out = directory.prefixSize;
    for (const ZipDirectoryEntry* e : inFileOrder) {
        movedTo[e] = out;
        const std::uint64_t length = e->localEnd - e->localOffset;
        if (!runs.empty() && runs.back().from + runs.back().length == e->localOffset) {
            runs.back().length += length;
        } else {
            runs.push_back({e->localOffset, length});
        }
        out += length;
    }

    // What follows them: the new members, the central directory, its end.
    std::string tail;
    std::vector<std::uint64_t> addedAt;
    for (const NewZipMember& m : added) {
        addedAt.push_back(out + tail.size());
        tail += zipLocalHeader(m);
        tail += m.data;
    }
    const std::uint64_t directoryOffset = out + tail.size();
    std::string records;
    for (const ZipDirectoryEntry* e : kept) {
        records += zipMovedRecord(*e, movedTo[e]);
    }
    for (std::size_t i = 0; i < added.size(); ++i) {
        records += zipCentralRecord(added[i], addedAt[i]);
    }
    tail += records;
    tail += zipEndRecords(kept.size() + added.size(), directoryOffset, records.size(),
                          directory.comment);

    const std::uint64_t total = out + tail.size();
    std::uint64_t done = 0;
    int shown = -1;
    const auto progress = [&] {
        const int percent = percentOf(done, total);
        if (percent != shown && Completion) {
            shown = percent;
            Completion(percent);
        }
        return !CancelRunning;
    };
    if (!progress()) {
        return ArchiveResult::Aborted;
    }
    if (!file.beginWrite()) {
        return ArchiveResult::CannotWrite;
    }
    for (const Run& run : runs) {
        for (std::uint64_t at = 0; at < run.length;) {
            const std::uint64_t step = std::min<std::uint64_t>(run.length - at, kCopyStep);
            if (!file.copyFromArchive(run.from + at, step)) {
                return file.writeFailed() ? ArchiveResult::CannotWrite
                                          : ArchiveResult::NotAnArchive;
            }
            at += step;
            done += step;
            if (!progress()) {
                return ArchiveResult::Aborted;
            }
        }
    }
    if (!file.write(tail) || !file.commit()) {
        return ArchiveResult::CannotWrite;
    }
    done = total;
    progress();
    return ArchiveResult::Success;
}

void ZipArchiver::beginOperation() {
    // A request made while nothing ran has nothing to stop.
    CancelRunning = false;
}

}  // namespace dirtally
