#pragma once

// What the description sources read from each file, kept between runs in an
// SQLite database, so that a run over files that did not change reads none
// of them again. A file is known by its device and inode, and it is the
// same file only while its size and its modification and change times (in
// nanoseconds) are the same: any change reads it again. Rows are kept per
// directory, packed in chunks of many rows each: a run reads a directory's
// rows in one go and writes them anew only when something changed, and a
// directory listed again drops the rows of files it no longer holds. The
// cache also keeps which sub-directories each directory holds: a directory
// gone from its parent, and listed nowhere else in the run, has its rows
// dropped when the run ends, with those of the directories below it.
//
// The cache never decides what a list says: whatever goes wrong with it (a
// damaged, locked or read-only database, a full disk) turns it off for the
// run, with one warning; a damaged database is moved aside and made anew.
// One database serves several runs at once (write-ahead log, busy timeout).
// One thread uses an instance.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace dirtally {

// The identity and state of a file: links followed.
struct CacheKey {
    dev_t dev = 0;
    ino_t ino = 0;
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0;
    std::int64_t ctimeNs = 0;

    bool operator==(const CacheKey&) const = default;
};

// What was read, field by field. sources says which fields hold something
// read (bits chosen by the caller); the others are empty.
struct CachedFacts {
    unsigned sources = 0;
    std::int16_t archiveResult = 0;
    bool archivePresent = false;
    std::string archiveBytes;
    std::string shortcutTarget;
    bool tagPresent = false;
    std::string tagArtist;
    std::string tagTitle;
};

// The rows of one directory, by the file's device and inode.
class CachedFolder {
  public:
    struct Row {
        CacheKey key;
        unsigned sources = 0;
        // The row as stored (in the folder's chunks), while the chunks held
        // in memory stay small enough; otherwise it is fetched from its chunk
        // when asked for.
        bool loaded = false;
        std::string_view entry;
        std::int64_t chunk = 0;
        bool seen = false;      // the directory still holds the file
        bool replaced = false;  // read again in this run: the new row counts
    };
    struct Id {
        dev_t dev = 0;
        ino_t ino = 0;
        bool operator==(const Id&) const = default;
    };
    struct IdHash {
        std::size_t operator()(const Id& id) const {
            return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(id.ino) * 31 +
                                              static_cast<std::uint64_t>(id.dev));
        }
    };

    Id folder;
    bool known = false;  // the directory's identity could be told
    // Its sub-directories when it was listed last (sorted; none known when
    // subfoldersKnown is not set).
    std::vector<Id> subfolders;
    bool subfoldersKnown = false;
    bool listedToEnd = false;  // set by the walk: rows of files not seen are dropped
    std::unordered_map<Id, Row, IdHash> rows;
    std::deque<std::string> chunks;  // the chunks held in memory, which rows' entries view
};

// How much is held in memory and written at once.
struct DescriptionCacheLimits {
    // Rows (folders' rows and folders) and bytes waiting before they are
    // written, in one short transaction, so that other runs wait for the
    // lock no longer than that.
    std::size_t rowsPerCommit = 4096;
    std::size_t bytesPerCommit = 4u << 20;
    // A directory's rows are stored in chunks of at most this much.
    std::size_t rowsPerChunk = 1024;
    std::size_t bytesPerChunk = 1u << 20;
    // Bytes of a directory's rows held in memory; the rest are fetched
    // from their chunks when asked for.
    std::size_t loadedBytes = 8u << 20;
};

class DescriptionCache {
  public:
    // $XDG_CACHE_HOME/dirtally/descriptions.sqlite (~/.cache/dirtally/...).
    static std::string defaultPath();

    using Limits = DescriptionCacheLimits;

    // Opens the database at path, making it and its folder when missing.
    // busyTimeoutMs: how long a statement waits for another run's lock.
    DescriptionCache(std::string path, int busyTimeoutMs, Limits limits = {});
    ~DescriptionCache();
    DescriptionCache(const DescriptionCache&) = delete;
    DescriptionCache& operator=(const DescriptionCache&) = delete;

    bool usable() const { return db_ != nullptr; }
    const std::string& path() const { return path_; }
    // The warning about the cache, once per instance: set when the cache was
    // turned off or made anew; taken by the caller to show it.
    std::optional<std::string> takeWarning();

