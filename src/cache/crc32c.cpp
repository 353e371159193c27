/*
 * CRC-32C is worked out by the SSE 4.2 crc32 instructions on x86-64 when the processor reports
 * them, and otherwise by a 256-entry table built at compile time. The inner routines both take and
 * give the raw register; the public functions invert it on the way in and out, so a call can
 * continue from an earlier result.
 */
#include "cache/crc32c.h"

#include <array>
#include <cstddef>
#include <cstring>

namespace dirtally {

namespace {

// The Castagnoli polynomial, bits reversed.
constexpr std::uint32_t kPolynomial = 0x82F63B78;

constexpr std::array<std::uint32_t, 256> makeTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit) {
            // Reflected form: the low bit is shifted out first.
            crc = (crc & 1) != 0 ? (crc >> 1) ^ kPolynomial : crc >> 1;
        }
        table[i] = crc;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kTable = makeTable();

// Both take and give the CRC's register, not yet inverted.
std::uint32_t portable(const unsigned char* p, std::size_t n, std::uint32_t crc) {
    for (std::size_t i = 0; i < n; ++i) {
        crc = kTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    }
    return crc;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) std::uint32_t hardware(const unsigned char* p, std::size_t n,
                                                         std::uint32_t crc) {
    std::uint64_t wide = crc;
    for (; n >= 8; n -= 8, p += 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        // The 64-bit instruction leaves a 32-bit CRC in the low half, so the cast below loses
        // nothing.
        wide = __builtin_ia32_crc32di(wide, word);
    }
    auto narrow = static_cast<std::uint32_t>(wide);
    for (; n > 0; --n, ++p) {
        narrow = __builtin_ia32_crc32qi(narrow, *p);
    }
    return narrow;
}

bool hasHardware() {
    // Probed once per process.
    static const bool has = __builtin_cpu_supports("sse4.2");
    return has;
}
#endif

const unsigned char* bytesOf(std::string_view bytes) {
    return reinterpret_cast<const unsigned char*>(bytes.data());
}

}  // namespace

std::uint32_t crc32c(std::string_view bytes, std::uint32_t crc) {
#if defined(__x86_64__)
    if (hasHardware()) {
        // Inverting both ways makes crc32c(b, crc32c(a)) equal the CRC of a followed by b.
        return ~hardware(bytesOf(bytes), bytes.size(), ~crc);
    }
#endif
    return crc32cPortable(bytes, crc);
}

std::uint32_t crc32cPortable(std::string_view bytes, std::uint32_t crc) {
    return ~portable(bytesOf(bytes), bytes.size(), ~crc);
}

}  // namespace dirtally
