#pragma once

// What the program and its reader process (dirtally-reader) say to each
// other over their socket. The program sends a request with the archive's
// descriptor beside it (SCM_RIGHTS); the reader answers with a head and the
// head's three texts: the description's bytes, the reason for a failure and
// the member at fault.

#include <cstdint>

namespace dirtally::reader {

// The reader's end of the socket, as the program starts it.
inline constexpr int kSocketFd = 3;

enum class RequestKind : std::uint32_t {
    // Read the description of the archive sent with the request.
    Read = 1,
    // Try to open a file, as the reader's filter is to refuse it: the answer
    // is the error open() gave (result), or 0 when the file opened.
    TryOpen = 2,
};

struct Request {
    RequestKind kind = RequestKind::Read;
    std::int32_t format = 0;  // an ArchiveFormat
    std::uint64_t unpackBudget = 0;
    std::uint32_t cpuSeconds = 0;  // processor time the reading may take
    std::uint32_t reserved = 0;
};

// The head is followed by bytesSize bytes of the description, textSize of
// the reason and memberSize of the name of the member at fault.
struct ReplyHead {
    std::int32_t result = 0;  // an ArchiveResult code
    std::uint32_t bytesSize = 0;
    std::uint32_t textSize = 0;
    std::uint32_t memberSize = 0;
    std::uint64_t unpacked = 0;
    std::uint32_t flags = 0;  // kFaultInDescription
    std::uint32_t reserved = 0;
};

// The member at fault is the description itself.
inline constexpr std::uint32_t kFaultInDescription = 1;

// The most a reply's texts may hold: a description is at most 1 MiB, and an
// error text a line.
inline constexpr std::uint32_t kMaxReplyBytes = 1024 * 1024;
inline constexpr std::uint32_t kMaxReplyText = 64 * 1024;

}  // namespace dirtally::reader
