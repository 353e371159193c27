#include "listmaker/list_walker.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <utility>

#include "archive/zip_archiver.h"
#include "listmaker/description_sources.h"
#include "listmaker/facts_cache.h"
#include "listmaker/facts_reading.h"
#include "listmaker/file_facts.h"
#include "listmaker/read_ahead.h"
#include "listmaker/text_cut.h"
#include "platform/directory.h"
#include "platform/file_system.h"
#include "platform/join_path.h"
#include "tags/mp3_tag_reader.h"
#include "text/case_mapping.h"
#include "text/listing_order.h"
#include "text/locale_text.h"
#include "text/short_names.h"
#include "text/text_lines.h"

namespace dirtally {

namespace {

// Files read ahead by the workers and not yet written, per worker.
constexpr std::size_t kWindowPerJob = 16;
// Room in the window before more files are handed over.
constexpr std::size_t kHandOverBatch = 8;
// How long the walk waits for a file's facts before it yields again.
constexpr std::chrono::milliseconds kWaitStep{10};

bool isListFileName(const std::string& name) {
    return upperCaseIs(name, "DIRTALLY.TXT") || upperCaseIs(name, "DIRTALLY.BAK");
}

std::string_view lastPart(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

ListWalker::ListWalker(ListRunContext& ctx, ListRunHost& host, ListFile& file, ListOutput& out)
    : ctx_(ctx),
      host_(host),
      file_(file),
      out_(out),
      separator_(thousandsSeparator()),
      euid_(::geteuid()),
      stopCheck_([this] {
          host_.yield();
          return ctx_.state.abortRequest || !ctx_.state.busy;
      }) {
    // The walk reads too, whatever no worker has begun when it needs it:
    // jobs threads read in all.
    const unsigned jobs = ctx.state.options.jobs;
    if (jobs > 1) {
        workers_ = std::make_unique<ReadAhead>(jobs - 1, jobs * kWindowPerJob, ctx.fs);
    }
}

ListWalker::~ListWalker() {
    // The workers go first: a job beside the files may reach next_ until
    // they are joined.
    workers_.reset();
}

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
        if (excluded(sub.name)) {
            continue;
        }
        if (onBranch) {
            ++foldersDone_;  // a link back into its own branch would never end
            reportFolders();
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
    if (cache_ && status.isOk() && !ctx_.state.abortRequest && ctx_.state.busy) {
        cache_->pruneVanished();
        reportCacheWarning();
    }
    return status;
}

void ListWalker::reportFolders() {
    if (foldersDone_ != reportedDone_ || foldersKnown_ != reportedKnown_) {
        reportedDone_ = foldersDone_;
        reportedKnown_ = foldersKnown_;
        host_.foldersProgress(foldersDone_, foldersKnown_);
    }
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
    DirListing listing = listDirectory(parentFd, name, fd);
    unreadableWhy_ = listing.status;
    if (!listing.status.isOk()) {
        // Listed with its block and nothing in it; the run counts it.
        ++unreadable_;
        if (namedUnreadable_.size() < kNamedUnreadable) {
            namedUnreadable_.push_back(Status::error(listing.status.message(), paneDir_));
        }
        host_.directoryUnreadable(paneDir_, listing.status);
    }

    host_.folderEntered(paneDir_, listing, probeListFile(state, paneDir_, listing.files));
    const int maxDepth = state.options.maxDepth;
    const bool deepest = maxDepth >= 0 && depth_ >= maxDepth;
    const bool descends = !state.options.noSubdirs && !deepest && !listing.dirs.empty();
    DirId id{};
    if (struct stat st{}; descends && ctx_.fs.statusOf(fd, st) == 0) {
        id = {st.st_dev, st.st_ino};
    }
    if (descends) {
        // Its sub-folders are known from here on: the count shows them
        // while this folder's files are listed.
        foldersKnown_ += static_cast<std::uint64_t>(
            std::count_if(listing.dirs.begin(), listing.dirs.end(),
                          [this](const SubDir& sub) { return !excluded(sub.name); }));
    }
    reportFolders();
    listNextAhead(listing.dirs, descends, id, fd);
    files_ = &listing.files;
    subdirs_ = listing.status.isOk() ? &listing.dirs : nullptr;
    others_ = &listing.others;
    dirFd_ = fd;
    shortNamesMade_ = false;
    Status status = ListDirectory();
    files_ = nullptr;
    subdirs_ = nullptr;
    others_ = nullptr;
    dirFd_ = -1;
    shortNames_.clear();
    ++foldersDone_;
    reportFolders();
    if (!status.isOk() || !descends) {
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
    level.id = id;
    branch_.push_back(std::move(level));
    // A deep branch keeps only its deepest levels open (and the start).
    if (branch_.size() - firstOpen_ > kOpenLevels) {
        ctx_.fs.close(branch_[firstOpen_].fd);
        branch_[firstOpen_].fd = -1;
        ++firstOpen_;
    }
    return Status::ok();
}

DirListing ListWalker::listDirectory(int parentFd, const std::string& name, int& fd) {
    if (next_) {
        const bool made = settleNextListing();
        std::unique_ptr<NextListing> next = std::move(next_);
        if (made && next->parentFd == parentFd && next->path == path_) {
            fd = next->fd;
            return std::move(next->listing);
        }
        if (made && next->fd >= 0) {
            ctx_.fs.close(next->fd);  // the walk went elsewhere (it was stopped)
        }
    }
    return ctx_.fs.listDirectory(parentFd, name, path_, &fd, nullptr);
}

void ListWalker::listNextAhead(const std::vector<SubDir>& dirs, bool descends, DirId self,
                               int selfFd) {
    // Only while the workers read anyway: a run with nothing to read, or
    // all of it in the cache, stays on one thread.
    if (!workers_ || !workers_->started()) {
        return;
    }
    // The walk's own choice (WalkDirectory), made ahead: the first
    // sub-directory not excluded and not on its own branch, from the
    // deepest level up.
    const auto first = [this](const std::vector<SubDir>& subs, std::size_t from, std::size_t levels,
                              const DirId* below) -> const SubDir* {
        for (std::size_t j = from; j < subs.size(); ++j) {
            const SubDir& sub = subs[j];
            const auto same = [&sub](const DirId& id) {
                return id.dev == sub.dev && id.ino == sub.ino;
            };
            const bool onBranch =
                (below != nullptr && same(*below)) ||
                std::any_of(branch_.begin(), branch_.begin() + static_cast<std::ptrdiff_t>(levels),
                            [&same](const Level& l) { return same(l.id); });
            if (!onBranch && !excluded(sub.name)) {
                return &sub;
            }
        }
        return nullptr;
    };
    const SubDir* sub = nullptr;
    int parentFd = -1;
    std::size_t pathSize = 0;
    if (descends) {
        sub = first(dirs, 0, branch_.size(), &self);
        parentFd = selfFd;
        pathSize = path_.size();
    }
    for (std::size_t n = branch_.size(); sub == nullptr && n > 0; --n) {
        const Level& level = branch_[n - 1];
        sub = first(level.dirs, level.next, n, nullptr);
        parentFd = level.fd;
        pathSize = level.pathSize;
    }
    if (sub == nullptr || parentFd < 0) {
        return;  // the walk ends here, or opens the parent again first
    }
    auto next = std::make_unique<NextListing>();
    // A copy of the descriptor: the worker's listing never depends on when
    // the walk closes its own.
    next->ownFd = ::fcntl(parentFd, F_DUPFD_CLOEXEC, 0);
    if (next->ownFd < 0) {
        return;
    }
    next->parentFd = parentFd;
    next->path = path_.substr(0, pathSize) + sub->name + '/';
    next->name = sub->name;
    NextListing* n = next.get();
    FileSystem& fs = ctx_.fs;
    workers_->beginAside(
        [n, &fs] { n->listing = fs.listDirectory(n->ownFd, n->name, n->path, &n->fd, &n->stop); });
    next_ = std::move(next);
}

bool ListWalker::settleNextListing() {
    const bool made = workers_->finishAside();
    ::close(next_->ownFd);
    next_->ownFd = -1;
    return made;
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
    if (next_) {
        // The walk stopped: a listing under way ends at once (a large
        // folder, or a slow disk, would keep an abort waiting).
        next_->stop.store(true, std::memory_order_relaxed);
        if (settleNextListing() && next_->fd >= 0) {
            ctx_.fs.close(next_->fd);
        }
        next_.reset();
    }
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
    if (!unreadableWhy_.isOk()) {
        out_.folderUnreadable(unreadableWhy_);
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
        // Read once per directory, before its first file. One that is no
        // plain file (a folder, a FIFO, a dangling link) is named too.
        std::vector<std::string_view> notPlain;
        if (subdirs_ != nullptr) {
            for (const SubDir& sub : *subdirs_) {
                notPlain.push_back(sub.name);
            }
        }
        if (others_ != nullptr) {
            notPlain.insert(notPlain.end(), others_->begin(), others_->end());
        }
        folderDescriptions_.load(
            files, notPlain, [this](const std::string& name) { return openPath(name); }, ctx_.fs);
        for (const Status& why : folderDescriptions_.unreadable()) {
            unreadableDescriptionFiles_.push_back(
                Status::error(why.message(), joinPath(paneDir_, why.path())));
            host_.descriptionFileUnreadable(unreadableDescriptionFiles_.back().path(),
                                            unreadableDescriptionFiles_.back());
        }
    }
    // However the directory ends, no worker goes on reading in it.
    struct StopWorkers {
        ReadAhead* workers;
        ~StopWorkers() {
            if (workers != nullptr) {
                workers->clear(true);
            }
        }
    } stopWorkers{workers_.get()};
    // The directory's rows are written anew when it changed, whatever ends
    // it (with other directories' in batches; the rest when the walk ends).
    struct CommitCache {
        ListWalker& walker;
        ~CommitCache() {
            if (walker.cache_) {
                walker.cache_->finishFolder(walker.cachedFolder_);
                walker.reportCacheWarning();
            }
        }
    } commitCache{*this};
    roles_.resize(files.size());
    needed_.resize(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        roles_[i] = roleOf(files[i]);
        needed_[i] = sourcesToRead(i);
    }
    loadCachedFolder();
    handedOver_ = 0;
    readAhead();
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
    if (cache_) {
        cachedFolder_.listedToEnd = true;  // rows of files it no longer holds are dropped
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
    if (roles_[i] == FileRole::Unlisted) {
        host_.yield();
        return Status::ok();
    }
    host_.fileListed(index);
    host_.yield();

    if (roles_[i] == FileRole::ListFile) {
        return Status::ok();
    }

    FileFacts facts;
    Status status = readFacts(i, facts, stopDirectory);
    if (!status.isOk() || stopDirectory) {
        return status;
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
    writeEntry(file, fullPath, facts);
    return Status::ok();
}

Status ListWalker::readFacts(std::size_t i, FileFacts& facts, bool& stopDirectory) {
    const FileEntry& file = (*files_)[i];
    if (needed_[i] == 0) {
        facts = factsByName(file.name, ctx_.state.options.allFormats);
        return Status::ok();
    }
    readAhead();
    FactsRead read;
    bool readNow = true;  // something was read, not all taken from the cache
    if (workers_ && workers_->holds(i)) {
        if (!takeFromWorkers(i, read)) {
            stopDirectory = true;  // aborted while the file was read
            return Status::ok();
        }
    } else if (fromCache(i, read)) {
        readNow = false;
    } else {
        read = readFileFacts(requestFor(i), ctx_.archiver, ctx_.tags, ctx_.fs, stopCheck_);
    }
    if (read.skippedSources != 0 && !completeFromCache(i, read)) {
        // The cache failed meanwhile: the file is read whole.
        FactsRequest request = requestFor(i);
        request.skipSources = 0;
        read = readFileFacts(request, ctx_.archiver, ctx_.tags, ctx_.fs, stopCheck_);
    }
    if (readNow) {
        keepInCache(file, read);
    }
    Status status = reportRead(read, stopDirectory);
    facts = std::move(read.facts);
    readAhead();
    return status;
}

FactsRequest ListWalker::requestFor(std::size_t i) const {
    const FileEntry& file = (*files_)[i];
    const MainState& state = ctx_.state;
    FactsRequest request;
    request.name = file.name;
    request.openPath = openPath(file.name);
    request.fullPath = joinPath(paneDir_, file.name);
    request.applicationFolder = ctx_.applicationFolder;
    request.resetAttributes = !state.readOnlyDrive;
    request.listedWritable = file.uid != euid_ || (file.mode & S_IWUSR) != 0;
    request.longNames = state.options.longNames;
    request.readTags = state.options.mp3Tags;
    request.allFormats = state.options.allFormats;
    // Only a reset of the archive's mode changes the file's key on the way.
    request.statAfter = cache_ && cache_->usable() && cachedFolder_.known &&
                        request.resetAttributes && !request.listedWritable;
    request.skipSources = knownSources(i);
    return request;
}

ListWalker::FileRole ListWalker::roleOf(const FileEntry& file) const {
    if (file.size == 0 || excluded(file.name)) {
        return FileRole::Unlisted;
    }
    return isListFileName(file.name) ? FileRole::ListFile : FileRole::Listed;
}

unsigned ListWalker::sourcesToRead(std::size_t i) const {
    if (roles_[i] != FileRole::Listed) {
        return 0;
    }
    return sourcesNeeded(factsByName((*files_)[i].name, ctx_.state.options.allFormats),
                         ctx_.state.options);
}

void ListWalker::readAhead() {
    if (!workers_) {
        return;
    }
    const std::vector<FileEntry>& files = *files_;
    // Files are handed over a few at a time: each handing over takes the
    // workers' lock.
    if (handedOver_ == files.size() || workers_->room() < kHandOverBatch) {
        return;
    }
    while (workers_->room() > 0 && handedOver_ < files.size()) {
        const std::size_t index = handedOver_++;
        if (needed_[index] != 0 && !cacheHolds(index)) {
            workers_->submit(index, requestFor(index));
        }
    }
    workers_->publish();
}

bool ListWalker::takeFromWorkers(std::size_t i, FactsRead& read) {
    const MainState& state = ctx_.state;
    int shown = -1;
    for (;;) {
        // An abort pressed at the file's own yield, or while the walk waits,
        // stops the reading at once.
        if (state.abortRequest || !state.busy) {
            workers_->clear(true);
            return false;
        }
        if (workers_->tryTake(i, read)) {
            return true;
        }
        // Rather than wait, the walk reads the first file no worker has
        // begun (this one, or one after it): it is one of the jobs' threads.
        std::size_t slot = 0;
        if (FactsRequest request; workers_->claimNext(slot, request)) {
            workers_->complete(
                slot, readFileFacts(request, ctx_.archiver, ctx_.tags, ctx_.fs, stopCheck_));
            continue;
        }
        int progress = -1;
        if (workers_->take(i, read, kWaitStep, progress)) {
            return true;
        }
        if (progress >= 0 && progress != shown) {
            host_.progress(progress);
            shown = progress;
        }
        host_.yield();
    }
}

std::optional<dev_t> ListWalker::cacheDevice(dev_t dev) {
    auto it = cacheDevices_.find(dev);
    if (it == cacheDevices_.end()) {
        std::optional<dev_t> known = dev;
        if (ctx_.mediumIdentity) {
            const std::optional<std::string> medium = ctx_.mediumIdentity(dev);
            known = medium ? std::optional<dev_t>(cacheDeviceOf(dev, *medium)) : std::nullopt;
        }
        it = cacheDevices_.emplace(dev, known).first;
    }
    return it->second;
}

std::optional<CachedFolder::Id> ListWalker::cacheIdOf(const FileEntry& file) const {
    if (file.dev == folderDevice_) {
        if (!folderCacheDevice_) {
            return std::nullopt;
        }
        return CachedFolder::Id{*folderCacheDevice_, file.ino};
    }
    const auto it = cacheDevices_.find(file.dev);
    if (it == cacheDevices_.end() || !it->second) {
        return std::nullopt;
    }
    return CachedFolder::Id{*it->second, file.ino};
}

std::vector<CachedFolder::Id> ListWalker::ownSubfolders(const std::vector<SubDir>& dirs) {
    // Links are left out: each folder has one parent. So are folders on a
    // medium the cache leaves out.
    std::vector<CachedFolder::Id> own;
    own.reserve(dirs.size());
    for (const SubDir& sub : dirs) {
        if (!sub.link) {
            if (const std::optional<dev_t> dev = cacheDevice(sub.dev)) {
                own.push_back({*dev, sub.ino});
            }
        }
    }
    return own;
}

void ListWalker::loadCachedFolder() {
    cachedFolder_.rows.clear();
    cachedFolder_.chunks.clear();
    cachedFolder_.known = false;
    if (!cache_) {
        // The database is opened by the first directory with something to
        // read: a run over files that need no reading never touches it.
        if (!ctx_.state.options.useCache || ctx_.cacheFile.empty() ||
            std::all_of(needed_.begin(), needed_.end(), [](unsigned n) { return n == 0; })) {
            return;
        }
        cache_ = std::make_unique<DescriptionCache>(ctx_.cacheFile, ctx_.cacheBusyTimeoutMs,
                                                    ctx_.cacheLimits);
        // The folders above this one were listed before the cache was open:
        // their sub-directories are kept too.
        for (const Level& level : branch_) {
            const std::optional<dev_t> dev = cacheDevice(level.id.dev);
            if (level.id.ino != 0 && dev) {
                cache_->folderHolds(CachedFolder::Id{*dev, level.id.ino},
                                    ownSubfolders(level.dirs));
            }
        }
    }
    if (!cache_->usable() || dirFd_ < 0) {
        reportCacheWarning();
        return;
    }
    struct stat st {};
    if (ctx_.fs.statusOf(dirFd_, st) != 0) {
        return;
    }
    // A folder on a medium that cannot be told is left out of the cache.
    folderDevice_ = st.st_dev;
    folderCacheDevice_ = cacheDevice(st.st_dev);
    if (!folderCacheDevice_) {
        return;
    }
    cache_->loadFolder({*folderCacheDevice_, st.st_ino}, cachedFolder_);
    for (const FileEntry& file : *files_) {
        if (file.dev != folderDevice_) {
            cacheDevice(file.dev);  // a link to a file on another device
        }
        if (const std::optional<CachedFolder::Id> id = cacheIdOf(file)) {
            auto row = cachedFolder_.rows.find(*id);
            if (row != cachedFolder_.rows.end()) {
                row->second.seen = true;
            }
        }
    }
    if (subdirs_ != nullptr) {
        cache_->folderHolds(cachedFolder_, ownSubfolders(*subdirs_));
    }
    reportCacheWarning();
}

unsigned ListWalker::knownSources(std::size_t i) const {
    const FileEntry& file = (*files_)[i];
    if (needed_[i] == 0 || !cache_ || !cache_->usable() || !cachedFolder_.known || file.ino == 0) {
        return 0;
    }
    const std::optional<CachedFolder::Id> id = cacheIdOf(file);
    if (!id) {
        return 0;
    }
    auto row = cachedFolder_.rows.find(*id);
    if (row == cachedFolder_.rows.end()) {
        return 0;
    }
    CacheKey key = cacheKeyOf(file);
    key.dev = id->dev;
    if (row->second.key != key) {
        return 0;
    }
    return row->second.sources & needed_[i];
}

bool ListWalker::cacheHolds(std::size_t i) const {
    return needed_[i] != 0 && knownSources(i) == needed_[i];
}

bool ListWalker::fromCache(std::size_t i, FactsRead& read) {
    if (!cacheHolds(i)) {
        return false;
    }
    read.facts = factsByName((*files_)[i].name, ctx_.state.options.allFormats);
    read.skippedSources = needed_[i];
    if (!completeFromCache(i, read)) {
        read = FactsRead{};
        return false;
    }
    return true;
}

bool ListWalker::completeFromCache(std::size_t i, FactsRead& read) {
    const FileEntry& file = (*files_)[i];
    const std::optional<CachedFolder::Id> id = cacheIdOf(file);
    if (!cache_ || !cache_->usable() || !id) {
        return false;
    }
    auto row = cachedFolder_.rows.find(*id);
    if (row == cachedFolder_.rows.end()) {
        return false;
    }
    std::optional<CachedFacts> kept = cache_->factsOf(cachedFolder_, row->second, row->first);
    reportCacheWarning();
    if (!kept) {
        return false;
    }
    FactsRequest options;  // what applying the kept facts depends on
    options.longNames = ctx_.state.options.longNames;
    const bool archiveKept = (read.skippedSources & FactSource::Archive) != 0;
    applyKept(read, options, std::move(*kept), read.skippedSources);
    // The archive was not opened, but it still loses its read-only mode, as
    // when it is read (it can only have one when a run on a read-only drive
    // kept it).
    if (archiveKept && !ctx_.state.readOnlyDrive && file.uid == euid_ &&
        (file.mode & S_IWUSR) == 0) {
        Status reset = setAttributesNormal(openPath(file.name), ctx_.fs);
        if (!reset.isOk()) {
            read.error = Status::error(reset.message(), joinPath(paneDir_, file.name));
        }
    }
    return true;
}

void ListWalker::keepInCache(const FileEntry& file, const FactsRead& read) {
    if (!cache_ || !cache_->usable() || !cachedFolder_.known) {
        return;
    }
    std::optional<CachedFacts> kept = cachedFactsOf(read);
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const std::int64_t nowNs = std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
    std::optional<CacheKey> key = keyAfterReading(file, read, nowNs, ctx_.cacheSettleNs);
    const std::optional<CachedFolder::Id> id = cacheIdOf(file);
    if (!kept || !key || !id) {
        return;
    }
    key->dev = id->dev;
    cache_->store(cachedFolder_, *key, *kept);
    reportCacheWarning();
}

void ListWalker::reportCacheWarning() {
    if (!cache_) {
        return;
    }
    if (std::optional<std::string> warning = cache_->takeWarning()) {
        host_.cacheWarning(*warning);
    }
}

Status ListWalker::reportRead(const FactsRead& read, bool& stopDirectory) {
    if (read.facts.archive) {
        host_.progress(0);
    }
    if (!read.error.isOk()) {
        return read.error;
    }
    if (read.aborted) {
        stopDirectory = true;  // the file being extracted stays highlighted
        return Status::ok();
    }
    if (!read.shortcutFailure.isOk()) {
        ++unreadableShortcuts_;
        host_.shortcutUnreadable(read.shortcutFailure.path(), read.shortcutFailure);
    }
    if (read.tagFailure && !tagsWarned_) {
        tagsWarned_ = true;
        host_.tagsUnreadable(*read.tagFailure);
    }
    return Status::ok();
}

void ListWalker::writeEntry(const FileEntry& file, const std::string& fullPath,
                            const FileFacts& facts) {
    const std::function<std::string()> shortName = [this, &fullPath] {
        makeShortNames();
        if (currentIndex_ < shortNames_.size()) {
            return shortNames_[currentIndex_];  // the file being listed
        }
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

void ListWalker::makeShortNames() {
    if (shortNamesMade_) {
        return;
    }
    // Aliases depend on every file the pane shows, so they are made for the
    // whole directory at once.
    std::vector<std::string> names;
    names.reserve(files_->size());
    for (const FileEntry& f : *files_) {
        names.push_back(f.name);
    }
    shortNames_ = shortNames(openPath({}), names, dirFd_);
    shortNamesMade_ = true;
}

std::string ListWalker::ShortPathOf(const std::string& fullPath) {
    const std::vector<FileEntry>& files = *files_;
    makeShortNames();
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
