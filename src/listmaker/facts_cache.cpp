/*
 * Keys a version of a file by device, inode, size and nanosecond mtime and ctime, and moves
 * reading results into and out of a cache. cachedFactsOf picks what a finished reading may keep,
 * and applyKept copies kept facts into a later FactsRead. keyAfterReading gives the key to store
 * them under, or none when the file changed during the reading or just before it.
 */
#include "listmaker/facts_cache.h"

#include "archive/reader_process.h"
#include "archive/zip_archiver.h"

namespace dirtally {

namespace {

std::int64_t nanoseconds(const timespec& t) {
    // For example, 2 s and 5 ns give 2000000005.
    return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

}  // namespace

dev_t cacheDeviceOf(dev_t dev, std::string_view medium) {
    // With no medium, the device number is used as it is; otherwise the hash result always has bit
    // 63 set.
    if (medium.empty()) {
        return dev;
    }
    // FNV-1a over the device number and the medium's identity.
    std::uint64_t hash = 0xcbf29ce484222325;
    auto mix = [&hash](unsigned char c) { hash = (hash ^ c) * 0x100000001b3; };
    for (int shift = 0; shift < 64; shift += 8) {
        mix(static_cast<unsigned char>(static_cast<std::uint64_t>(dev) >> shift));
    }
    for (const char c : medium) {
        mix(static_cast<unsigned char>(c));
    }
    return static_cast<dev_t>(hash | std::uint64_t{1} << 63);
}

CacheKey cacheKeyOf(const FileEntry& file) {
    return {file.dev, file.ino, file.size, file.mtimeNs, file.ctimeNs};
}

CacheKey cacheKeyOf(const struct stat& st) {
    return {st.st_dev, st.st_ino, static_cast<std::uint64_t>(st.st_size), nanoseconds(st.st_mtim),
            nanoseconds(st.st_ctim)};
}

std::optional<CachedFacts> cachedFactsOf(const FactsRead& read) {
    // A failed or aborted reading keeps nothing at all.
    if (!read.error.isOk() || read.aborted) {
        return std::nullopt;
    }
    CachedFacts kept;
    kept.sources = read.sourcesRead;
    if (kept.sources & FactSource::Archive) {
        const ArchiveDescription& d = read.facts.description;
        // A reading that went over the reader's bounds may have met a slow
        // disk or a busy machine: read again next time.
        if (d.result == ArchiveResult::CannotOpen || d.result == ArchiveResult::ReadUnsafely) {
            // Only the archive part is dropped here; the other sources of the same reading can
            // still be kept.
            kept.sources &= ~FactSource::Archive;
        } else {
            kept.archiveResult = d.result;
            kept.archivePresent = d.present;
            kept.archiveBytes = d.bytes;
        }
    }
    if (kept.sources & FactSource::Shortcut) {
        kept.shortcutTarget = read.facts.shortcutTarget;
    }
    if (kept.sources & FactSource::Tag) {
        kept.tagPresent = read.tag.present;
        kept.tagArtist = read.tag.artist;
        kept.tagTitle = read.tag.title;
    }
    // Nothing is returned when no source is left, for example when the archive was the only source
    // and its reading went over bounds.
    if (kept.sources == 0) {
        return std::nullopt;
    }
    return kept;
}

void applyKept(FactsRead& read, const FactsRequest& request, CachedFacts&& kept, unsigned sources) {
    FileFacts& facts = read.facts;
    // Each kept part goes back only when its source is in sources and the file is of the matching
    // kind. Even so, all of sources are marked read and no longer skipped.
    if ((facts.archive || facts.otherArchive != ArchiveFormat::None) &&
        (sources & FactSource::Archive) != 0) {
        facts.description.result = kept.archiveResult;
        facts.description.present = kept.archivePresent;
        facts.description.bytes = std::move(kept.archiveBytes);
    }
    if (facts.shortcut && (sources & FactSource::Shortcut) != 0) {
        facts.shortcutTarget = std::move(kept.shortcutTarget);
    }
    if ((request.longNames || facts.mp3) && (sources & FactSource::Tag) != 0) {
        read.tag.present = kept.tagPresent;
        read.tag.artist = std::move(kept.tagArtist);
        read.tag.title = std::move(kept.tagTitle);
        facts.tagName = tagNameOf(read.tag);
    }
    read.sourcesRead |= sources;
    read.skippedSources &= ~sources;
}

std::optional<CacheKey> keyAfterReading(const FileEntry& file, const FactsRead& read,
                                        std::int64_t nowNs, std::int64_t settleNs) {
    const CacheKey before = cacheKeyOf(file);
    CacheKey key = before;
    if (read.afterKnown) {
        const CacheKey after = cacheKeyOf(read.after);
        // A changed ctime alone is accepted only when st_mode also differs from the listed mode.
        // Any change of device, inode, size or mtime gives no key.
        const bool modeReset = read.after.st_mode != file.mode;
        if (before.dev != after.dev || before.ino != after.ino || before.size != after.size ||
            before.mtimeNs != after.mtimeNs || (before.ctimeNs != after.ctimeNs && !modeReset)) {
            return std::nullopt;
        }
        key = after;
    }
    // A change that is too recent gives no key. For example, now at 10 s with settle 2 s and mtime
    // 9 s leaves 1 s, which is under 2 s.
    if (nowNs - key.ctimeNs < settleNs || nowNs - key.mtimeNs < settleNs) {
        return std::nullopt;
    }
    return key;
}

}  // namespace dirtally
