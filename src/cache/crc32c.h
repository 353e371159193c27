#pragma once

// CRC-32C (Castagnoli), the checksum of the description cache's chunks:
// computed by the processor's own instruction where it has one (SSE 4.2),
// eight bytes a step, so checking a warm run's cache costs next to nothing.

#include <cstdint>
#include <string_view>

namespace dirtally {

// The CRC-32C of bytes, continuing from crc (the CRC of the bytes before).
std::uint32_t crc32c(std::string_view bytes, std::uint32_t crc = 0);

// The same, a byte at a time from a table, whatever the processor.
std::uint32_t crc32cPortable(std::string_view bytes, std::uint32_t crc = 0);

}  // namespace dirtally
