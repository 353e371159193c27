/*
 * Checks the WAV length reader on hand-built RIFF files and on the bundled about sound, then the
 * limit on how long the about box waits for that sound.
 */
#include "util/wav_info.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace dirtally {
namespace {

using std::chrono::milliseconds;

// Little-endian encoding of v in the given number of bytes, e.g. le(16, 4) gives 10 00 00 00.
std::string le(std::uint32_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) {
        s += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    return s;
}

// A 16-byte PCM format chunk: one channel, 16 bits, sample rate half the byte rate, so the byte
// rate alone sets the duration.
std::string fmtChunk(std::uint32_t byteRate) {
    return "fmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(byteRate / 2, 4) + le(byteRate, 4) +
           le(2, 2) + le(16, 2);
}

std::string wav(const std::string& chunks) {
    return "RIFF" + le(static_cast<std::uint32_t>(4 + chunks.size()), 4) + "WAVE" + chunks;
}

TEST(WavDuration, FromHeader) {
    // 8000 data bytes at 8000 bytes a second give 1000 ms; below, a data chunk claiming 80000
    // bytes with only 4000 present gives 500 ms, so the length follows the bytes actually there.
    const std::string oneSecond = wav(fmtChunk(8000) + "data" + le(8000, 4) + std::string(8000, 0));
    const std::string claimsMore =
        wav(fmtChunk(8000) + "data" + le(80000, 4) + std::string(4000, 0));
    // An odd-sized chunk before "fmt " is padded by one byte.
    const std::string listFirst = wav("LIST" + le(3, 4) + "abc" + std::string(1, 0) +
                                      fmtChunk(1000) + "data" + le(2500, 4) + std::string(2500, 0));
    // In listFirst the 3-byte LIST chunk is followed by one pad byte before "fmt ", and 2500 data
    // bytes at 1000 bytes a second give 2500 ms; the cases from here on lack a usable format or
    // data chunk and give no length.
    const std::string noFmt = wav("data" + le(8000, 4) + std::string(8000, 0));
    const std::string zeroRate = wav(fmtChunk(0) + "data" + le(10, 4) + std::string(10, 0));
    const std::string noData = wav(fmtChunk(8000));
    const std::string shortFmt = wav("fmt " + le(16, 4) + "ab");

    struct Case {
        const char* what;
        const std::string& bytes;
        std::optional<milliseconds> want;
    } cases[] = {
        {"one second", oneSecond, milliseconds(1000)},
        {"data cut short by the file's end", claimsMore, milliseconds(500)},
        {"padded chunk first", listFirst, milliseconds(2500)},
        {"no format", noFmt, std::nullopt},
        {"zero byte rate", zeroRate, std::nullopt},
        {"no data chunk", noData, std::nullopt},
        {"truncated format", shortFmt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wavDurationOf(c.bytes, c.bytes.size()), c.want) << c.what;
    }
    // std::string(junk).size() stops at the first NUL, so the RIFX case passes only its four
    // leading bytes.
    for (const char* junk : {"", "RIFF", "RIFX\0\0\0\0WAVE", "not a sound at all"}) {
        EXPECT_EQ(wavDurationOf(junk, std::string(junk).size()), std::nullopt) << junk;
    }
}

TEST(WavDuration, TheAboutSoundIsAShortWav) {
    EXPECT_EQ(wavDuration("/nonexistent/thunder.wav"), std::nullopt);
    const auto length = wavDuration(DIRTALLY_SOURCE_DIR "/resources/thunder.wav");
    ASSERT_TRUE(length.has_value());
    EXPECT_GE(*length, milliseconds(1000));
    EXPECT_LE(*length, milliseconds(5000));
}

TEST(AboutSoundWaitLimit, LengthPlusMarginBounded) {
    // A known length gets the margin added; no length gives the fixed wait, and a ten-minute sound
    // is held to the longest wait.
    EXPECT_EQ(aboutSoundWaitLimit(milliseconds(2600)), milliseconds(2600) + kSoundMargin);
    EXPECT_EQ(aboutSoundWaitLimit(std::nullopt), kUnknownSoundWait);
    EXPECT_EQ(aboutSoundWaitLimit(milliseconds(600000)), kLongestSoundWait);
}

}  // namespace
}  // namespace dirtally
