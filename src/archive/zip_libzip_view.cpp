#include "archive/zip_libzip_view.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "archive/libzip_api.h"
#include "archive/zip_directory.h"
#include "platform/posix_io.h"

namespace dirtally {

namespace {

// A libzip source over an open file that notes where reads begin, so that
// the place libzip takes a member's local header from can be seen.
struct ObservedFile {
    const Libzip* z = nullptr;
    int fd = -1;
    const ArchiveTail* tail = nullptr;  // bytes already read, served from memory
    std::uint64_t size = 0;
    std::uint64_t position = 0;
    bool watching = false;
    std::int64_t firstRead = -1;
    zip_error_t error{};
};

zip_int64_t observedFileCallback(void* state, void* data, zip_uint64_t length,
                                 zip_source_cmd_t command) {
    auto* f = static_cast<ObservedFile*>(state);
    const Libzip& z = *f->z;
    switch (command) {
        case ZIP_SOURCE_OPEN:
            f->position = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            if (f->watching && f->firstRead < 0) {
                f->firstRead = static_cast<std::int64_t>(f->position);
            }
            if (f->position >= f->size) {
                return 0;
            }
            if (length > f->size - f->position) {
                length = f->size - f->position;
            }
            if (f->tail != nullptr && f->position >= f->tail->offset &&
                f->position - f->tail->offset + length <= f->tail->bytes.size()) {
                std::memcpy(data, f->tail->bytes.data() + (f->position - f->tail->offset), length);
                f->position += length;
                return static_cast<zip_int64_t>(length);
            }
            const ssize_t n = readSomeAt(f->fd, data, length, f->position);
            if (n < 0) {
                z.zip_error_set(&f->error, ZIP_ER_READ, errno);
                return -1;
            }
            f->position += static_cast<std::uint64_t>(n);
            return n;
        }
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_FREE:
            return 0;
        case ZIP_SOURCE_STAT: {
            if (length < sizeof(zip_stat_t)) {
                z.zip_error_set(&f->error, ZIP_ER_INVAL, 0);
                return -1;
            }
            auto* st = static_cast<zip_stat_t*>(data);
            z.zip_stat_init(st);
            st->size = f->size;
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return z.zip_error_to_data(&f->error, data, length);
        case ZIP_SOURCE_SEEK: {
            const zip_int64_t to =
                z.zip_source_seek_compute_offset(f->position, f->size, data, length, &f->error);
            if (to < 0) {
                return -1;
            }
            f->position = static_cast<std::uint64_t>(to);
            return 0;
        }
        case ZIP_SOURCE_TELL:
            return static_cast<zip_int64_t>(f->position);
        case ZIP_SOURCE_SUPPORTS:
            return z.zip_source_make_command_bitmap(
                ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                ZIP_SOURCE_ERROR, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_FREE, -1);
        default:
            z.zip_error_set(&f->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

// libzip finds a member's data by reading the name and extra field lengths
// at this distance from the start of its local header.
constexpr std::int64_t kLocalLengthsAt = 26;

// libzip's view of an open file, as the read path opens it (no extra checks).
class LibzipArchive {
  public:
    // Opens nothing when libzip cannot be loaded.
    LibzipArchive(int fd, std::uint64_t size, const ArchiveTail* tail = nullptr) {
        file_.z = loadLibzip();
        if (file_.z == nullptr) {
            return;
        }
        const Libzip& z = *file_.z;
        file_.fd = fd;
        file_.size = size;
        file_.tail = tail;
        z.zip_error_init(&file_.error);
        zip_error_t error;
        z.zip_error_init(&error);
        zip_source_t* source = z.zip_source_function_create(observedFileCallback, &file_, &error);
        if (source != nullptr) {
            za_ = z.zip_open_from_source(source, ZIP_RDONLY, &error);
            if (za_ == nullptr) {
                z.zip_source_free(source);
            }
        }
        z.zip_error_fini(&error);
    }
    ~LibzipArchive() {
        if (file_.z == nullptr) {
            return;
        }
        if (za_ != nullptr) {
            file_.z->zip_discard(za_);
        }
        file_.z->zip_error_fini(&file_.error);
    }
    LibzipArchive(const LibzipArchive&) = delete;
    LibzipArchive& operator=(const LibzipArchive&) = delete;

    zip_t* za() const { return za_; }
    const Libzip& z() const { return *file_.z; }
    ObservedFile& file() { return file_; }

  private:
    ObservedFile file_;
    zip_t* za_ = nullptr;
};

// True for a member whose CRC libzip does not vouch for because the writer
// left it out: WinZip AES of the second kind stores 0 there for members under
// 20 bytes, the authentication code standing in for it, and libzip then marks
// the CRC unknown. The stored value is still what its directory gives.
bool crcLeftOut(const zip_stat_t& st) {
    return (st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 &&
           (st.encryption_method == ZIP_EM_AES_128 || st.encryption_method == ZIP_EM_AES_192 ||
            st.encryption_method == ZIP_EM_AES_256);
}

// The members of an archive libzip opened, with the offsets it uses.
bool collectMembers(LibzipArchive& archive, std::vector<ZipMemberFacts>& out) {
    out.clear();
    zip_t* za = archive.za();
    if (za == nullptr) {
        return false;
    }
    const Libzip& z = archive.z();
    ObservedFile& file = archive.file();
    bool ok = true;
    const zip_int64_t count = z.zip_get_num_entries(za, 0);
    out.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
    for (zip_int64_t i = 0; ok && i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        z.zip_stat_init(&st);
        const char* name = z.zip_get_name(za, index, ZIP_FL_ENC_RAW);
        if (name == nullptr || z.zip_stat_index(za, index, ZIP_FL_ENC_RAW, &st) != 0 ||
            (st.valid & (ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE)) !=
                (ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE) ||
            ((st.valid & ZIP_STAT_CRC) == 0 && !crcLeftOut(st))) {
            ok = false;
            break;
        }
        // Opening the raw member makes libzip read its local header.
        file.watching = true;
        file.firstRead = -1;
        zip_file_t* member = z.zip_fopen_index(za, index, ZIP_FL_ENCRYPTED);
        file.watching = false;
        // An empty member's data is never read, nor its local header.
        if (member != nullptr && st.comp_size == 0 && file.firstRead < 0) {
            file.firstRead = static_cast<std::int64_t>(kUnknownOffset) + kLocalLengthsAt;
        }
        if (member == nullptr || file.firstRead < kLocalLengthsAt) {
            if (member != nullptr) {
                z.zip_fclose(member);
            }
            ok = false;
            break;
        }
        z.zip_fclose(member);
        ZipMemberFacts facts;
        facts.name = name;
        facts.localOffset = static_cast<std::uint64_t>(file.firstRead - kLocalLengthsAt);
        facts.compressedSize = st.comp_size;
        facts.size = st.size;
        facts.crc = st.crc;
        out.push_back(std::move(facts));
    }
    return ok;
}

// The bytes of the member at index as libzip decodes them, its CRC checked.
bool memberBytes(const Libzip& z, zip_t* za, std::uint64_t index, std::string& bytes) {
    bytes.clear();
    zip_file_t* member = z.zip_fopen_index(za, index, 0);
    if (member == nullptr) {
        return false;
    }
    char buffer[16 * 1024];
    zip_int64_t n;
    // Read to the end: the CRC is checked on the read after the last data.
    while ((n = z.zip_fread(member, buffer, sizeof buffer)) > 0) {
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    const bool closed = z.zip_fclose(member) == 0;
    return closed && n == 0;
}

}  // namespace

bool libzipMembers(int fd, std::uint64_t size, std::vector<ZipMemberFacts>& out,
                   const ArchiveTail* tail) {
    LibzipArchive archive(fd, size, tail);
    return collectMembers(archive, out);
}

bool libzipReadsBack(int fd, std::uint64_t size, const std::vector<ZipMemberFacts>& expected,
                     const std::vector<std::string>& lastBytes) {
    LibzipArchive archive(fd, size);
    std::vector<ZipMemberFacts> found;
    if (!collectMembers(archive, found) || !sameMembers(found, expected) ||
        lastBytes.size() > found.size()) {
        return false;
    }
    const std::size_t first = found.size() - lastBytes.size();
    std::string bytes;
    for (std::size_t i = 0; i < lastBytes.size(); ++i) {
        if (!memberBytes(archive.z(), archive.za(), first + i, bytes) || bytes != lastBytes[i]) {
            return false;
        }
    }
    return true;
}

std::vector<ZipMemberFacts> membersOf(const ZipDirectory& directory) {
    std::vector<ZipMemberFacts> facts;
    facts.reserve(directory.entries.size());
    for (const ZipDirectoryEntry& e : directory.entries) {
        // The whole name, as libzip shows it (a Unicode path field's where it
        // fits): libzip's ends at a NUL byte, so a name holding one is read
        // differently and the archive is refused.
        facts.push_back({e.shownName(), e.localOffset, e.compressedSize, e.size, e.crc});
    }
    return facts;
}

bool sameMembers(const std::vector<ZipMemberFacts>& a, const std::vector<ZipMemberFacts>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const ZipMemberFacts& x, const ZipMemberFacts& y) {
                          return x.name == y.name && x.compressedSize == y.compressedSize &&
                                 x.size == y.size && x.crc == y.crc &&
                                 (x.localOffset == y.localOffset ||
                                  x.localOffset == kUnknownOffset ||
                                  y.localOffset == kUnknownOffset);
                      });
}

bool readAgreedZipDirectory(int fd, std::uint64_t size, ZipDirectory& out) {
    ArchiveTail tail;
    std::vector<ZipMemberFacts> theirs;
    if (!readArchiveTail(fd, size, tail) || !readZipDirectory(fd, size, tail, out) ||
        !libzipMembers(fd, size, theirs, &tail) || !sameMembers(theirs, membersOf(out))) {
        out = ZipDirectory{};
        return false;
    }
    return true;
}

}  // namespace dirtally
