/*
 * Helpers for the fuzz harnesses: input bytes go into a reusable memory file, libzip opens that
 * file through a duplicate descriptor, and members are listed or read back for comparison. finding
 * reports a difference by printing it and aborting, unless DIRTALLY_FUZZ_ALLOW lists its kind. In
 * that case the finding is counted and, with DIRTALLY_FUZZ_KEEP, the smallest such input is
 * written out; setCurrentInput must run first for that. Environment variables are read once and
 * cached in function statics.
 */
#include "libzip_view.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace dirtally::fuzz {

int makeMemoryFile() {
    return ::memfd_create("dirtally-fuzz", MFD_CLOEXEC);
}

bool fillMemoryFile(int fd, const std::uint8_t* data, std::size_t size) {
    // Truncating first means a shorter input leaves no tail of a longer earlier one in the reused
    // file. pwrite at explicit offsets ignores the file position.
    if (::ftruncate(fd, 0) != 0) {
        return false;
    }
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A zero-byte write counts as failure, so the loop cannot spin forever.
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

zip_t* openLibzip(int fd, int flags, int* error) {
    *error = 0;
    // libzip owns the descriptor it opens on success, so the duplicate keeps fd open after the
    // archive is discarded.
    const int copy = ::dup(fd);
    if (copy < 0) {
        *error = ZIP_ER_OPEN;
        return nullptr;
    }
    zip_t* za = zip_fdopen(copy, flags, error);
    if (za == nullptr) {
        ::close(copy);  // zip_fdopen leaves it open when it fails
    }
    return za;
}

std::vector<LibzipMember> listLibzipMembers(zip_t* za) {
    std::vector<LibzipMember> out;
    const zip_int64_t count = zip_get_num_entries(za, 0);
    // A negative count runs no iterations. A member whose name or stat libzip cannot give keeps an
    // empty name and zero fields.
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        LibzipMember m;
        if (const char* name = zip_get_name(za, index, ZIP_FL_ENC_RAW)) {
            m.name = name;
        }
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za, index, ZIP_FL_ENC_RAW, &st) == 0) {
            m.compressedSize = st.comp_size;
            m.size = st.size;
            m.crc = st.crc;
            m.method = st.comp_method;
        }
        out.push_back(std::move(m));
    }
    return out;
}

LibzipRead readLibzipMember(zip_t* za, std::uint64_t index, zip_flags_t flags, std::size_t limit) {
    LibzipRead out;
    zip_file_t* file = zip_fopen_index(za, index, flags);
    if (file == nullptr) {
        out.error = zip_error_code_zip(zip_get_error(za));
        // Clearing the error keeps it from carrying over to the archive's next call.
        zip_error_clear(za);
        return out;
    }
    out.opened = true;
    char buffer[16 * 1024];
    for (;;) {
        const zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
        if (n < 0) {
            out.error = zip_error_code_zip(zip_file_get_error(file));
            break;
        }
        if (n == 0) {
            out.complete = true;
            break;
        }
        // A chunk that would pass limit is dropped, and complete stays false. With limit 20000,
        // 16384 bytes are kept and the next full chunk stops the read.
        if (out.bytes.size() + static_cast<std::size_t>(n) > limit) {
            break;
        }
        out.bytes.append(buffer, static_cast<std::size_t>(n));
    }
    zip_fclose(file);
    return out;
}

bool isRootDescription(std::string_view name) {
    constexpr std::string_view kName = "file_id.diz";
    // An equal-length, case-folded ASCII compare means any directory prefix fails, so
    // "FILE_ID.DIZ" matches and "a/file_id.diz" does not.
    if (name.size() != kName.size()) {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != kName[i]) {
            return false;
        }
    }
    return true;
}

namespace {

// The kinds DIRTALLY_FUZZ_ALLOW lists ("*": every kind) and how often each
// came up. Never destroyed: an exit handler prints them.
struct Allowed {
    bool every = false;
    std::map<std::string, std::uint64_t> counts;
};

Allowed& allowed() {
    static auto* a = [] {
        auto* out = new Allowed;
        const char* list = std::getenv("DIRTALLY_FUZZ_ALLOW");
        std::string_view rest = list != nullptr ? list : "";
        while (!rest.empty()) {
            // A missing comma takes the rest of the string. "size,,*" records size, skips the
            // empty item and sets every.
            const std::size_t comma = std::min(rest.find(','), rest.size());
            const std::string_view kind = rest.substr(0, comma);
            if (kind == "*") {
                out->every = true;
            } else if (!kind.empty()) {
                out->counts.emplace(std::string(kind), 0);
            }
            rest.remove_prefix(std::min(comma + 1, rest.size()));
        }
        return out;
    }();
    return *a;
}

const std::uint8_t* currentData = nullptr;
std::size_t currentSize = 0;

// Keeps the smallest input of each allowed kind as DIR/KIND, where
// DIRTALLY_FUZZ_KEEP names DIR.
void keepInput(const std::string& kind, std::uint64_t seen) {
    static const char* dir = std::getenv("DIRTALLY_FUZZ_KEEP");
    if (dir == nullptr || currentData == nullptr) {
        return;
    }
    const std::string path = std::string(dir) + "/" + kind;
    struct stat st {};
    // The first sighting of a kind in a run always writes, replacing any older file. Later
    // sightings write only when the kept file is larger than this input.
    if (seen > 1 && ::stat(path.c_str(), &st) == 0 &&
        static_cast<std::size_t>(st.st_size) <= currentSize) {
        return;
    }
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(currentData, 1, currentSize, f);
        std::fclose(f);
    }
}

}  // namespace

void setCurrentInput(const std::uint8_t* data, std::size_t size) {
    currentData = data;
    currentSize = size;
}

void finding(const char* kind, const std::string& detail) {
    Allowed& a = allowed();
    auto it = a.counts.find(kind);
    // With "*" set, an unlisted kind is added so that it is counted and printed at exit too.
    if (it == a.counts.end() && a.every) {
        it = a.counts.emplace(kind, 0).first;
    }
    if (it != a.counts.end()) {
        // Incrementing first gives keepInput a count of 1 on the first sighting.
        keepInput(it->first, ++it->second);
        if (statsLevel() > 1) {
            std::fprintf(stderr, "allowed %s: %s\n", kind, detail.c_str());
        }
        return;
    }
    std::fprintf(stderr, "FINDING %s: %s\n", kind, detail.c_str());
    std::fflush(stderr);
    std::abort();
}

void printAllowedFindings() {
    // Map order is alphabetical, and listed kinds that were never seen print 0.
    for (const auto& [kind, count] : allowed().counts) {
        std::fprintf(stderr, "allowed finding %s: %" PRIu64 "\n", kind.c_str(), count);
    }
}

int statsLevel() {
    static const int level = [] {
        const char* v = std::getenv("DIRTALLY_FUZZ_STATS");
        // atoi turns a non-numeric value into 0.
        return v != nullptr ? std::atoi(v) : 0;
    }();
    return level;
}

}  // namespace dirtally::fuzz
