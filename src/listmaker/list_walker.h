#pragma once

// The directory walk and the entry writer of a list run: WalkDirectory visits
// the start directory and, unless the option "no sub-directories" is set,
// every directory below it in pre-order; ListDirectory writes each
// directory's block.
//
// Memory holds only the current branch: one sub-directory list per level and
// the listing of the directory being written (with threads reading, also of
// the one after it, listed meanwhile), never the whole tree. The walk
// keeps its branch in a list of levels, not on the call stack, and opens each
// directory through its parent's descriptor: a tree of any depth is walked,
// also where its paths outgrow what the system opens by name.

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cache/description_cache.h"
#include "listmaker/description_files.h"
#include "listmaker/list_output.h"
#include "listmaker/list_run.h"
#include "platform/directory.h"
#include "platform/file_system.h"
#include "platform/list_file.h"
#include "platform/status.h"

namespace dirtally {

struct FileFacts;
struct FactsRead;
struct FactsRequest;
class ReadAhead;

class ListWalker {
  public:
    // Directories of a deep branch kept open besides the start directory;
    // the others are opened again on the way back up.
    static constexpr std::size_t kOpenLevels = 64;

    ListWalker(ListRunContext& ctx, ListRunHost& host, ListFile& file, ListOutput& out);
    ~ListWalker();
    ListWalker(const ListWalker&) = delete;
    ListWalker& operator=(const ListWalker&) = delete;

    // Walks path and below. path is changed in place (it gains a final "/");
    // callers pass a copy. Returns ok when the walk finished or noticed an
    // abort; an error ends the whole walk at once and names its file.
    Status WalkDirectory(std::string& path);

    int unreadableDirectories() const { return unreadable_; }
    // The first of them (kNamedUnreadable), each with its path and why.
    const std::vector<Status>& namedUnreadableDirectories() const { return namedUnreadable_; }
    static constexpr std::size_t kNamedUnreadable = 5;
    int unreadableShortcuts() const { return unreadableShortcuts_; }
    const std::vector<Status>& unreadableDescriptionFiles() const {
        return unreadableDescriptionFiles_;
    }
    // The folders whose blocks were written, and the entries of them all.
    std::uint64_t listedFolders() const { return folders_; }
    const ListCounts& listedTotal() const { return total_; }

  private:
    struct DirId {
        dev_t dev;
        ino_t ino;
    };
    // A directory of the current branch whose sub-directories are walked.
    struct Level {
        std::vector<SubDir> dirs;  // its sub-directories, in listing order
        std::size_t next = 0;      // the next of them to walk
        std::size_t pathSize = 0;  // its walk path is path_'s first pathSize bytes
        DirId id{};
        int fd = -1;  // -1 while closed to spare descriptors
    };

    // Enters the directory path_ names, opened as name inside parentFd:
    // shows it, writes its block and, when its sub-directories are to be
    // walked, adds its level to the branch.
    Status enter(int parentFd, const std::string& name);
    // Tells the host the folder count, when it changed.
    void reportFolders();
    // The listing of the directory path_ names, opened as name inside
    // parentFd: the one a worker made ahead when it is that directory's,
    // otherwise made now. fd: the directory, open.
    DirListing listDirectory(int parentFd, const std::string& name, int& fd);
    // While the walk lists the directory just entered, a worker lists the
    // one the walk enters after it, when that can be told: the first of
    // dirs the walk goes down to (descends: it goes down into them), or the
    // next on the branch above. self, selfFd: the directory just entered.
    void listNextAhead(const std::vector<SubDir>& dirs, bool descends, DirId self, int selfFd);
    // Waits for the listing made ahead, or takes it back when no worker
    // began it; true when it was made.
    bool settleNextListing();
    // Drops the deepest level and makes sure the one above it is open again.
    Status leave();
    Status reopen(std::size_t index, int childFd);
    void closeBranch();
    // The path by which a file of the current directory is opened: its own
    // path, or, where that is too long for the system, a path through the
    // directory's descriptor. An empty name gives the directory.
    std::string openPath(std::string_view name) const;
    // Writes the block of the directory the panes show (paneDir_, files_).
    Status ListDirectory();
    Status listFiles();
    // Lists file i of the directory: its facts are read, then its entry is
    // written.
    Status listFile(std::size_t i, bool& stopDirectory);
    // The reading half: whatever the description sources find for the file.
    // An abort during an extraction sets stopDirectory.
    Status readFacts(std::size_t i, FileFacts& facts, bool& stopDirectory);
    // What reading file i takes, for this thread or a worker.
    FactsRequest requestFor(std::size_t i) const;
    // What the walk does with a file, told once per directory: empty and
    // excluded files get no entry and are not shown as listed; the list
    // file itself is shown as listed but gets no entry.
    enum class FileRole : unsigned char { Unlisted, ListFile, Listed };
    FileRole roleOf(const FileEntry& file) const;
    // The sources the options want read of file i; 0 when it is not read at
    // all (not listed, or nothing wanted of it).
    unsigned sourcesToRead(std::size_t i) const;
    // Hands the files after the last one handed over to the workers, as far
    // as their window goes.
    void readAhead();
    // The result of file i from the workers; the front end yields and sees
    // the extraction's progress while it waits. An abort meanwhile stops
    // the directory.
    bool takeFromWorkers(std::size_t i, FactsRead& read);
    // File i's facts from the description cache, when it holds them.
    bool cacheHolds(std::size_t i) const;
    // The sources file i needs that the cache holds for it.
    unsigned knownSources(std::size_t i) const;
    // Fills the sources the reading passed over from the cache; false when
    // the cache no longer has them.
    bool completeFromCache(std::size_t i, FactsRead& read);
    // Fills read, all from the cache; false when it holds not all.
    bool fromCache(std::size_t i, FactsRead& read);
    // Keeps what reading found in the description cache.
    void keepInCache(const FileEntry& file, const FactsRead& read);
    // Loads the rows the cache keeps for the directory being listed; opens
    // the cache for the first directory that has files to read.
    void loadCachedFolder();
    // The device number the cache knows dev's files by (the device and its
    // medium, told once per run); nothing for a medium that cannot be told,
    // whose files the cache leaves out.
    std::optional<dev_t> cacheDevice(dev_t dev);
    // A file of the directory being listed as the cache knows it; nothing
    // when the cache leaves it out. Its device was told by loadCachedFolder.
    std::optional<CachedFolder::Id> cacheIdOf(const FileEntry& file) const;
    // A folder's own sub-directories as the cache knows them.
    std::vector<CachedFolder::Id> ownSubfolders(const std::vector<SubDir>& dirs);
    // Shows the cache's warning, when it has one.
    void reportCacheWarning();
    // Reports what reading found, as the walk does whoever read it.
    Status reportRead(const FactsRead& read, bool& stopDirectory);
    // The writing half: the file's entry in the list (fullPath: its path as
    // the panes show it).
    void writeEntry(const FileEntry& file, const std::string& fullPath, const FileFacts& facts);
    // Whether a name of a file or folder matches one of the exclude patterns.
    bool excluded(const std::string& name) const;
    // The short (8.3) form of a full path in the current directory.
    std::string ShortPathOf(const std::string& fullPath);
    // Makes the short names of the directory's files, once.
    void makeShortNames();

