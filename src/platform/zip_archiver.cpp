#include "platform/zip_archiver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <string_view>
#include <vector>

namespace dirtally {

namespace {

constexpr std::string_view kExtractName = "file_id.diz";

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

}  // namespace

struct ZipArchiver::Pending {
    std::string archiveName;
    std::vector<std::string> specs;
};

ZipArchiver::ZipArchiver() = default;

ZipArchiver::~ZipArchiver() {
    delete pending_;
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
    beginOperation();
    const std::int16_t result = readMember(bytes);
    CancelRunning = false;
    return result;
}

std::int16_t ZipArchiver::Extract(std::int16_t /*options*/) {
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
    beginOperation();
    CancelRunning = false;
    return ArchiveResult::CannotWrite;
}

std::int16_t ZipArchiver::Add(std::int16_t /*options*/) {
    beginOperation();
    CancelRunning = false;
    return ArchiveResult::CannotWrite;
}

void ZipArchiver::beginOperation() {
    // A request made while nothing ran has nothing to stop.
    CancelRunning = false;
}

}  // namespace dirtally
