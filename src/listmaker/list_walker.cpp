#include "listmaker/list_walker.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "listmaker/description_sources.h"
#include "listmaker/text_cut.h"
#include "platform/mp3_tag_reader.h"
#include "platform/text.h"
#include "platform/zip_archiver.h"

namespace dirtally {

namespace {

// The panes' form of a directory: no final "/" except for the root.
std::string paneForm(const std::string& walkPath) {
    if (walkPath.size() > 1 && walkPath.back() == '/') {
        return walkPath.substr(0, walkPath.size() - 1);
    }
    return walkPath;
}

std::string_view lastPart(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

ListWalker::ListWalker(ListRunContext& ctx, ListRunHost& host, ListFile& file, EntryLineWriter& out)
    : ctx_(ctx), host_(host), file_(file), out_(out), separator_(thousandsSeparator()) {}

Status ListWalker::WalkDirectory(std::string& path) {
    struct stat st {};
    DirId id{0, 0};
    if (::stat(path.c_str(), &st) == 0) {
        id = {st.st_dev, st.st_ino};
    }
    return walk(path, id);
}

Status ListWalker::walk(std::string& path, DirId id) {
    MainState& state = ctx_.state;
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    if (state.abortRequest) {
        return Status::ok();
    }
    host_.setCaption(path);
    host_.yield();
    if (!state.busy) {
        return Status::ok();
    }

    DirListing listing = readDirectory(path);
    if (!listing.status.isOk()) {
        // Listed with its block and nothing in it; the run counts it.
        ++unreadable_;
        host_.directoryUnreadable(paneForm(path), listing.status);
        listing.files.clear();
        listing.dirs.clear();
    }

    paneDir_ = paneForm(path);
    host_.showDirectory(paneDir_, listing);
    files_ = &listing.files;
    shortNamesMade_ = false;
    Status status = ListDirectory();
    files_ = nullptr;
    shortNames_.clear();
    // Only this level's sub-directory list stays while the branch goes down.
    listing.files = {};
    if (!status.isOk() || state.options.nosub) {
        return status;
    }

    branch_.push_back(id);
    for (const SubDir& sub : listing.dirs) {
        bool onBranch = std::any_of(branch_.begin(), branch_.end(), [&](const DirId& d) {
            return d.dev == sub.dev && d.ino == sub.ino;
        });
        if (onBranch) {
            continue;  // a link back into its own branch would never end
        }
        std::string child = path + sub.name + "/";
        status = walk(child, DirId{sub.dev, sub.ino});
        if (!status.isOk()) {
            break;
        }
    }
    branch_.pop_back();
    return status;
}

Status ListWalker::ListDirectory() {
    MainState& state = ctx_.state;
    if (state.abortRequest) {
        return Status::ok();
    }
    out_.endLine();
    out_.writeLine(replaceControlChars(paneDir_));

    const std::vector<FileEntry>& files = *files_;
    for (std::size_t i = 0; i < files.size(); ++i) {
        bool stop = false;
        Status status = listFile(i, stop);
        if (!status.isOk()) {
            return status;
        }
        if (!file_.status().isOk()) {
            return file_.status();
        }
        if (stop) {
            return Status::ok();
        }
    }
    if (!files.empty()) {
        host_.setHighlight(static_cast<int>(files.size() - 1), false);
    }
    return file_.status();
}

Status ListWalker::listFile(std::size_t i, bool& stopDirectory) {
    MainState& state = ctx_.state;
    const ListOptions& options = state.options;
    const FileEntry& file = (*files_)[i];
    currentIndex_ = i;
    const int index = static_cast<int>(i);

    host_.setStatus(lowerCase(file.name));
    if (!state.busy) {
        if (i > 0) {
            host_.setHighlight(index - 1, false);
        }
        stopDirectory = true;
        return Status::ok();
    }
    std::string fullPath = joinPath(paneDir_, file.name);
    state.currentFilePath = fullPath;
    const bool mp3 = endsWithNoCase(fullPath, ".mp3") || endsWithNoCase(fullPath, ".mp2");
    if (file.size == 0) {
        if (i > 0) {
            host_.setHighlight(index - 1, false);
        }
        host_.yield();
        return Status::ok();
    }

    const bool longLayout = options.longfile || mp3;
    const EntryLayout& layout = longLayout ? kLongLayout : kShortLayout;
    std::string size = sizeText(layout, file.size, separator_);
    std::string date = dateText(file.mtime);
    if (i > 0) {
        host_.setHighlight(index - 1, false);
    }
    host_.setHighlight(index, true);
    host_.yield();

    const std::string upperName = upperCase(file.name);
    if (upperName == "DIRTALLY.TXT" || upperName == "DIRTALLY.BAK") {
        return Status::ok();
    }

    // Names are opened as found; case changes are for the list text only.
    ArchiveDescription description;
    const bool archive = endsWithNoCase(file.name, "zip");
    if (archive) {
        description = extractDescription(ctx_.archiver, fullPath, ctx_.applicationFolder);
        host_.setProgress(0);
        if (!state.readOnlyDrive) {
            Status reset = setAttributesNormal(fullPath);
            if (!reset.isOk()) {
                return reset;
            }
        }
        if (description.result == ArchiveResult::Aborted) {
            stopDirectory = true;  // the file being extracted stays highlighted
            return Status::ok();
        }
    }

    const bool shortcut = endsWithNoCase(fullPath, ".url");
    if (shortcut) {
        Status read = shortcutTarget(fullPath, date);
        if (!read.isOk()) {
            // Listed without a target: one odd shortcut must not end the run.
            date.clear();
            ++unreadableShortcuts_;
            host_.shortcutUnreadable(fullPath, Status::error(read.message(), fullPath));
        }
    }

    std::string name;
    if (longLayout) {
        // The last part of the cased full path: the path's first character
        // is its "/", so without the upper-case option the name is all lower.
        std::string cased = options.upper ? upperName : lowerCase(file.name);
        std::string_view part(cased);
        if (shortcut) {
            if (upperCase(takeChars(part, 8)) == "SHORTCUT") {
                part = dropChars(part, 12);
            }
            part = takeChars(part, 42);
        }
        name = options.upper ? upperCase(part) : initialCapital(part);
        if (std::optional<std::string> tag = tagName(ctx_.tags, fullPath, options.mp3fix)) {
            name = std::move(*tag);
        }
        if (mp3) {
            name = initialCapital(name);
        }
    } else {
        const std::string shortPath = ShortPathOf(fullPath);
        const std::string_view part = lastPart(shortPath);
        name = options.upper ? upperCase(part) : initialCapital(part);
    }

    out_.writeEntryHead(layout, replaceControlChars(name), size, date, shortcut);

    if (isArchiveError(description.result)) {
        out_.writeLine(archiveErrorText(description.result));
    } else if (archive && description.present) {
        std::vector<std::string> lines = descriptionLines(description.bytes, options.multi);
        if (options.multi) {
            for (const std::string& line : lines) {
                out_.moveTo(layout.descriptionColumn);
                out_.write(line);
            }
            out_.endLine();
        } else {
            out_.writeLine(lines.front());
        }
    } else {
        out_.endLine();
    }
    return Status::ok();
}

std::string ListWalker::ShortPathOf(const std::string& fullPath) {
    const std::vector<FileEntry>& files = *files_;
    if (!shortNamesMade_) {
        // Aliases depend on every file the pane shows, so they are made for
        // the whole directory at once.
        std::vector<std::string> names;
        names.reserve(files.size());
        for (const FileEntry& f : files) {
            names.push_back(f.name);
        }
        shortNames_ = shortNames(paneDir_, names);
        shortNamesMade_ = true;
    }
    std::string_view name = lastPart(fullPath);
    if (currentIndex_ < files.size() && files[currentIndex_].name == name &&
        currentIndex_ < shortNames_.size()) {
        return joinPath(paneDir_, shortNames_[currentIndex_]);  // the file being listed
    }
    auto it = std::lower_bound(
        files.begin(), files.end(), name,
        [](const FileEntry& f, std::string_view n) { return listingLess(f.name, n); });
    if (it == files.end() || it->name != name) {
        return {};  // as a failed lookup: an empty text
    }
    std::size_t index = static_cast<std::size_t>(it - files.begin());
    if (index >= shortNames_.size()) {
        return {};
    }
    return joinPath(paneDir_, shortNames_[index]);
}

}  // namespace dirtally
