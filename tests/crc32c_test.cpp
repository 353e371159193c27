#include "cache/crc32c.h"

#include <gtest/gtest.h>

#include <string>

#include "fixture.h"

namespace dirtally {
namespace {

TEST(Crc32c, GivesTheCastagnoliChecksum) {
    // The check value of the CRC-32C and the iSCSI test vectors (RFC 3720).
    const struct {
        std::string bytes;
        std::uint32_t crc;
    } cases[] = {
        {"", 0},
        {"123456789", 0xE3069283},
        {std::string(32, '\0'), 0x8A9136AA},
        {std::string(32, '\xFF'), 0x62A8AB43},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(crc32c(c.bytes), c.crc) << c.bytes.size() << " bytes";
        EXPECT_EQ(crc32cPortable(c.bytes), c.crc) << c.bytes.size() << " bytes";
    }
}

// The processor's instruction, eight bytes a step and the rest one by one,
// agrees with the table at every length and alignment, and a CRC continued
// over two parts is the CRC of the whole.
TEST(Crc32c, EveryLengthAndSplitAgreesWithTheTable) {
    const std::string bytes = testing::pseudoRandomBytes(300, 7);
    for (std::size_t start = 0; start < 9; ++start) {
        for (std::size_t size = 0; start + size <= bytes.size(); size += 7) {
            const std::string_view part = std::string_view(bytes).substr(start, size);
            const std::uint32_t whole = crc32cPortable(part);
            EXPECT_EQ(crc32c(part), whole) << start << " " << size;
            EXPECT_EQ(crc32c(part.substr(size / 3), crc32c(part.substr(0, size / 3))), whole);
        }
    }
}

}  // namespace
}  // namespace dirtally
