/*
 * Reads up to kHeaderLimit bytes of a file and hands them, with the file's full size, to
 * wavDurationOf, which walks the RIFF chunks to "data"; aboutSoundWaitLimit turns the result into
 * a bounded wait.
 */
#include "util/wav_info.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/file_system.h"

namespace dirtally {

namespace {

std::uint32_t le32(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

// Headers before the data chunk are small; a file whose data chunk does not
// start within this many bytes is not one we play.
constexpr std::size_t kHeaderLimit = 64 * 1024;

}  // namespace

std::optional<std::chrono::milliseconds> wavDurationOf(std::string_view b, std::uint64_t fileSize) {
    if (b.size() < 12 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE") {
        return std::nullopt;
    }
    std::uint32_t byteRate = 0;
    std::size_t at = 12;
    // Chunks are walked until one's 8-byte header would run past the bytes read, so a data chunk
    // starting beyond kHeaderLimit gives nullopt.
    while (at + 8 <= b.size()) {
        const std::string_view id = b.substr(at, 4);
        const std::uint64_t size = le32(b, at + 4);
        const std::size_t body = at + 8;
        if (id == "fmt ") {
            if (size < 16 || body + 16 > b.size()) {
                return std::nullopt;
            }
            byteRate = le32(b, body + 8);
        } else if (id == "data") {
            // A data chunk met before any "fmt " chunk has no byte rate, so the duration is
            // unknown.
            if (byteRate == 0) {
                return std::nullopt;
            }
            // For a cut-off file: data claims 1000000 bytes, body at 44, file size 88244, rate
            // 176400: 88200 bytes count, 500 ms.
            const std::uint64_t present = fileSize > body ? fileSize - body : 0;
            const std::uint64_t bytes = std::min(size, present);
            return std::chrono::milliseconds(bytes * 1000 / byteRate);
        }
        at = body + size + (size & 1);  // chunks are padded to an even size
    }
    return std::nullopt;
}

std::optional<std::chrono::milliseconds> wavDuration(const std::string& path) {
    FileSystem& fs = realFileSystem();
    int fd = -1;
    struct stat st {};
    if (openRegular(fs, AT_FDCWD, path, O_RDONLY, 0, fd, st) != 0) {
        return std::nullopt;
    }
    std::string head;
    const int error = readToEnd(fs, fd, head, kHeaderLimit);
    // Closed before the error check, so a failed read does not keep the descriptor open.
    fs.close(fd);
    if (error != 0) {
        return std::nullopt;
    }
    return wavDurationOf(head, static_cast<std::uint64_t>(st.st_size));
}

std::chrono::milliseconds aboutSoundWaitLimit(std::optional<std::chrono::milliseconds> length) {
    if (!length) {
        return kUnknownSoundWait;
    }
    // A 2000 ms sound waits 2600 ms; a 20000 ms one is cut to 15000 ms.
    return std::min(*length + kSoundMargin, kLongestSoundWait);
}

}  // namespace dirtally