    ListRunContext& ctx_;
    ListRunHost& host_;
    ListFile& file_;
    ListOutput& out_;
    std::string separator_;
    uid_t euid_;  // whose read-only archives lose their mode
    // The walk's own readings of other formats let pending events run, so
    // that an abort reaches a reading that hangs, as the archive
    // component's progress events do.
    const StopCheck stopCheck_;

    std::vector<Level> branch_;  // from the start directory down
    std::size_t firstOpen_ = 1;  // levels 1 to firstOpen_ - 1 are closed; the start stays open
    std::string path_;           // the walk path of the directory entered last
    std::string paneDir_;        // the current directory as the panes show it
    int dirFd_ = -1;             // the current directory, open while it is listed
    const std::vector<FileEntry>* files_ = nullptr;
    const std::vector<SubDir>* subdirs_ = nullptr;      // none when it could not be read
    const std::vector<std::string>* others_ = nullptr;  // its entries neither file nor folder
    std::size_t currentIndex_ = 0;                      // the file being listed
    std::vector<std::string> shortNames_;               // made on first use per directory
    bool shortNamesMade_ = false;
    int unreadable_ = 0;
    std::vector<Status> namedUnreadable_;
    Status unreadableWhy_;            // why the directory being listed could not be read
    std::uint64_t foldersDone_ = 0;   // listed or passed over
    std::uint64_t foldersKnown_ = 1;  // the start and the sub-folders found to walk
    std::uint64_t reportedDone_ = 0, reportedKnown_ = 0;  // as the host was last told
    int unreadableShortcuts_ = 0;
    bool tagsWarned_ = false;  // the host was told the MP3 tags cannot be read
    std::vector<Status> unreadableDescriptionFiles_;
    int depth_ = 0;            // of the directory entered last; 0 for the start
    ListCounts folderCounts_;  // of the directory being listed
    std::uint64_t folders_ = 0;
    ListCounts total_;

    // The directory's DESCRIPT.ION and FILES.BBS, when the option asks for them.
    FolderDescriptions folderDescriptions_;

    // The directory the walk enters next, listed by a worker (listNextAhead).
    struct NextListing {
        int parentFd = -1;  // the walk's descriptor of its parent
        std::string path;   // its walk path
        std::string name;
        int ownFd = -1;  // the worker's own copy of parentFd
        DirListing listing;
        int fd = -1;                    // the directory, opened by the listing
        std::atomic<bool> stop{false};  // set when the walk no longer needs it
    };
    // Handed to a worker; none when nothing is listed ahead. It outlives
    // the workers: the destructor ends them first.
    std::unique_ptr<NextListing> next_;
    std::unique_ptr<ReadAhead> workers_;       // none when the walk reads for itself
    std::size_t handedOver_ = 0;               // the next file of the directory to hand over
    std::vector<FileRole> roles_;              // per file of the directory: roleOf
    std::vector<unsigned> needed_;             // per file of the directory: sourcesToRead
    std::unique_ptr<DescriptionCache> cache_;  // none until a directory has files to read
    CachedFolder cachedFolder_;                // its rows for the directory being listed
    // The device of the directory being listed, and as the cache knows it.
    dev_t folderDevice_ = 0;
    std::optional<dev_t> folderCacheDevice_;
    // Each device's number in the cache, told once per run.
    std::unordered_map<dev_t, std::optional<dev_t>> cacheDevices_;
};

}  // namespace dirtally
