#pragma once

// How long a WAV file plays, read from its header. The About box waits for
// its sound with this as the limit, since an audio device may never report
// the end of a sound (or may not exist at all).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dirtally {

// Playing time of a RIFF/WAVE file: the data chunk's size (cut to what the
// file really holds) divided by the format's byte rate. nullopt when the file
// is missing or is not a WAV file with a usable "fmt " and "data" chunk.
std::optional<std::chrono::milliseconds> wavDuration(const std::string& path);
std::optional<std::chrono::milliseconds> wavDurationOf(std::string_view bytes,
                                                       std::uint64_t fileSize);

// How long the About box waits for its sound at most: the sound's length plus
// a short margin; a short fixed time when the length is unknown; never more
// than a bound, so a replaced, very long file cannot freeze the window.
std::chrono::milliseconds aboutSoundWaitLimit(std::optional<std::chrono::milliseconds> length);

inline constexpr std::chrono::milliseconds kSoundMargin{600};
inline constexpr std::chrono::milliseconds kUnknownSoundWait{1500};
inline constexpr std::chrono::milliseconds kLongestSoundWait{15000};

}  // namespace dirtally