    // The rows kept for the directory folder. Rows are held for the first
    // megabytes only; the others are fetched when asked for, so a huge
    // directory does not fill memory.
    void loadFolder(CachedFolder::Id folder, CachedFolder& out);
    // The facts of a row of the folder loaded last (fetched when needed);
    // nothing when the cache failed meanwhile.
    std::optional<CachedFacts> factsOf(const CachedFolder& folder, const CachedFolder::Row& row,
                                       CachedFolder::Id file);
    // Keeps what was read of a file of folder, the folder loaded last
    // (written when the folder is finished, or before when much waits).
    void store(CachedFolder& folder, const CacheKey& key, const CachedFacts& facts);
    // The sub-directories the folder loaded last holds now, as its listing
    // found them, links left out (so that each folder has one parent). Those
    // gone since it was listed last are dropped, with the folders below
    // them, by pruneVanished.
    void folderHolds(const CachedFolder& folder, std::vector<CachedFolder::Id> subfolders);
    // The same for a folder listed before the cache was opened (the walk's
    // branch above the first folder with files to read).
    void folderHolds(CachedFolder::Id folder, std::vector<CachedFolder::Id> subfolders);
    // Ends the folder loaded last: when something was stored, or rows were
    // dropped (folder.listedToEnd), its rows are written anew, with the next
    // commit. A folder whose files did not change writes nothing.
    void finishFolder(const CachedFolder& folder);
    // Drops the rows of the folders gone from their parents that the run did
    // not list, and of the folders below them; for a walk that went through
    // to its end (a folder moved within the tree is listed again under its
    // new parent, and keeps its rows).
    void pruneVanished();
    // Writes the folders waiting, in one short transaction (also when
    // enough is waiting, a second after the first of them, and at the end).
    void commit();
    // Commits when the first folder waiting was finished more than a second
    // ago: rows are written in batches, and soon after they were read.
    void commitIfDue();

  private:
    struct Chunk;
    struct PendingSubfolders;
    bool open();
    bool prepareSchema();
    void fail(const char* what);
    sqlite3_stmt* statement(sqlite3_stmt*& slot, const char* sql);
    void close();
    // Writes a large folder (or one with rows not in memory) in a
    // transaction of its own, a chunk at a time.
    void rewriteLarge(const CachedFolder& folder);
    // Begins a write transaction; the statement that drops a folder's rows
    // (none when the cache failed).
    sqlite3_stmt* beginFolderWrite();
    // folderHolds, given what the cache kept for the folder.
    void holds(CachedFolder::Id folder, const std::vector<CachedFolder::Id>& kept, bool keptKnown,
               std::vector<CachedFolder::Id> subfolders);
    // Writes a folder's sub-directories (none: drops its record).
    bool writeSubfolders(const PendingSubfolders& entry);
    // The sub-directories kept for folder (empty when none are, or the
    // record is damaged); false when the database failed.
    bool storedSubfolders(CachedFolder::Id folder, std::vector<CachedFolder::Id>& out, bool& known);
    // Writes chunk (its CRC set first) as the folder's chunk number.
    bool insertChunk(CachedFolder::Id folder, std::int64_t number, Chunk& chunk);
    // The number after the folder's last chunk.
    bool nextChunkOf(CachedFolder::Id folder, std::int64_t& next);
    bool exec(const char* sql);
    // The rows of a chunk as stored; false, with the one warning, when its
    // CRC shows it damaged.
    bool intactRows(std::string_view blob, std::string_view& rows);

    std::string path_;
    int busyTimeoutMs_;
    Limits limits_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* selectFolder_ = nullptr;
    sqlite3_stmt* selectChunk_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    sqlite3_stmt* removeFolder_ = nullptr;
    sqlite3_stmt* removeOld_ = nullptr;
    sqlite3_stmt* maxChunk_ = nullptr;
    sqlite3_stmt* loadFolder_ = nullptr;
    sqlite3_stmt* selectSubfolders_ = nullptr;
    sqlite3_stmt* writeSubfolders_ = nullptr;
    sqlite3_stmt* removeSubfolders_ = nullptr;
    // The rows stored for the folder loaded last, as stored, until they are
    // written with it or, when many, to chunks of their own (runChunks_:
    // from firstRunChunk_ to before nextRunChunk_).
    std::vector<std::string> added_;
    std::size_t addedBytes_ = 0;
    bool runChunks_ = false;
    std::int64_t firstRunChunk_ = 0;
    std::int64_t nextRunChunk_ = 0;
    // Folders waiting to be written: their rows, all in one chunk (none: the
    // folder is dropped).
    struct Pending {
        CachedFolder::Id folder;
        std::size_t count = 0;
        std::string data;
    };
    std::vector<Pending> pending_;
    // Sub-directory lists waiting to be written with them (empty: dropped).
    struct PendingSubfolders {
        CachedFolder::Id folder;
        std::vector<CachedFolder::Id> subfolders;
    };
    std::vector<PendingSubfolders> pendingSubfolders_;
    // The folders this run listed, and the ones gone from their parents.
    std::unordered_set<CachedFolder::Id, CachedFolder::IdHash> listedFolders_;
    std::vector<CachedFolder::Id> vanished_;
    std::size_t pendingRows_ = 0;
    std::size_t pendingBytes_ = 0;
    std::chrono::steady_clock::time_point firstPending_;  // when pending_ got its first folder
    bool rebuilt_ = false;
    bool warned_ = false;
    std::optional<std::string> warning_;
};

}  // namespace dirtally
