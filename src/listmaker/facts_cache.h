#pragma once

// The description cache as the walk uses it: what a file's reading found,
// kept as what was read (never the entry's text, so every layout and option
// is served from it), and found again for a file whose identity, size and
// times are unchanged.

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "cache/description_cache.h"
#include "listmaker/facts_reading.h"
#include "platform/directory.h"

namespace dirtally {

// The device number the cache knows the files of device dev by, given what
// tells its medium apart (mediumIdentity): dev itself for a device whose
// medium does not change, otherwise a number of the device and the medium
// together, which no device of the system has (its top bit set), so that
// the files of one disc never pass for those of another put in its place.
dev_t cacheDeviceOf(dev_t dev, std::string_view medium);

// The file's key as the directory listing saw it, and as a status says.
CacheKey cacheKeyOf(const FileEntry& file);
CacheKey cacheKeyOf(const struct stat& st);

// What of a reading can be kept: the sources read to their end whose result
// does not depend on the moment (an archive that could not be opened is
// read again next time). Nothing when there is nothing to keep.
std::optional<CachedFacts> cachedFactsOf(const FactsRead& read);

// Fills the sources of read from kept facts, as readFileFacts would have
// found them under request's options; their texts move into read.
void applyKept(FactsRead& read, const FactsRequest& request, CachedFacts&& kept, unsigned sources);

// The key a reading is kept under. The listing's key, unless reading reset
// the archive's mode (which changes its change time): then the file as it
// stood after reading, provided it is the file the listing saw. Any other
// change after the listing gives the file a later change time, so a row
// under the listing's key never matches it. A file changed less than
// settleNs before now is not kept at all: the clock that stamps changes
// is coarse, so a second change that soon could keep the same times.
// Nothing when it is not to be kept.
std::optional<CacheKey> keyAfterReading(const FileEntry& file, const FactsRead& read,
                                        std::int64_t nowNs, std::int64_t settleNs);

}  // namespace dirtally
