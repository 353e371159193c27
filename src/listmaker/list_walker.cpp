#include "listmaker/list_walker.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "listmaker/description_sources.h"
#include "listmaker/file_facts.h"
#include "platform/case_mapping.h"
#include "platform/directory.h"
#include "platform/fs.h"
#include "platform/join_path.h"
#include "platform/listing_order.h"
#include "platform/locale_text.h"
#include "platform/mp3_tag_reader.h"
#include "platform/short_names.h"
#include "platform/text_lines.h"
#include "platform/zip_archiver.h"

namespace dirtally {

namespace {

std::string_view lastPart(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

ListWalker::ListWalker(ListRunContext& ctx, ListRunHost& host, ListFile& file, ListOutput& out)
    : ctx_(ctx), host_(host), file_(file), out_(out), separator_(thousandsSeparator()) {}

Status ListWalker::WalkDirectory(std::string& path) {
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    path_ = path;
    branch_.clear();
    firstOpen_ = 1;
    // The start directory is opened by its path; everything below it through
    // the descriptor of its parent.
    Status status = enter(AT_FDCWD, path);
    while (status.isOk() && !branch_.empty()) {
        Level& level = branch_.back();
        if (level.next == level.dirs.size()) {
            status = leave();
            continue;
        }
        const SubDir& sub = level.dirs[level.next++];
        const bool onBranch = std::any_of(branch_.begin(), branch_.end(), [&](const Level& l) {
            return l.id.dev == sub.dev && l.id.ino == sub.ino;
        });
        if (onBranch) {
            continue;  // a link back into its own branch would never end
        }
        if (excluded(sub.name)) {
            continue;
        }
        const int parentFd = level.fd;
        const std::string name = sub.name;
        path_.resize(level.pathSize);
        path_ += name;
        path_ += '/';
        status = enter(parentFd, name);
    }
    closeBranch();
    return status;
}

Status ListWalker::enter(int parentFd, const std::string& name) {
    MainState& state = ctx_.state;
    if (state.abortRequest) {
        return Status::ok();
    }
    host_.enteringFolder(path_);
    host_.yield();
    if (!state.busy) {
        return Status::ok();
    }

    paneDir_ = withoutTrailingSlashes(path_);
    depth_ = static_cast<int>(branch_.size());
    int fd = -1;
    DirListing listing = ctx_.fs.listDirectory(parentFd, name, path_, &fd);
    if (!listing.status.isOk()) {
        // Listed with its block and nothing in it; the run counts it.
        ++unreadable_;
        host_.directoryUnreadable(paneDir_, listing.status);
    }

    host_.folderEntered(paneDir_, listing, probeListFile(state, paneDir_, listing.files));
    files_ = &listing.files;
    dirFd_ = fd;
    shortNamesMade_ = false;
    Status status = ListDirectory();
    files_ = nullptr;
    dirFd_ = -1;
    shortNames_.clear();
    const int maxDepth = state.options.maxDepth;
    const bool deepest = maxDepth >= 0 && depth_ >= maxDepth;
    if (!status.isOk() || state.options.noSubdirs || deepest || listing.dirs.empty()) {
        if (fd >= 0) {
            ctx_.fs.close(fd);
        }
        return status;
    }

    // Only this level's sub-directory list stays while the branch goes down.
    Level level;
    level.dirs = std::move(listing.dirs);
    level.pathSize = path_.size();
    level.fd = fd;
    struct stat st {};
    if (ctx_.fs.statusOf(fd, st) == 0) {
        level.id = {st.st_dev, st.st_ino};
    }
    branch_.push_back(std::move(level));
    // A deep branch keeps only its deepest levels open (and the start).
    if (branch_.size() - firstOpen_ > kOpenLevels) {
        ctx_.fs.close(branch_[firstOpen_].fd);
        branch_[firstOpen_].fd = -1;
        ++firstOpen_;
    }
    return Status::ok();
}

Status ListWalker::leave() {
    const int childFd = branch_.back().fd;
    branch_.pop_back();
    Status status;
    const std::size_t size = branch_.size();
    if (size >= 2 && size - 1 < firstOpen_) {
        status = reopen(size - 1, childFd);
        firstOpen_ = size - 1;
    } else if (size < 2) {
        firstOpen_ = 1;
    }
    ctx_.fs.close(childFd);
    return status;
}

Status ListWalker::reopen(std::size_t index, int childFd) {
    Level& level = branch_[index];
    FileSystem& fs = ctx_.fs;
    auto isLevel = [&fs](int fd, const Level& l) {
        struct stat st {};
        return fs.statusOf(fd, st) == 0 && st.st_dev == l.id.dev && st.st_ino == l.id.ino;
    };
    // The parent of the directory just left, unless that was reached through
    // a link: then the way down is taken again from the start directory.
    int fd = -1;
    if (fs.open(childFd, "..", O_RDONLY | O_DIRECTORY, 0, fd) == 0 && isLevel(fd, level)) {
        level.fd = fd;
        return Status::ok();
    }
    if (fd >= 0) {
        fs.close(fd);
    }
    fd = -1;
    int error = 0;
    for (std::size_t i = 1; i <= index; ++i) {
        const std::size_t from = branch_[i - 1].pathSize;
        const std::string name = path_.substr(from, branch_[i].pathSize - from - 1);
        const int at = i == 1 ? branch_[0].fd : fd;
        int next = -1;
        error = fs.open(at, name, O_RDONLY | O_DIRECTORY, 0, next);
        if (fd >= 0) {
            fs.close(fd);
        }
        fd = next;
        if (fd < 0) {
            break;
        }
        if (!isLevel(fd, branch_[i])) {
            fs.close(fd);
            fd = -1;
            error = ENOENT;
            break;
        }
    }
    if (fd < 0) {
        return Status::error(std::string("cannot return to the directory: ") + std::strerror(error),
                             withoutTrailingSlashes(path_.substr(0, level.pathSize)));
    }
    level.fd = fd;
    return Status::ok();
}

void ListWalker::closeBranch() {
    for (Level& level : branch_) {
        if (level.fd >= 0) {
            ctx_.fs.close(level.fd);
        }
    }
    branch_.clear();
    firstOpen_ = 1;
}

std::string ListWalker::openPath(std::string_view name) const {
    const std::size_t size = paneDir_.size() + 1 + name.size();
    if (size < PATH_MAX || dirFd_ < 0) {
        return name.empty() ? paneDir_ : joinPath(paneDir_, name);
    }
    std::string path = "/proc/self/fd/" + std::to_string(dirFd_);
    return name.empty() ? path : joinPath(path, name);
}

Status ListWalker::ListDirectory() {
    MainState& state = ctx_.state;
    if (state.abortRequest) {
        return Status::ok();
    }
    out_.beginFolder(paneDir_, depth_);
    ++folders_;
    folderCounts_ = {};
    Status status = listFiles();
    out_.endFolder(paneDir_, folderCounts_);
    total_.files += folderCounts_.files;
    total_.bytes += folderCounts_.bytes;
    return status.isOk() ? file_.status() : status;
}

Status ListWalker::listFiles() {
    const std::vector<FileEntry>& files = *files_;
    folderDescriptions_.clear();
    if (ctx_.state.options.descriptionFiles) {
        // Read once per directory, before its first file.
        folderDescriptions_.load(
            files, [this](const std::string& name) { return openPath(name); }, ctx_.fs);
    }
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
        host_.folderListed();
    }
    return file_.status();
}

Status ListWalker::listFile(std::size_t i, bool& stopDirectory) {
    MainState& state = ctx_.state;
    const FileEntry& file = (*files_)[i];
    currentIndex_ = i;
    const int index = static_cast<int>(i);

    host_.fileReached(index, file.name);
    if (!state.busy) {
        stopDirectory = true;
        return Status::ok();
    }
    const std::string fullPath = joinPath(paneDir_, file.name);
    state.currentFilePath = fullPath;
    // Empty and excluded files get no entry, so they are not shown as listed.
    if (file.size == 0 || excluded(file.name)) {
        host_.yield();
        return Status::ok();
    }
    host_.fileListed(index);
    host_.yield();

    const std::string upperName = upperCase(file.name);
    if (upperName == "DIRTALLY.TXT" || upperName == "DIRTALLY.BAK") {
        return Status::ok();
    }

    FileFacts facts;
    Status status = readFacts(file, fullPath, facts, stopDirectory);
    if (!status.isOk() || stopDirectory) {
        return status;
    }
    writeEntry(file, fullPath, facts);
    return Status::ok();
}

Status ListWalker::readFacts(const FileEntry& file, const std::string& fullPath, FileFacts& facts,
                             bool& stopDirectory) {
    MainState& state = ctx_.state;
    facts = factsByName(file.name);

    // Names are opened as found; case changes are for the list text only.
    const std::string opened = openPath(file.name);
    if (facts.archive) {
        facts.description = extractDescription(ctx_.archiver, opened, ctx_.applicationFolder);
        host_.progress(0);
        if (!state.readOnlyDrive) {
            Status reset = setAttributesNormal(opened, ctx_.fs);
            if (!reset.isOk()) {
                return Status::error(reset.message(), fullPath);
            }
        }
        if (facts.description.result == ArchiveResult::Aborted) {
            stopDirectory = true;  // the file being extracted stays highlighted
            return Status::ok();
        }
    } else if (state.options.allFormats) {
        // Read only: other formats are never changed, so their attributes
        // are left as they are too.
        facts.otherArchive = archiveFormatByName(file.name);
        if (facts.otherArchive != ArchiveFormat::None) {
            facts.description = readOtherArchiveDescription(opened, facts.otherArchive);
        }
    }
    if (facts.description.present) {
        facts.descriptionFrom = DescriptionOrigin::Archive;
    }
    // A file without a description of its own takes the one the folder's
    // description files give it; an archive's error and a shortcut's target
    // stay what they are.
    if (state.options.descriptionFiles && !facts.description.present && !facts.shortcut &&
        !isArchiveError(facts.description.result)) {
        if (const FileDescription* d = folderDescriptions_.find(file.name); d != nullptr) {
            facts.description.present = true;
            facts.description.bytes = d->bytes;
            facts.descriptionFrom = d->origin;
        }
    }

    if (facts.shortcut) {
        Status read = shortcutTarget(opened, facts.shortcutTarget, ctx_.fs);
        if (!read.isOk()) {
            // Listed without a target: one odd shortcut must not end the run.
            facts.shortcutTarget.clear();
            ++unreadableShortcuts_;
            host_.shortcutUnreadable(fullPath, Status::error(read.message(), fullPath));
        }
    }

    if (state.options.longNames || facts.mp3) {
        facts.tagName = tagName(ctx_.tags, opened, state.options.mp3Tags);
    }
    return Status::ok();
}

void ListWalker::writeEntry(const FileEntry& file, const std::string& fullPath,
                            const FileFacts& facts) {
    const std::function<std::string()> shortName = [this, &fullPath] {
        return std::string(lastPart(ShortPathOf(fullPath)));
    };
    out_.entry(ListedEntry{file, facts, paneDir_, separator_, shortName});
    ++folderCounts_.files;
    folderCounts_.bytes += file.size;
}

bool ListWalker::excluded(const std::string& name) const {
    const std::vector<std::string>& patterns = ctx_.state.options.excludes;
    return std::any_of(patterns.begin(), patterns.end(), [&name](const std::string& pattern) {
        return ::fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
    });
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
        shortNames_ = shortNames(openPath({}), names);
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
