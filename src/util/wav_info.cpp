#include "util/wav_info.h"

#include <algorithm>
#include <fstream>
#include <vector>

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
            if (byteRate == 0) {
                return std::nullopt;
            }
            const std::uint64_t present = fileSize > body ? fileSize - body : 0;
            const std::uint64_t bytes = std::min(size, present);
            return std::chrono::milliseconds(bytes * 1000 / byteRate);
        }
        at = body + size + (size & 1);  // chunks are padded to an even size
    }
    return std::nullopt;
}

std::optional<std::chrono::milliseconds> wavDuration(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    if (end < 0) {
        return std::nullopt;
    }
    in.seekg(0);
    std::vector<char> head(std::min<std::size_t>(static_cast<std::size_t>(end), kHeaderLimit));
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    if (in.gcount() != static_cast<std::streamsize>(head.size())) {
        return std::nullopt;
    }
    return wavDurationOf(std::string_view(head.data(), head.size()),
                         static_cast<std::uint64_t>(end));
}

std::chrono::milliseconds aboutSoundWaitLimit(std::optional<std::chrono::milliseconds> length) {
    if (!length) {
        return kUnknownSoundWait;
    }
    return std::min(*length + kSoundMargin, kLongestSoundWait);
}

}  // namespace dirtally
