#include "listmaker/facts_reading.h"

#include "archive/zip_archiver.h"
#include "platform/file_system.h"
#include "tags/mp3_tag_reader.h"

namespace dirtally {

unsigned sourcesNeeded(const FileFacts& byName, const ListOptions& options) {
    unsigned needed = 0;
    if (byName.archive || byName.otherArchive != ArchiveFormat::None) {
        needed |= FactSource::Archive;
    }
    if (byName.shortcut) {
        needed |= FactSource::Shortcut;
    }
    if ((options.longNames || byName.mp3) && options.mp3Tags) {
        needed |= FactSource::Tag;
    }
    return needed;
}

FactsRead readFileFacts(const FactsRequest& request, ZipArchiver& archiver, Mp3TagReader& tags,
                        FileSystem& fs, const StopCheck& stop) {
    FactsRead read;
    FileFacts& facts = read.facts;
    facts = factsByName(request.name, request.allFormats);
    read.skippedSources = request.skipSources;
    const unsigned skip = request.skipSources;

    // Names are opened as found; case changes are for the list text only.
    const std::string& opened = request.openPath;
    if (facts.archive && (skip & FactSource::Archive) == 0) {
        facts.description = extractDescription(archiver, opened, request.applicationFolder);
        // Asking every archive's mode again cost a status and a user id each:
        // the listing's is taken, unless the archive could not be opened
        // (it may be gone, which ends the walk as any failed reset does).
        if (request.resetAttributes &&
            (!request.listedWritable || facts.description.result == ArchiveResult::CannotOpen)) {
            Status reset = setAttributesNormal(opened, fs);
            if (!reset.isOk()) {
                read.error = Status::error(reset.message(), request.fullPath);
                return read;
            }
        }
        if (facts.description.result == ArchiveResult::Aborted) {
            read.aborted = true;
            return read;
        }
        read.sourcesRead |= FactSource::Archive;
    } else if (facts.otherArchive != ArchiveFormat::None && (skip & FactSource::Archive) == 0) {
        // Read only: other formats are never changed, so their attributes
        // are left as they are too.
        facts.description = readOtherArchiveDescription(opened, facts.otherArchive, stop);
        if (facts.description.result == ArchiveResult::Aborted) {
            read.aborted = true;
            return read;
        }
        read.sourcesRead |= FactSource::Archive;
    }

    if (facts.shortcut && (skip & FactSource::Shortcut) == 0) {
        Status target = shortcutTarget(opened, facts.shortcutTarget, fs);
        if (!target.isOk()) {
            // Listed without a target: one odd shortcut must not end the run.
            facts.shortcutTarget.clear();
            read.shortcutFailure = Status::error(target.message(), request.fullPath);
        } else {
            read.sourcesRead |= FactSource::Shortcut;
        }
    }

    if ((request.longNames || facts.mp3) && (skip & FactSource::Tag) == 0) {
        read.tag = readMp3Tag(tags, opened, request.readTags);
        facts.tagName = tagNameOf(read.tag);
        if (request.readTags && !read.tag.present) {
            read.tagFailure = mp3TagModuleFailure();
        }
        // Tags that could not be read are not kept by the description cache:
        // they are read again once the module is there.
        if (request.readTags && !read.tagFailure) {
            read.sourcesRead |= FactSource::Tag;
        }
    }

    if (request.statAfter) {
        read.afterKnown = fs.status(opened, read.after) == 0;
    }
    return read;
}

}  // namespace dirtally
