#include "archive/zip_archiver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "archive/archive_file.h"
#include "archive/libzip_api.h"
#include "archive/zip_direct_read.h"
#include "archive/zip_directory.h"
#include "archive/zip_libzip_view.h"
#include "platform/file_times.h"
#include "platform/posix_io.h"
#include "text/case_mapping.h"

namespace dirtally {

namespace {

constexpr std::string_view kExtractName = "file_id.diz";

// Untouched members are copied in steps of this size, with progress and a
// look at CancelRunning after each.
constexpr std::uint64_t kCopyStep = 256 * 1024;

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

// Hands the open archive to libzip, which owns fd from then on when it
// succeeds; 102 when it finds no intact ZIP directory in it.
std::int16_t openWithLibzip(const Libzip& z, FileSystem& fs, int fd, zip_t** out,
                            std::string& why) {
    *out = nullptr;
    clearNonBlocking(fd);
    int err = 0;
    zip_t* za = z.zip_fdopen(fd, 0, &err);
    if (za == nullptr) {
        fs.close(fd);
        zip_error_t error;
        z.zip_error_init_with_code(&error, err);
        why = z.zip_error_strerror(&error);
        z.zip_error_fini(&error);
        return ArchiveResult::NotAnArchive;
    }
    *out = za;
    return ArchiveResult::Success;
}

// Finds the first root member named like a spec; -1 when there is none.
zip_int64_t firstMatch(const Libzip& z, zip_t* za, const std::vector<std::string>& specs) {
    const zip_int64_t count = z.zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = z.zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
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

// Reads a whole regular file; false when it is not one or cannot be read.
bool readWholeFile(FileSystem& fs, const std::string& path, std::string& out, std::string& why) {
    struct stat st {};
    int fd = -1;
    int error = openRegular(fs, AT_FDCWD, path, O_RDONLY, 0, fd, st);
    if (error == 0) {
        error = readToEnd(fs, fd, out);
        fs.close(fd);
    }
    if (error != 0) {
        why = openFailureText(error, st);
        return false;
    }
    return true;
}

std::string libzipMissing(const std::string& why) {
    return "libzip cannot be loaded: " + why;
}

constexpr const char* kDisagreement =
    "not a ZIP archive, damaged, or read differently by other programs";

// Whether the member is named like one of specs. Readers that show the name
// of a Unicode path field and readers that show the stored name must agree
// on it: else they would disagree on which member is the description, and
// ambiguous is set.
bool namedLike(const ZipDirectoryEntry& e, const std::vector<std::string>& specs, bool& ambiguous) {
    const bool stored = matchesSpecs(e.name, specs);
    if (!e.unicodeName.empty() && matchesSpecs(e.unicodeName, specs) != stored) {
        ambiguous = true;
    }
    return stored;
}

std::string baseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

struct ZipArchiver::Pending {
    std::string archiveName;
    std::vector<std::string> specs;
    // The directory Delete read and had libzip agree to, and the file it
    // read it from: the rewrite uses it while the file is unchanged.
    ZipDirectory directory;
    struct stat read {};
};

namespace {

bool unchanged(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

ZipArchiver::ZipArchiver(FileSystem& fs) : fs_(fs) {}

ZipArchiver::~ZipArchiver() {
    // The window that set Completion may already be gone.
    Completion = nullptr;
    flushPending();
}

namespace {

// Reads a member's bytes step by step from next, which reads up to size bytes
// into data and returns how many (0 at the end, -1 on an error, why set).
// Before each step a cancel request stops it (190); after each, Completion
// hears how far it got. 123 when the bytes pass the description limit, 120
// on an error. Both ways of reading a member go through here, so they report
// progress and honour a cancel alike.
template <typename Next>
std::int16_t readSteps(ZipArchiver& zip, std::uint64_t expected, std::string& bytes, Next next) {
    std::int16_t result = ArchiveResult::Success;
    char buffer[64 * 1024];
    for (;;) {
        if (zip.CancelRunning) {
            zip.ErrorText = "aborted";
            result = ArchiveResult::Aborted;
            break;
        }
        std::string why;
        const std::int64_t n = next(buffer, sizeof buffer, why);
        if (n < 0) {
            zip.ErrorText = std::move(why);
            result = ArchiveResult::DamagedData;
            break;
        }
        if (n == 0) {
            break;
        }
        if (bytes.size() + static_cast<std::uint64_t>(n) > kDescriptionLimit) {
            zip.ErrorText = "the member is larger than 1 MiB";
            result = ArchiveResult::TooLarge;
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (zip.Completion) {
            zip.Completion(percentOf(bytes.size(), expected));
        }
    }
    if (result != ArchiveResult::Success) {
        bytes.clear();
    }
    return result;
}

}  // namespace

std::int16_t ZipArchiver::readMember(std::string& bytes) {
    bytes.clear();
    struct stat fileStatus {};
    int fd = -1;
    // O_NONBLOCK stays set: the direct read then costs the open, its fstat,
    // one read and the close. libzip's path clears it.
    if (const int error =
            openRegularNonBlocking(fs_, AT_FDCWD, ArchiveName, O_RDONLY, 0, fd, fileStatus);
        error) {
        ErrorText = openFailureText(error, fileStatus);
        return ArchiveResult::CannotOpen;
    }
    const std::vector<std::string> specs = splitSpecs(FileSpec);

    if (DirectRead) {
        std::string member;
        const DirectReadOutcome outcome = readFirstMatchDirectly(
            fs_, fd, static_cast<std::uint64_t>(fileStatus.st_size), specs, member);
        if (outcome != DirectReadOutcome::Declined) {
            fs_.close(fd);
            if (outcome == DirectReadOutcome::NoMatch) {
                return fail(ArchiveResult::NothingToDo, "no such member");
            }
            // Handed over in one step, as libzip hands over a small member.
            bool given = false;
            return readSteps(*this, member.size(), bytes,
                             [&](char* data, std::size_t size, std::string&) -> std::int64_t {
                                 if (given) {
                                     return 0;
                                 }
                                 given = true;
                                 const std::size_t n = std::min(size, member.size());
                                 std::copy_n(member.data(), n, data);
                                 return static_cast<std::int64_t>(n);
                             });
        }
    }

    std::string notLoaded;
    const Libzip* loaded = loadLibzip(&notLoaded);
    if (loaded == nullptr) {
        fs_.close(fd);
        return fail(ArchiveResult::CannotOpen, libzipMissing(notLoaded));
    }
    const Libzip& z = *loaded;
    zip_t* za = nullptr;
    const std::int16_t opened = openWithLibzip(z, fs_, fd, &za, ErrorText);
    if (opened != ArchiveResult::Success) {
        return opened;
    }
    struct Closer {
        const Libzip& z;
        zip_t* za;
        ~Closer() { z.zip_discard(za); }
    } closer{z, za};

    const zip_int64_t index = firstMatch(z, za, specs);
    if (index < 0) {
        return fail(ArchiveResult::NothingToDo, "no such member");
    }
    const auto ui = static_cast<zip_uint64_t>(index);
    zip_stat_t st;
    z.zip_stat_init(&st);
    if (z.zip_stat_index(za, ui, 0, &st) != 0) {
        return fail(ArchiveResult::NotAnArchive, z.zip_strerror(za));
    }
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
        return fail(ArchiveResult::Encrypted, "the member is encrypted");
    }
    if ((st.valid & ZIP_STAT_COMP_METHOD) &&
        !z.zip_compression_method_supported(st.comp_method, 0)) {
        return fail(ArchiveResult::UnsupportedMethod,
                    "the member is packed with an unsupported method");
    }
    // The declared size is only a claim; the limit is enforced again below.
    if ((st.valid & ZIP_STAT_SIZE) && st.size > kDescriptionLimit) {
        return fail(ArchiveResult::TooLarge, "the member is larger than 1 MiB");
    }

    zip_file_t* file = z.zip_fopen_index(za, ui, 0);
    if (file == nullptr) {
        switch (z.zip_error_code_zip(z.zip_get_error(za))) {
            case ZIP_ER_NOPASSWD:
            case ZIP_ER_WRONGPASSWD:
            case ZIP_ER_ENCRNOTSUPP:
                return fail(ArchiveResult::Encrypted, z.zip_strerror(za));
            case ZIP_ER_COMPNOTSUPP:
                return fail(ArchiveResult::UnsupportedMethod, z.zip_strerror(za));
            default:
                return fail(ArchiveResult::DamagedData, z.zip_strerror(za));
        }
    }
    const std::uint64_t expected = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    // Reading goes on until libzip reports the end (0) or an error (-1): a
    // CRC mismatch only shows on the read after the last data.
    std::int16_t result =
        readSteps(*this, expected, bytes, [&](char* data, std::size_t size, std::string& why) {
            const zip_int64_t n = z.zip_fread(file, data, size);
            if (n < 0) {
                why = z.zip_file_strerror(file);
            }
            return static_cast<std::int64_t>(n);
        });
    const int closeError = z.zip_fclose(file);
    if (result == ArchiveResult::Success && closeError != 0) {
        result = fail(ArchiveResult::DamagedData, "the member's data is damaged (CRC error)");
        bytes.clear();
    }
    return result;
}

std::int16_t ZipArchiver::fail(std::int16_t code, std::string why) {
    ErrorText = std::move(why);
    return code;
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
    const std::string name(kExtractName);
    int dirFd = -1;
    int folderError = fs_.open(AT_FDCWD, TargetFolder.empty() ? "." : TargetFolder,
                               O_RDONLY | O_DIRECTORY, 0, dirFd);
    // A description from an earlier archive must never pass for this one's.
    if (folderError == 0) {
        folderError = removeIfPresent(fs_, dirFd, name);
    }
    if (folderError != 0) {
        result = ArchiveResult::CannotWrite;
    }
    std::string bytes;
    const std::int16_t read = readMember(bytes);
    if (read != ArchiveResult::Success) {
        result = read;  // the archive's own outcome says more than the folder's
    } else if (result == ArchiveResult::Success) {
        // Created anew, never through a link; a cut-off description never
        // stays to pass for the whole one.
        folderError = writeNewFile(fs_, dirFd, name, bytes, 0644);
        if (folderError != 0) {
            result = ArchiveResult::CannotWrite;
        }
    }
    if (result == ArchiveResult::CannotWrite) {
        ErrorText = std::string("cannot write the description: ") + std::strerror(folderError);
    }
    if (dirFd >= 0) {
        fs_.close(dirFd);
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
    int fd = -1;
    std::string why;
    if (loadLibzip(&why) == nullptr) {
        ErrorText = libzipMissing(why);
    } else if (const int error = openRegular(fs_, AT_FDCWD, ArchiveName, O_RDONLY, 0, fd, st);
               error) {
        ErrorText = openFailureText(error, st);
    } else {
        ZipDirectory directory;
        bool ambiguous = false;
        bool matched = false;
        const bool agreed =
            readAgreedZipDirectory(fd, static_cast<std::uint64_t>(st.st_size), directory);
        for (const ZipDirectoryEntry& e : directory.entries) {
            matched = namedLike(e, specs, ambiguous) || matched;
        }
        if (!agreed || ambiguous) {
            result = fail(ArchiveResult::NotAnArchive, kDisagreement);
        } else if (!matched) {
            result = fail(ArchiveResult::NothingToDo, "no such member");
        } else {
            // Written with the Add that normally follows, or before whatever
            // else comes next.
            pending_ = new Pending{ArchiveName, specs, std::move(directory), st};
            result = ArchiveResult::Success;
        }
        fs_.close(fd);
    }
    CancelRunning = false;
    return result;
}

std::int16_t ZipArchiver::Add(std::int16_t /*options*/) {
    std::vector<NewMember> members;
    for (const std::string& path : splitSpecs(FileSpec)) {
        members.push_back({path, {}});
    }
    return add(std::move(members), true);
}

std::int16_t ZipArchiver::AddFromMemory(const std::string& name, const std::string& bytes) {
    return add({{name, bytes}}, false);
}

std::int16_t ZipArchiver::add(std::vector<NewMember> members, bool fromFiles) {
    std::vector<std::string> deletes;
    std::unique_ptr<Pending> staged;
    if (pending_ != nullptr && pending_->archiveName == ArchiveName) {
        // One rewrite for the staged Delete and this Add. A cancel requested
        // between the two stops both.
        staged.reset(pending_);
        pending_ = nullptr;
        deletes = staged->specs;
    } else {
        flushPending();
        beginOperation();
    }
    ErrorText.clear();
    std::int16_t result = ArchiveResult::Success;
    // The files to add are read first: one that cannot be read changes nothing.
    if (fromFiles) {
        for (NewMember& m : members) {
            const std::string path = m.name;
            m.name = baseName(path);
            std::string why = "no file name";
            if (m.name.empty() || !readWholeFile(fs_, path, m.bytes, why)) {
                result = fail(ArchiveResult::CannotOpen, path + ": " + why);
                break;
            }
        }
    }
    if (result == ArchiveResult::Success) {
        result = rewrite(ArchiveName, deletes, members, staged.get());
    }
    CancelRunning = false;
    return result;
}

void ZipArchiver::flushPending() {
    if (pending_ == nullptr) {
        return;
    }
    const std::unique_ptr<Pending> staged(pending_);
    pending_ = nullptr;
    CancelRunning = false;
    // Delete's result was given when it was called; a failure now leaves the
    // archive as it was.
    rewrite(staged->archiveName, staged->specs, {}, staged.get());
    CancelRunning = false;
}

std::int16_t ZipArchiver::rewrite(const std::string& archiveName,
                                  const std::vector<std::string>& deleteSpecs,
                                  const std::vector<NewMember>& added, Pending* checked) {
    if (deleteSpecs.empty() && added.empty()) {
        return fail(ArchiveResult::NothingToDo, "nothing to add or remove");
    }
    // The archive is read, and the new one read back, by libzip too.
    if (std::string why; loadLibzip(&why) == nullptr) {
        return fail(ArchiveResult::CannotOpen, libzipMissing(why));
    }
    // An archive reached through a link is rewritten where it really lies;
    // the link stays.
    std::string path;
    if (const int error = fs_.realPath(archiveName, path); error) {
        return fail(ArchiveResult::CannotOpen, std::strerror(error));
    }

    std::uint64_t done = 0;
    std::uint64_t total = 0;
    int shown = -1;
    const auto progress = [&] {
        const int percent = percentOf(done, total);
        if (percent != shown && Completion) {
            shown = percent;
            Completion(percent);
        }
        return !CancelRunning;
    };
    // Another update of this archive, here or in another process, runs to
    // its end first.
    ArchiveFile file(path, fs_);
    switch (file.open([&] {
        shown = -1;
        return progress();
    })) {
        case ArchiveFile::Opened::Ok:
            break;
        case ArchiveFile::Opened::Cancelled:
            return fail(ArchiveResult::Aborted, "aborted");
        case ArchiveFile::Opened::Failed:
            return fail(ArchiveResult::CannotOpen, file.error());
    }
    file.removeLeftovers();

    ZipDirectory directory;
    if (checked != nullptr && unchanged(checked->read, file.status())) {
        directory = std::move(checked->directory);
    } else if (!readAgreedZipDirectory(file.readFd(), file.size(), directory)) {
        return fail(ArchiveResult::NotAnArchive, kDisagreement);
    }
    // The rename would replace a read-only archive, or another user's, all the
    // same: a file the user may not write is not rewritten.
    if (const int error = fs_.checkWritable(path); error) {
        return fail(ArchiveResult::CannotWrite, std::strerror(error));
    }
    // The new archive would be a file of its own: the other names of a hard
    // linked archive would keep the old one.
    if (file.status().st_nlink > 1) {
        return fail(ArchiveResult::CannotWrite, "the archive has " +
                                                    std::to_string(file.status().st_nlink) +
                                                    " hard links, which saving would split");
    }

    // Members named like a Delete spec go, and so do members an added file
    // replaces (same name ignoring case), so the archive never holds two.
    std::vector<std::string> addNames;
    for (const NewMember& m : added) {
        addNames.push_back(m.name);
    }
    std::vector<std::size_t> kept;
    bool ambiguous = false;
    for (std::size_t i = 0; i < directory.entries.size(); ++i) {
        const ZipDirectoryEntry& e = directory.entries[i];
        const bool deleted = namedLike(e, deleteSpecs, ambiguous);
        if (!namedLike(e, addNames, ambiguous) && !deleted) {
            kept.push_back(i);
        }
    }
    if (ambiguous) {
        return fail(ArchiveResult::NotAnArchive, kDisagreement);
    }
    if (added.empty() && kept.size() == directory.entries.size()) {
        return fail(ArchiveResult::NothingToDo, "no such member");
    }
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::vector<NewZipMember> newMembers(added.size());
    for (std::size_t i = 0; i < added.size(); ++i) {
        if (!makeZipMember(added[i].name, added[i].bytes, now.tv_sec, newMembers[i])) {
            return fail(ArchiveResult::CannotWrite, "the new member is too large for the archive");
        }
    }
    if (KeepDate) {
        timespec dated{};
        if (!withCalendarDateOf(now, file.status().st_mtim, dated)) {
            return fail(ArchiveResult::CannotWrite, "cannot work out the archive's date");
        }
        file.setModificationTime(dated);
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
    std::vector<std::size_t> inFileOrder = kept;
    std::sort(inFileOrder.begin(), inFileOrder.end(), [&](std::size_t a, std::size_t b) {
        return directory.entries[a].localOffset < directory.entries[b].localOffset;
    });
    std::vector<std::uint64_t> movedTo(directory.entries.size());
    std::uint64_t out = directory.prefixSize;
    for (std::size_t i : inFileOrder) {
        const ZipDirectoryEntry& e = directory.entries[i];
        movedTo[i] = out;
        const std::uint64_t length = e.localEnd - e.localOffset;
        if (!runs.empty() && runs.back().from + runs.back().length == e.localOffset) {
            runs.back().length += length;
        } else {
            runs.push_back({e.localOffset, length});
        }
        out += length;
    }

    // What follows them: the new members, the central directory, its end.
    // What a reader must then find, member by member, is noted on the way.
    std::vector<ZipMemberFacts> expected;
    std::string tail;
    std::vector<std::uint64_t> addedAt;
    for (const NewZipMember& m : newMembers) {
        addedAt.push_back(out + tail.size());
        tail += zipLocalHeader(m);
        tail += m.data;
    }
    const std::uint64_t directoryOffset = out + tail.size();
    std::string records;
    for (std::size_t i : kept) {
        const ZipDirectoryEntry& e = directory.entries[i];
        records += zipMovedRecord(e, movedTo[i]);
        expected.push_back({e.shownName(), movedTo[i], e.compressedSize, e.size, e.crc});
    }
    for (std::size_t i = 0; i < newMembers.size(); ++i) {
        const NewZipMember& m = newMembers[i];
        records += zipCentralRecord(m, addedAt[i]);
        expected.push_back({m.name, addedAt[i], m.data.size(), m.size, m.crc});
    }
    tail += records;
    tail += zipEndRecords(kept.size() + newMembers.size(), directoryOffset, records.size(),
                          directory.comment);

    total = out + tail.size();
    done = 0;
    shown = -1;
    if (!progress()) {
        return fail(ArchiveResult::Aborted, "aborted");
    }
    if (!file.beginWrite()) {
        return fail(ArchiveResult::CannotWrite, file.error());
    }
    for (const Run& run : runs) {
        for (std::uint64_t at = 0; at < run.length;) {
            const std::uint64_t step = std::min<std::uint64_t>(run.length - at, kCopyStep);
            if (!file.copyFromArchive(run.from + at, step)) {
                return fail(
                    file.writeFailed() ? ArchiveResult::CannotWrite : ArchiveResult::NotAnArchive,
                    file.error());
            }
            at += step;
            done += step;
            if (!progress()) {
                return fail(ArchiveResult::Aborted, "aborted");
            }
        }
    }
    if (!file.write(tail) || !file.finishWriting()) {
        return fail(ArchiveResult::CannotWrite, file.error());
    }
    // The new archive must read back as intended before it replaces the old.
    std::vector<std::string> addedBytes;
    for (const NewMember& m : added) {
        addedBytes.push_back(m.bytes);
    }
    if (!libzipReadsBack(file.newFd(), total, expected, addedBytes)) {
        return fail(ArchiveResult::CannotWrite, "the new archive did not read back as written");
    }
    if (!file.commit()) {
        return fail(ArchiveResult::CannotWrite, file.error());
    }
    done = total;
    progress();
    ErrorText.clear();
    return ArchiveResult::Success;
}

void ZipArchiver::beginOperation() {
    // A request made while nothing ran has nothing to stop.
    CancelRunning = false;
    ErrorText.clear();
}

}  // namespace dirtally
