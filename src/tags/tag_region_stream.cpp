#include "tags/tag_region_stream.h"

#include <algorithm>

#include "platform/posix_io.h"

namespace dirtally {

namespace {

constexpr std::uint64_t kScanWindow =
    4096;  // what follows the ID3v2 tag, or leads a file without one
constexpr std::uint64_t kId3v1Size = 128;

// The whole size of an ID3v2 tag at the file's start (header, body, footer),
// or 0 when the file does not start with a well-formed ID3v2 header.
std::uint64_t id3v2Size(const unsigned char* h) {
    if (h[0] != 'I' || h[1] != 'D' || h[2] != '3' || h[3] == 0xFF || h[4] == 0xFF) {
        return 0;
    }
    std::uint64_t body = 0;
    for (int i = 6; i < 10; ++i) {
        if (h[i] & 0x80) {
            return 0;  // sizes are 7 bits per byte
        }
        body = (body << 7) | h[i];
    }
    const bool footer = (h[5] & 0x10) != 0;
    return 10 + body + (footer ? 10 : 0);
}

}  // namespace

TagRegionStream::TagRegionStream(int fd, std::uint64_t size, std::string name)
    : fd_(fd), size_(size), name_(std::move(name)) {
    unsigned char header[10];
    std::uint64_t head = kScanWindow;
    if (readAllAt(fd_, header, sizeof header, 0)) {
        head += std::min(id3v2Size(header), kMaxHead);
    }
    if (head + kId3v1Size >= size_) {
        head_ = size_;
        tail_ = 0;
    } else {
        head_ = head;
        tail_ = kId3v1Size;
    }
}

TagLib::ByteVector TagRegionStream::readBlock(unsigned long length) {
    const std::uint64_t total = head_ + tail_;
    const std::uint64_t want = std::min<std::uint64_t>(length, total - std::min(pos_, total));
    TagLib::ByteVector buffer(static_cast<unsigned int>(want), '\0');
    std::uint64_t done = 0;
    while (done < want) {
        const std::uint64_t at = pos_ + done;
        // Map the stream position to the file: the head as is, the tail from the end.
        const std::uint64_t fileAt = at < head_ ? at : size_ - tail_ + (at - head_);
        const std::uint64_t run = at < head_ ? std::min(want - done, head_ - at) : want - done;
        const ssize_t got = readSomeAt(fd_, buffer.data() + done, run, fileAt);
        if (got <= 0) {
            break;  // the file shrank or cannot be read: what was read stands
        }
        done += static_cast<std::uint64_t>(got);
    }
    buffer.resize(static_cast<unsigned int>(done));
    pos_ += done;
    return buffer;
}

void TagRegionStream::seek(long offset, Position p) {
    const long base = p == Beginning ? 0 : p == Current ? static_cast<long>(pos_) : length();
    pos_ = static_cast<std::uint64_t>(std::max(0L, base + offset));
}

}  // namespace dirtally
