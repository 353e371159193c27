#pragma once

// A read-only TagLib stream over the parts of an open file where MP3 tags
// live: the start (an ID3v2 tag and a little after it) and the last 128
// bytes (an ID3v1 tag), joined end to end. TagLib searches a file that does
// not look like MPEG audio from end to end for a tag; over this stream that
// search ends after a few kilobytes, whatever the file's size.

#include <taglib/tiostream.h>

#include <cstdint>
#include <string>

namespace dirtally {

class TagRegionStream : public TagLib::IOStream {
  public:
    // Reads through fd (not owned, must stay open); size is the file's size.
    TagRegionStream(int fd, std::uint64_t size, std::string name);

    TagLib::FileName name() const override { return name_.c_str(); }
    TagLib::ByteVector readBlock(unsigned long length) override;
    void writeBlock(const TagLib::ByteVector&) override {}
    void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
    void removeBlock(unsigned long, unsigned long) override {}
    bool readOnly() const override { return true; }
    bool isOpen() const override { return fd_ >= 0; }
    void seek(long offset, Position p = Beginning) override;
    long tell() const override { return static_cast<long>(pos_); }
    long length() override { return static_cast<long>(head_ + tail_); }
    void truncate(long) override {}

    // Where the ID3v2 tag region may reach at most: a declared tag larger
    // than this is read only this far (text frames come first in practice).
    static constexpr std::uint64_t kMaxHead = 16u << 20;

  private:
    int fd_;
    std::uint64_t size_;
    std::uint64_t head_ = 0;  // bytes shown from the file's start
    std::uint64_t tail_ = 0;  // bytes shown from the file's end, after the head
    std::uint64_t pos_ = 0;
    std::string name_;
};

}  // namespace dirtally
