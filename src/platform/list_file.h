#pragma once

// The list file while a run writes it: a buffered writer over one file
// descriptor that remembers the first failure. Only EntryLineWriter writes
// through it; nothing is ever written to the list file by any other path.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/status.h"

namespace dirtally {

class ListFile {
  public:
    enum class Mode { Create, Append };

    // Opens, writes and closes through fs.
    explicit ListFile(FileSystem& fs = realFileSystem()) : fs_(fs) {}
    ~ListFile();
    ListFile(const ListFile&) = delete;
    ListFile& operator=(const ListFile&) = delete;

    // Opens path for writing: Create makes it empty (creating it when
    // missing), Append keeps its content and writes after it. Only a regular
    // file is accepted; a FIFO or a device of that name is refused without
    // blocking.
    Status open(const std::string& path, Mode mode);
    // True when the list appended to ends inside a line: its last byte is
    // not a line feed (a run cut short by a full disk or a kill). False
    // where that cannot be seen (a list this user may not read).
    bool endsInsideLine() const { return endsInsideLine_; }
    // Writes to an already open descriptor (standard output) that this object
    // does not own; close() flushes but leaves the descriptor open.
    void attach(int fd, std::string displayName);

    bool isOpen() const { return fd_ >= 0; }
    // True for a file opened by open(), false for an attached descriptor.
    bool ownsDescriptor() const { return owned_; }
    const std::string& path() const { return path_; }

    // Buffers bytes; a failed write is remembered and later writes do nothing.
    void write(std::string_view bytes);
    // Writes out the buffer. The first failure since opening, or ok.
    Status flush();
    // Flushes and closes. The first failure of any write or of the close
    // itself, or ok. Safe to call twice.
    Status close();
    // The first failure so far (writes already handed to the system only).
    const Status& status() const { return status_; }

  private:
    void writeOut(const char* data, std::size_t size);

    FileSystem& fs_;
    int fd_ = -1;
    bool owned_ = false;
    bool endsInsideLine_ = false;
    std::string path_;
    std::string buffer_;
    Status status_;
};

}  // namespace dirtally
