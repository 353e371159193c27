#pragma once

// What the description sources read from each file, kept between runs in an
// SQLite database, so that a run over files that did not change reads none
// of them again. A file is known by its device and inode, and it is the
// same file only while its size and its modification and change times (in
// nanoseconds) are the same: any change reads it again. Rows are kept per
// directory, so a directory listed again drops the rows of files it no
// longer holds.
//
// The cache never decides what a list says: whatever goes wrong with it (a
// damaged, locked or read-only database, a full disk) turns it off for the
// run, with one warning; a damaged database is moved aside and made anew.
// One database serves several runs at once (write-ahead log, busy timeout).
// One thread uses an instance.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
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
        bool loaded = false;  // facts hold the row; otherwise it is fetched on use
        CachedFacts facts;
        bool seen = false;  // the directory still holds the file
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
    std::unordered_map<Id, Row, IdHash> rows;
};

class DescriptionCache {
  public:
    // $XDG_CACHE_HOME/dirtally/descriptions.sqlite (~/.cache/dirtally/...).
    static std::string defaultPath();

    // Opens the database at path, making it and its folder when missing.
    // busyTimeoutMs: how long a statement waits for another run's lock.
    DescriptionCache(std::string path, int busyTimeoutMs);
    ~DescriptionCache();
    DescriptionCache(const DescriptionCache&) = delete;
    DescriptionCache& operator=(const DescriptionCache&) = delete;

    bool usable() const { return db_ != nullptr; }
    const std::string& path() const { return path_; }
    // The warning about the cache, once per instance: set when the cache was
    // turned off or made anew; taken by the caller to show it.
    std::optional<std::string> takeWarning();

    // The rows kept for the directory folder. Descriptions are held for the
    // first rows only; the others are fetched when asked for, so a huge
    // directory does not fill memory.
    void loadFolder(CachedFolder::Id folder, CachedFolder& out);
    // The facts of a row of the folder loaded last (fetched when needed;
    // those loaded with the folder move out to the caller);
    // nothing when the cache failed meanwhile.
    std::optional<CachedFacts> factsOf(CachedFolder& folder, CachedFolder::Row& row,
                                       CachedFolder::Id file);
    // Keeps what was read of a file of folder (written with the next commit).
    void store(CachedFolder::Id folder, const CacheKey& key, const CachedFacts& facts);
    // Drops the rows of the folder's files that were not seen (with the
    // next commit).
    void prune(const CachedFolder& folder);
    // Writes what was stored and dropped, in one short transaction (also
    // when enough is waiting, and at the end).
    void commit();
    // Commits when the first row waiting was kept more than a second ago.
    // Each commit costs a write of the pages it changed, so rows are not
    // written directory by directory.
    void commitIfDue();

  private:
    bool open();
    // made: the database file was missing or empty before it was opened.
    bool prepareSchema(bool made);
    void fail(const char* what);
    sqlite3_stmt* statement(sqlite3_stmt*& slot, const char* sql);
    void close();

    std::string path_;
    int busyTimeoutMs_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* selectFolder_ = nullptr;
    sqlite3_stmt* selectRow_ = nullptr;
    sqlite3_stmt* upsert_ = nullptr;
    sqlite3_stmt* remove_ = nullptr;
    // Rows waiting to be written: the row's data to keep, or none to drop it.
    struct Pending {
        CachedFolder::Id folder;
        CachedFolder::Id file;
        std::optional<std::string> data;
    };
    std::vector<Pending> pending_;
    std::chrono::steady_clock::time_point firstPending_;  // when pending_ got its first row
    std::size_t pendingBytes_ = 0;
    bool rebuilt_ = false;
    bool warned_ = false;
    std::optional<std::string> warning_;
};

}  // namespace dirtally
