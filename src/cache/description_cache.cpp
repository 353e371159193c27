#include "cache/description_cache.h"

#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <utility>

#include "cache/crc32c.h"

namespace dirtally {

namespace {

// The layout of the tables, and of what they hold; a database of another
// is made anew. 7: other formats' members before the description are
// skipped, so their earlier 120 and 122 results no longer hold.
constexpr int kSchemaVersion = 7;
// SQLite's page cache while reading, and the writes that have a larger one
// for their changed pages, which would otherwise go to the log again and
// again as the tree's pages change.
constexpr const char* kReadingCache = "PRAGMA cache_size=-256";
constexpr const char* kBeginWrite = "PRAGMA cache_size=-2000; BEGIN IMMEDIATE";
constexpr const char* kCommitWrite = "COMMIT; PRAGMA cache_size=-256";  // kReadingCache again
// Rows wait no longer than this before they are written.
constexpr std::chrono::seconds kCommitDelay{1};

// A directory's rows, packed in chunks: a warm run reads a directory in a
// statement step or two rather than one per file, and a first run writes it
// in one insert. entries: how many rows the chunk holds.
constexpr const char* kSchema =
    "CREATE TABLE folders ("
    " dir_dev INTEGER NOT NULL, dir_ino INTEGER NOT NULL, chunk INTEGER NOT NULL,"
    " entries INTEGER NOT NULL, data BLOB NOT NULL,"
    " PRIMARY KEY (dir_dev, dir_ino, chunk)) WITHOUT ROWID;"
    "CREATE TABLE subfolders ("
    " dir_dev INTEGER NOT NULL, dir_ino INTEGER NOT NULL, data BLOB NOT NULL,"
    " PRIMARY KEY (dir_dev, dir_ino)) WITHOUT ROWID;"
    "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);";

sqlite3_int64 asInteger(std::uint64_t value) {
    return static_cast<sqlite3_int64>(value);
}

// A row in a chunk: its length (4 bytes), the file's device and inode (8
// each), then its size, modification and change times (8 bytes each), sources
// (4), archive result (2), flags (1: archive present, 2: tag present), then
// the archive's description, the shortcut's target, the tag's artist and
// title, each as a 4-byte length and its bytes. Little-endian.
void putNumber(std::string& out, std::uint64_t value, int bytes) {
    char le[8];
    for (int i = 0; i < bytes; ++i) {
        le[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    out.append(le, static_cast<std::size_t>(bytes));
}

void putText(std::string& out, const std::string& text) {
    putNumber(out, text.size(), 4);
    out += text;
}

// Appends the row of a file to out (without its length and identity).
void encodeRow(std::string& out, const CacheKey& key, const CachedFacts& facts) {
    putNumber(out, key.size, 8);
    putNumber(out, static_cast<std::uint64_t>(key.mtimeNs), 8);
    putNumber(out, static_cast<std::uint64_t>(key.ctimeNs), 8);
    putNumber(out, facts.sources, 4);
    putNumber(out, static_cast<std::uint16_t>(facts.archiveResult), 2);
    putNumber(out, (facts.archivePresent ? 1u : 0u) | (facts.tagPresent ? 2u : 0u), 1);
    putText(out, facts.archiveBytes);
    putText(out, facts.shortcutTarget);
    putText(out, facts.tagArtist);
    putText(out, facts.tagTitle);
}

class RowReader {
  public:
    explicit RowReader(std::string_view data) : data_(data) {}

    // A little-endian number of Bytes bytes (one load, where the compiler
    // sees the byte order is the machine's).
    template <std::size_t Bytes>
    bool number(std::uint64_t& value) {
        if (data_.size() - pos_ < Bytes) {
            return false;
        }
        value = 0;
        for (std::size_t i = 0; i < Bytes; ++i) {
            value |= std::uint64_t{static_cast<unsigned char>(data_[pos_ + i])} << (8 * i);
        }
        pos_ += Bytes;
        return true;
    }
    bool text(std::string* out) {
        std::uint64_t size = 0;
        if (!number<4>(size) || data_.size() - pos_ < size) {
            return false;
        }
        if (out != nullptr) {
            out->assign(data_.substr(pos_, size));
        }
        pos_ += size;
        return true;
    }
    bool atEnd() const { return pos_ == data_.size(); }

  private:
    std::string_view data_;
    std::size_t pos_ = 0;
};

// Reads a row's blob: the key's size and times, the sources and, when facts
// is given, the facts. False when the blob is not one this layout writes.
bool decodeRow(std::string_view data, CacheKey& key, unsigned& sources, CachedFacts* facts) {
    RowReader in(data);
    std::uint64_t size = 0;
    std::uint64_t mtime = 0;
    std::uint64_t ctime = 0;
    std::uint64_t bits = 0;
    std::uint64_t result = 0;
    std::uint64_t flags = 0;
    if (!in.number<8>(size) || !in.number<8>(mtime) || !in.number<8>(ctime) ||
        !in.number<4>(bits) || !in.number<2>(result) || !in.number<1>(flags)) {
        return false;
    }
    key.size = size;
    key.mtimeNs = static_cast<std::int64_t>(mtime);
    key.ctimeNs = static_cast<std::int64_t>(ctime);
    sources = static_cast<unsigned>(bits);
    if (facts == nullptr) {
        return true;
    }
    facts->sources = sources;
    facts->archiveResult = static_cast<std::int16_t>(static_cast<std::uint16_t>(result));
    facts->archivePresent = (flags & 1) != 0;
    facts->tagPresent = (flags & 2) != 0;
    return in.text(&facts->archiveBytes) && in.text(&facts->shortcutTarget) &&
           in.text(&facts->tagArtist) && in.text(&facts->tagTitle) && in.atEnd();
}

// The row of a file, as a chunk holds it.
std::string encodeEntry(const CacheKey& key, const CachedFacts& facts) {
    // The numbers (31 bytes) and the four texts with their lengths.
    const std::size_t rowSize = 31 + 16 + facts.archiveBytes.size() + facts.shortcutTarget.size() +
                                facts.tagArtist.size() + facts.tagTitle.size();
    std::string entry;
    entry.reserve(20 + rowSize);
    putNumber(entry, 16 + rowSize, 4);
    putNumber(entry, static_cast<std::uint64_t>(key.dev), 8);
    putNumber(entry, static_cast<std::uint64_t>(key.ino), 8);
    encodeRow(entry, key, facts);
    return entry;
}

// Walks the rows of a chunk. False at the end, or at bytes that are no row
// (then the rest of the chunk is passed over).
class ChunkReader {
  public:
    explicit ChunkReader(std::string_view data) : data_(data) {}

    // entry: the whole row with its length; id: the file's.
    bool next(std::string_view& entry, CachedFolder::Id& id) {
        RowReader in(data_.substr(pos_));
        std::uint64_t size = 0;
        std::uint64_t dev = 0;
        std::uint64_t ino = 0;
        if (!in.number<4>(size) || size < 16 || data_.size() - pos_ - 4 < size ||
            !in.number<8>(dev) || !in.number<8>(ino)) {
            return false;
        }
        entry = data_.substr(pos_, 4 + size);
        id = {static_cast<dev_t>(dev), static_cast<ino_t>(ino)};
        pos_ += 4 + size;
        return true;
    }

  private:
    std::string_view data_;
    std::size_t pos_ = 0;
};

// The key, sources and (when asked for) facts of an entry ChunkReader gave.
bool decodeEntry(std::string_view entry, CachedFolder::Id id, CacheKey& key, unsigned& sources,
                 CachedFacts* facts) {
    key.dev = id.dev;
    key.ino = id.ino;
    return entry.size() >= 20 && decodeRow(entry.substr(20), key, sources, facts);
}

// The chunk number loadFolder's statement gives a folder's sub-directories
// (the -1 it selects); a folder's own chunks count from 0.
constexpr std::int64_t kSubfoldersChunk = -1;

// A chunk starts with the CRC-32C of its rows (4 bytes): a chunk torn by a
// crash or damaged on the disk is known and left out, its files read again.
constexpr std::size_t kChunkHeader = 4;

std::uint32_t crcOf(std::string_view bytes) {
    return crc32c(bytes);
}

// Sets the CRC of a chunk (data: its place, then the rows).
void sealChunk(std::string& data) {
    const std::uint32_t crc = crcOf(std::string_view(data).substr(kChunkHeader));
    for (std::size_t i = 0; i < kChunkHeader; ++i) {
        data[i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
    }
}

// The rows of a chunk as stored, when its CRC holds.
bool chunkRows(std::string_view blob, std::string_view& rows) {
    if (blob.size() < kChunkHeader) {
        return false;
    }
    std::uint32_t stored = 0;
    for (std::size_t i = 0; i < kChunkHeader; ++i) {
        stored |= std::uint32_t{static_cast<unsigned char>(blob[i])} << (8 * i);
    }
    rows = blob.substr(kChunkHeader);
    return crcOf(rows) == stored;
}

bool idLess(const CachedFolder::Id& a, const CachedFolder::Id& b) {
    return a.dev != b.dev ? a.dev < b.dev : a.ino < b.ino;
}

// A folder's sub-directories as kept: a CRC-32C as a chunk has, then each
// one's device and inode (8 bytes each).
std::string encodeSubfolders(const std::vector<CachedFolder::Id>& ids) {
    std::string data(kChunkHeader, '\0');
    data.reserve(kChunkHeader + 16 * ids.size());
    for (const CachedFolder::Id& id : ids) {
        putNumber(data, static_cast<std::uint64_t>(id.dev), 8);
        putNumber(data, static_cast<std::uint64_t>(id.ino), 8);
    }
    sealChunk(data);
    return data;
}

bool decodeSubfolders(std::string_view blob, std::vector<CachedFolder::Id>& ids) {
    std::string_view data;
    if (!chunkRows(blob, data) || data.size() % 16 != 0) {
        return false;
    }
    const auto number = [&data](std::size_t at) {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < 8; ++i) {
            value |= std::uint64_t{static_cast<unsigned char>(data[at + i])} << (8 * i);
        }
        return value;
    };
    ids.clear();
    ids.reserve(data.size() / 16);
    for (std::size_t at = 0; at < data.size(); at += 16) {
        ids.push_back({static_cast<dev_t>(number(at)), static_cast<ino_t>(number(at + 8))});
    }
    return true;
}

std::string_view blobOf(sqlite3_stmt* st, int column) {
    const void* data = sqlite3_column_blob(st, column);
    const int size = sqlite3_column_bytes(st, column);
    return data == nullptr
               ? std::string_view()
               : std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

// This machine, so that a database copied from another one is not trusted
// with its device and inode numbers.
std::string machineId() {
    std::ifstream in("/etc/machine-id");
    std::string id;
    if (std::getline(in, id) && !id.empty()) {
        return id;
    }
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0) {
        return host;
    }
    return "unknown";
}

void makeFolders(const std::string& path) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        ::mkdir(path.substr(0, slash).c_str(), 0700);
    }
}

bool isDamage(int code) {
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

}  // namespace

std::string DescriptionCache::defaultPath() {
    std::string base;
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/') {
            const passwd* pw = ::getpwuid(::getuid());
            home = pw != nullptr ? pw->pw_dir : "/";
        }
        base = std::string(home) + "/.cache";
    }
    return base + "/dirtally/descriptions.sqlite";
}

DescriptionCache::DescriptionCache(std::string path, int busyTimeoutMs, Limits limits)
    : path_(std::move(path)), busyTimeoutMs_(busyTimeoutMs), limits_(limits) {
    open();
}

DescriptionCache::~DescriptionCache() {
    commit();
    close();
}

std::optional<std::string> DescriptionCache::takeWarning() {
    std::optional<std::string> w = std::move(warning_);
    warning_.reset();
    return w;
}

bool DescriptionCache::open() {
    makeFolders(path_);
    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2(path_.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    db_ = db;  // closed by fail() even when the open failed
    if (rc != SQLITE_OK) {
        fail("cannot be opened");
        return false;
    }
    sqlite3_busy_timeout(db_, busyTimeoutMs_);
    return prepareSchema();
}

bool DescriptionCache::prepareSchema() {
    auto exec = [this](const char* sql) {
        return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    };
    auto single = [this](const char* sql, std::string& value) {
        sqlite3_stmt* st = nullptr;
        int rc = sqlite3_prepare_v2(db_, sql, -1, &st, nullptr);
        if (rc == SQLITE_OK) {
            rc = sqlite3_step(st);
            if (rc == SQLITE_ROW) {
                const unsigned char* text = sqlite3_column_text(st, 0);
                value = text != nullptr ? reinterpret_cast<const char*>(text) : "";
                rc = SQLITE_OK;
            } else if (rc == SQLITE_DONE) {
                value.clear();
                rc = SQLITE_OK;
            }
        }
        sqlite3_finalize(st);
        return rc;
    };

    // The cache never waits for the disk: syncing cost a first run over ten
    // thousand archives a fifth of its time. A crash or power loss may leave
    // it torn: a chunk is then known by its CRC and left out, a damaged
    // database is moved aside and made anew, and every row holds the state
    // of the file it describes, so an older row never describes a newer file.
    if (exec("PRAGMA synchronous=OFF") != SQLITE_OK) {
        fail("cannot be written");
        return false;
    }
    // Turning a new database to the log takes it whole for a moment, and
    // SQLite does not wait for that lock: the run waits here, as long as
    // for any other lock, while another run does the same.
    std::string mode;
    int walRc = single("PRAGMA journal_mode=WAL", mode);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(busyTimeoutMs_);
    while (walRc == SQLITE_BUSY && std::chrono::steady_clock::now() < until) {
        sqlite3_sleep(2);
        walRc = single("PRAGMA journal_mode=WAL", mode);
    }
    if (walRc != SQLITE_OK) {
        fail("cannot be read");
        return false;
    }
    if (mode != "wal") {
        fail("cannot be shared with other runs (no write-ahead log)");
        return false;
    }
    // The log is written to the database when it holds this many pages and
    // when the last run closes it, not several times during a first run.
    if (exec("PRAGMA wal_autocheckpoint=8192") != SQLITE_OK) {
        fail("cannot be read");
        return false;
    }
    // A run reads each folder's chunks once: SQLite's own cache of pages
    // needs hold little more than the tree's inner pages (writes get more,
    // kBeginWrite).
    if (exec(kReadingCache) != SQLITE_OK) {
        fail("cannot be read");
        return false;
    }
    std::string version;
    if (single("PRAGMA user_version", version) != SQLITE_OK) {
        fail("cannot be read");
        return false;
    }
    const std::string machine = machineId();
    if (version != std::to_string(kSchemaVersion)) {
        const std::string make = std::string(
                                     "BEGIN IMMEDIATE;"
                                     "DROP TABLE IF EXISTS facts;"
                                     "DROP TABLE IF EXISTS folders;"
                                     "DROP TABLE IF EXISTS subfolders;"
                                     "DROP TABLE IF EXISTS meta;") +
                                 kSchema + "PRAGMA user_version=" + std::to_string(kSchemaVersion) +
                                 ";COMMIT;";
        if (exec(make.c_str()) != SQLITE_OK) {
            fail("cannot be written");
            return false;
        }
    }
    std::string recorded;
    if (single("SELECT value FROM meta WHERE key='machine'", recorded) != SQLITE_OK) {
        fail("cannot be read");
        return false;
    }
    if (recorded != machine) {
        // Made on another machine (or just now): its numbers say nothing here.
        sqlite3_stmt* st = nullptr;
        int rc = exec("BEGIN IMMEDIATE; DELETE FROM folders; DELETE FROM subfolders;");
        if (rc == SQLITE_OK) {
            rc = sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO meta VALUES ('machine', ?1)", -1,
                                    &st, nullptr);
        }
        if (rc == SQLITE_OK) {
            sqlite3_bind_text(st, 1, machine.c_str(), -1, SQLITE_TRANSIENT);
            rc = sqlite3_step(st) == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(db_);
        }
        sqlite3_finalize(st);
        if (rc == SQLITE_OK) {
            rc = exec("COMMIT");
        }
        if (rc != SQLITE_OK) {
            fail("cannot be written");
            return false;
        }
    }
    return true;
}

bool DescriptionCache::intactRows(std::string_view blob, std::string_view& rows) {
    if (chunkRows(blob, rows)) {
        return true;
    }
    if (!warned_) {
        warned_ = true;
        warning_ = "the description cache " + path_ +
                   " holds damaged rows; the files they describe are read again";
    }
    return false;
}

void DescriptionCache::fail(const char* what) {
    const int code = db_ != nullptr ? sqlite3_errcode(db_) : SQLITE_CANTOPEN;
    const std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
    close();
    std::string text;
    if (isDamage(code) && !rebuilt_) {
        rebuilt_ = true;
        const std::string aside = path_ + ".damaged";
        const bool moved = ::rename(path_.c_str(), aside.c_str()) == 0;
        for (const char* part : {"-wal", "-shm"}) {
            ::unlink((path_ + part).c_str());
        }
        const bool silent = warned_;
        warned_ = true;  // the outcome of the rebuild is the one warning
        if (moved && open()) {
            text = "the description cache " + path_ + " was damaged (" + why +
                   "); it was moved aside to " + aside + " and made anew";
        } else {
            text = "the description cache " + path_ + " is damaged (" + why +
                   ") and could not be made anew; the list is made without it";
        }
        if (!silent) {
            warning_ = text;
        }
        return;
    }
    if (!warned_) {
        warned_ = true;
        warning_ = "the description cache " + path_ + " " + what + " (" + why +
                   "); the list is made without it";
    }
}

void DescriptionCache::close() {
    for (sqlite3_stmt** st :
         {&selectFolder_, &selectChunk_, &insert_, &removeFolder_, &removeOld_, &maxChunk_,
          &loadFolder_, &selectSubfolders_, &writeSubfolders_, &removeSubfolders_}) {
        sqlite3_finalize(*st);
        *st = nullptr;
    }
    if (db_ != nullptr) {
        sqlite3_close_v2(db_);  // an open transaction is rolled back
        db_ = nullptr;
    }
    pending_.clear();
    pendingSubfolders_.clear();
    pendingRows_ = 0;
    pendingBytes_ = 0;
    added_.clear();
    addedBytes_ = 0;
    runChunks_ = false;
    vanished_.clear();
}

sqlite3_stmt* DescriptionCache::statement(sqlite3_stmt*& slot, const char* sql) {
    if (slot == nullptr && db_ != nullptr &&
        sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &slot, nullptr) != SQLITE_OK) {
        slot = nullptr;
        fail("cannot be read");
    }
    return slot;
}

struct DescriptionCache::Chunk {
    std::size_t count = 0;
    std::string data = std::string(kChunkHeader, '\0');  // the CRC's place, then the rows

    bool full(const Limits& limits) const {
        return count >= limits.rowsPerChunk || data.size() >= limits.bytesPerChunk;
    }
    void add(std::string_view entry) {
        data += entry;
        ++count;
    }
};

bool DescriptionCache::exec(const char* sql) {
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool DescriptionCache::insertChunk(CachedFolder::Id folder, std::int64_t number, Chunk& chunk) {
    sealChunk(chunk.data);
    sqlite3_stmt* st = statement(insert_,
                                 "INSERT OR REPLACE INTO folders (dir_dev, dir_ino, chunk, entries,"
                                 " data) VALUES (?1, ?2, ?3, ?4, ?5)");
    if (st == nullptr) {
        return false;
    }
    sqlite3_bind_int64(st, 1, asInteger(folder.dev));
    sqlite3_bind_int64(st, 2, asInteger(folder.ino));
    sqlite3_bind_int64(st, 3, number);
    sqlite3_bind_int64(st, 4, static_cast<sqlite3_int64>(chunk.count));
    sqlite3_bind_blob64(st, 5, chunk.data.data(), chunk.data.size(), SQLITE_STATIC);
    const int rc = sqlite3_step(st);
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    return rc == SQLITE_DONE;
}

void DescriptionCache::commit() {
    if (db_ == nullptr || (pending_.empty() && pendingSubfolders_.empty())) {
        pending_.clear();
        pendingSubfolders_.clear();
        pendingRows_ = 0;
        pendingBytes_ = 0;
        return;
    }
    std::vector<Pending> folders = std::move(pending_);
    std::vector<PendingSubfolders> subfolders = std::move(pendingSubfolders_);
    pending_.clear();
    pendingSubfolders_.clear();
    pendingRows_ = 0;
    pendingBytes_ = 0;
    sqlite3_stmt* remove = beginFolderWrite();
    if (remove == nullptr) {
        return;
    }
    for (Pending& folder : folders) {
        sqlite3_bind_int64(remove, 1, asInteger(folder.folder.dev));
        sqlite3_bind_int64(remove, 2, asInteger(folder.folder.ino));
        const int rc = sqlite3_step(remove);
        sqlite3_reset(remove);
        Chunk chunk{folder.count, std::move(folder.data)};
        if (rc != SQLITE_DONE || (folder.count > 0 && !insertChunk(folder.folder, 0, chunk))) {
            fail("cannot be written");  // closing rolls the transaction back
            return;
        }
    }
    for (const PendingSubfolders& entry : subfolders) {
        if (!writeSubfolders(entry)) {
            fail("cannot be written");
            return;
        }
    }
    if (!exec(kCommitWrite)) {
        fail("cannot be written");
    }
}

sqlite3_stmt* DescriptionCache::beginFolderWrite() {
    sqlite3_stmt* remove =
        statement(removeFolder_, "DELETE FROM folders WHERE dir_dev = ?1 AND dir_ino = ?2");
    if (remove == nullptr) {
        return nullptr;
    }
    if (!exec(kBeginWrite)) {
        fail("cannot be written");
        return nullptr;
    }
    return remove;
}

bool DescriptionCache::writeSubfolders(const PendingSubfolders& entry) {
    sqlite3_stmt* st = nullptr;
    std::string data;
    if (entry.subfolders.empty()) {
        st = statement(removeSubfolders_,
                       "DELETE FROM subfolders WHERE dir_dev = ?1 AND dir_ino = ?2");
    } else {
        st = statement(writeSubfolders_,
                       "INSERT OR REPLACE INTO subfolders (dir_dev, dir_ino, data)"
                       " VALUES (?1, ?2, ?3)");
        data = encodeSubfolders(entry.subfolders);
    }
    if (st == nullptr) {
        return false;
    }
    sqlite3_bind_int64(st, 1, asInteger(entry.folder.dev));
    sqlite3_bind_int64(st, 2, asInteger(entry.folder.ino));
    if (!entry.subfolders.empty()) {
        sqlite3_bind_blob64(st, 3, data.data(), data.size(), SQLITE_STATIC);
    }
    const int rc = sqlite3_step(st);
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    return rc == SQLITE_DONE;
}

bool DescriptionCache::storedSubfolders(CachedFolder::Id folder, std::vector<CachedFolder::Id>& out,
                                        bool& known) {
    out.clear();
    known = false;
    sqlite3_stmt* st = statement(selectSubfolders_,
                                 "SELECT data FROM subfolders WHERE dir_dev = ?1 AND dir_ino = ?2");
    if (st == nullptr) {
        return false;
    }
    sqlite3_bind_int64(st, 1, asInteger(folder.dev));
    sqlite3_bind_int64(st, 2, asInteger(folder.ino));
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
        // A damaged record is as none: the folder's list is written anew.
        known = decodeSubfolders(blobOf(st, 0), out);
        if (!known) {
            out.clear();
        }
    } else {
        known = rc == SQLITE_DONE;  // none kept: it had no sub-directories
    }
    sqlite3_reset(st);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        fail("cannot be read");
        return false;
    }
    return true;
}

void DescriptionCache::folderHolds(const CachedFolder& folder,
                                   std::vector<CachedFolder::Id> subfolders) {
    if (db_ != nullptr && folder.known) {
        holds(folder.folder, folder.subfolders, folder.subfoldersKnown, std::move(subfolders));
    }
}

void DescriptionCache::folderHolds(CachedFolder::Id folder,
                                   std::vector<CachedFolder::Id> subfolders) {
    std::vector<CachedFolder::Id> kept;
    bool keptKnown = false;
    if (db_ != nullptr && storedSubfolders(folder, kept, keptKnown)) {
        holds(folder, kept, keptKnown, std::move(subfolders));
    }
}

void DescriptionCache::holds(CachedFolder::Id folder, const std::vector<CachedFolder::Id>& kept,
                             bool keptKnown, std::vector<CachedFolder::Id> subfolders) {
    listedFolders_.insert(folder);
    std::sort(subfolders.begin(), subfolders.end(), idLess);
    subfolders.erase(std::unique(subfolders.begin(), subfolders.end()), subfolders.end());
    if (keptKnown && subfolders == kept) {
        return;  // as it was: nothing to write
    }
    for (const CachedFolder::Id& old : kept) {
        if (!std::binary_search(subfolders.begin(), subfolders.end(), old, idLess)) {
            vanished_.push_back(old);
        }
    }
    if (pending_.empty() && pendingSubfolders_.empty()) {
        firstPending_ = std::chrono::steady_clock::now();
    }
    pendingSubfolders_.push_back({folder, std::move(subfolders)});
    if (++pendingRows_ >= limits_.rowsPerCommit) {
        commit();
    }
}

void DescriptionCache::pruneVanished() {
    std::vector<CachedFolder::Id> work;
    for (const CachedFolder::Id& id : vanished_) {
        if (listedFolders_.count(id) == 0) {
            work.push_back(id);
        }
    }
    vanished_.clear();
    if (db_ == nullptr || work.empty()) {
        return;
    }
    sqlite3_stmt* remove = beginFolderWrite();
    if (remove == nullptr) {
        return;
    }
    // Each folder gone, and the folders below it as they were last listed
    // (a folder has one parent: links are not kept as sub-directories).
    std::unordered_set<CachedFolder::Id, CachedFolder::IdHash> dropped;
    std::vector<CachedFolder::Id> below;
    while (!work.empty()) {
        const CachedFolder::Id id = work.back();
        work.pop_back();
        if (listedFolders_.count(id) != 0 || !dropped.insert(id).second) {
            continue;
        }
        bool known = false;
        if (!storedSubfolders(id, below, known)) {
            return;  // failed: the transaction is rolled back
        }
        work.insert(work.end(), below.begin(), below.end());
        sqlite3_bind_int64(remove, 1, asInteger(id.dev));
        sqlite3_bind_int64(remove, 2, asInteger(id.ino));
        const int rc = sqlite3_step(remove);
        sqlite3_reset(remove);
        if (rc != SQLITE_DONE || !writeSubfolders({id, {}})) {
            fail("cannot be written");
            return;
        }
    }
    if (!exec(kCommitWrite)) {
        fail("cannot be written");
    }
}

void DescriptionCache::loadFolder(CachedFolder::Id folder, CachedFolder& out) {
    out.rows.clear();
    out.chunks.clear();
    out.subfolders.clear();
    out.subfoldersKnown = false;
    out.folder = folder;
    out.known = true;
    out.listedToEnd = false;
    added_.clear();
    addedBytes_ = 0;
    runChunks_ = false;
    // The folder's chunks, in order, and its sub-directories (as chunk -1,
    // first) in one statement.
    sqlite3_stmt* st =
        statement(loadFolder_,
                  "SELECT chunk, data FROM folders WHERE dir_dev = ?1 AND dir_ino = ?2"
                  " UNION ALL SELECT -1, data FROM subfolders WHERE dir_dev = ?1 AND dir_ino = ?2"
                  " ORDER BY 1");
    if (st == nullptr) {
        return;
    }
    out.subfoldersKnown = true;  // none kept: it had none
    sqlite3_bind_int64(st, 1, asInteger(folder.dev));
    sqlite3_bind_int64(st, 2, asInteger(folder.ino));
    std::size_t loadedBytes = 0;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        const std::int64_t chunk = sqlite3_column_int64(st, 0);
        if (chunk == kSubfoldersChunk) {
            // A damaged list is as none known: it is written anew.
            out.subfoldersKnown = decodeSubfolders(blobOf(st, 1), out.subfolders);
            if (!out.subfoldersKnown) {
                out.subfolders.clear();
            }
            continue;
        }
        std::string_view data;
        if (!intactRows(blobOf(st, 1), data)) {
            continue;  // damaged: its files are read again
        }
        const bool load = loadedBytes < limits_.loadedBytes;
        if (load) {
            out.chunks.emplace_back(data);
            data = out.chunks.back();
            loadedBytes += data.size();
        }
        ChunkReader reader(data);
        std::string_view entry;
        CachedFolder::Id id;
        while (reader.next(entry, id)) {
            CachedFolder::Row row;
            if (!decodeEntry(entry, id, row.key, row.sources, nullptr)) {
                continue;  // not a row of this layout: its file is read again
            }
            row.chunk = chunk;
            if (load) {
                row.entry = entry;
                row.loaded = true;
            }
            out.rows.try_emplace(id, row);  // the first row of a file counts
        }
    }
    sqlite3_reset(st);
    if (rc != SQLITE_DONE) {
        out.rows.clear();
        out.chunks.clear();
        fail("cannot be read");
    }
}

std::optional<CachedFacts> DescriptionCache::factsOf(const CachedFolder& folder,
                                                     const CachedFolder::Row& row,
                                                     CachedFolder::Id file) {
    CachedFacts facts;
    CacheKey key;
    unsigned sources = 0;
    // Only the state the folder's rows showed is taken.
    auto matches = [&](std::string_view entry) {
        return decodeEntry(entry, file, key, sources, &facts) && key == row.key &&
               sources == row.sources;
    };
    if (row.loaded) {
        return matches(row.entry) ? std::optional<CachedFacts>(std::move(facts)) : std::nullopt;
    }
    sqlite3_stmt* st = statement(selectChunk_,
                                 "SELECT data FROM folders WHERE dir_dev = ?1 AND dir_ino = ?2"
                                 " AND chunk = ?3");
    if (st == nullptr) {
        return std::nullopt;
    }
    sqlite3_bind_int64(st, 1, asInteger(folder.folder.dev));
    sqlite3_bind_int64(st, 2, asInteger(folder.folder.ino));
    sqlite3_bind_int64(st, 3, row.chunk);
    std::optional<CachedFacts> found;
    const int rc = sqlite3_step(st);
    std::string_view rows;
    if (rc == SQLITE_ROW && intactRows(blobOf(st, 0), rows)) {
        ChunkReader reader(rows);
        std::string_view entry;
        CachedFolder::Id id;
        while (reader.next(entry, id)) {
            if (id == file) {
                if (matches(entry)) {
                    found = std::move(facts);
                }
                break;
            }
        }
    }
    sqlite3_reset(st);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        fail("cannot be read");
    }
    return found;
}

void DescriptionCache::store(CachedFolder& folder, const CacheKey& key, const CachedFacts& facts) {
    if (db_ == nullptr || !folder.known) {
        return;
    }
    if (auto old = folder.rows.find({key.dev, key.ino}); old != folder.rows.end()) {
        old->second.replaced = true;
    }
    added_.push_back(encodeEntry(key, facts));
    addedBytes_ += added_.back().size();
    if (addedBytes_ >= limits_.bytesPerCommit) {
        // A large directory's new rows do not wait in memory for its end:
        // they go to chunks of their own, merged when it is finished.
        commit();
        if (!runChunks_) {
            if (!nextChunkOf(folder.folder, firstRunChunk_)) {
                return;
            }
            nextRunChunk_ = firstRunChunk_;
            runChunks_ = true;
        }
        if (!exec(kBeginWrite)) {
            fail("cannot be written");
            return;
        }
        Chunk chunk;
        for (const std::string& entry : added_) {
            chunk.add(entry);
            if (chunk.full(limits_)) {
                if (!insertChunk(folder.folder, nextRunChunk_++, chunk)) {
                    fail("cannot be written");
                    return;
                }
                chunk = Chunk();
            }
        }
        if ((chunk.count > 0 && !insertChunk(folder.folder, nextRunChunk_++, chunk)) ||
            !exec(kCommitWrite)) {
            fail("cannot be written");
            return;
        }
        added_.clear();
        addedBytes_ = 0;
    }
}

bool DescriptionCache::nextChunkOf(CachedFolder::Id folder, std::int64_t& next) {
    sqlite3_stmt* st =
        statement(maxChunk_, "SELECT max(chunk) FROM folders WHERE dir_dev = ?1 AND dir_ino = ?2");
    if (st == nullptr) {
        return false;
    }
    sqlite3_bind_int64(st, 1, asInteger(folder.dev));
    sqlite3_bind_int64(st, 2, asInteger(folder.ino));
    const int rc = sqlite3_step(st);
    next = rc == SQLITE_ROW && sqlite3_column_type(st, 0) != SQLITE_NULL
               ? sqlite3_column_int64(st, 0) + 1
               : 0;
    sqlite3_reset(st);
    if (rc != SQLITE_ROW) {
        fail("cannot be read");
        return false;
    }
    return true;
}

void DescriptionCache::finishFolder(const CachedFolder& folder) {
    if (db_ == nullptr || !folder.known) {
        added_.clear();
        addedBytes_ = 0;
        runChunks_ = false;
        return;
    }
    auto kept = [&folder](const CachedFolder::Row& row) {
        return !row.replaced && (row.seen || !folder.listedToEnd);
    };
    bool dropped = false;
    bool allLoaded = true;
    std::size_t rows = added_.size();
    std::size_t bytes = addedBytes_;
    for (const auto& [id, row] : folder.rows) {
        if (!kept(row)) {
            dropped = dropped || !row.replaced;
            continue;
        }
        allLoaded = allLoaded && row.loaded;
        ++rows;
        bytes += row.entry.size();
    }
    if (added_.empty() && !runChunks_ && !dropped) {
        commitIfDue();  // nothing changed: nothing to write
        return;
    }
    if (runChunks_ || !allLoaded || rows > limits_.rowsPerChunk || bytes > limits_.bytesPerChunk) {
        commit();  // the folders before it are written first
        rewriteLarge(folder);
    } else {
        Pending pending;
        pending.folder = folder.folder;
        pending.data.reserve(kChunkHeader + bytes);
        pending.data.assign(kChunkHeader, '\0');
        for (const auto& [id, row] : folder.rows) {
            if (kept(row)) {
                pending.data += row.entry;
                ++pending.count;
            }
        }
        for (const std::string& entry : added_) {
            pending.data += entry;
            ++pending.count;
        }
        if (pending_.empty()) {
            firstPending_ = std::chrono::steady_clock::now();
        }
        pendingRows_ += pending.count + 1;
        pendingBytes_ += pending.data.size();
        pending_.push_back(std::move(pending));
        if (pendingRows_ >= limits_.rowsPerCommit || pendingBytes_ >= limits_.bytesPerCommit) {
            commit();
        }
    }
    added_.clear();
    addedBytes_ = 0;
    runChunks_ = false;
    commitIfDue();
}

void DescriptionCache::commitIfDue() {
    if ((!pending_.empty() || !pendingSubfolders_.empty()) &&
        std::chrono::steady_clock::now() - firstPending_ >= kCommitDelay) {
        commit();
    }
}

void DescriptionCache::rewriteLarge(const CachedFolder& folder) {
    if (db_ == nullptr) {
        return;
    }
    std::int64_t base = 0;
    if (!nextChunkOf(folder.folder, base)) {
        return;
    }
    sqlite3_stmt* read = statement(selectFolder_,
                                   "SELECT chunk, data FROM folders WHERE dir_dev = ?1 AND"
                                   " dir_ino = ?2 ORDER BY chunk");
    sqlite3_stmt* removeOld = statement(
        removeOld_, "DELETE FROM folders WHERE dir_dev = ?1 AND dir_ino = ?2 AND chunk < ?3");
    if (read == nullptr || removeOld == nullptr || !exec(kBeginWrite)) {
        fail("cannot be written");
        return;
    }
    // The rows kept go to chunks numbered from base on, read a chunk at a
    // time from the ones below it, which are then dropped: memory holds a
    // chunk, however large the folder.
    std::int64_t next = base;
    Chunk chunk;
    bool ok = true;
    auto emit = [&](std::string_view entry) {
        chunk.add(entry);
        if (chunk.full(limits_)) {
            ok = ok && insertChunk(folder.folder, next++, chunk);
            chunk = Chunk();
        }
    };
    sqlite3_bind_int64(read, 1, asInteger(folder.folder.dev));
    sqlite3_bind_int64(read, 2, asInteger(folder.folder.ino));
    int rc = SQLITE_ROW;
    while (ok && (rc = sqlite3_step(read)) == SQLITE_ROW) {
        const std::int64_t number = sqlite3_column_int64(read, 0);
        if (number >= base) {
            break;  // the chunks written here
        }
        const bool written = runChunks_ && number >= firstRunChunk_;
        std::string_view rows;
        if (!intactRows(blobOf(read, 1), rows)) {
            continue;  // damaged: its files are read again next time
        }
        ChunkReader reader(rows);
        std::string_view entry;
        CachedFolder::Id id;
        while (reader.next(entry, id)) {
            if (written) {
                emit(entry);  // read in this run
                continue;
            }
            auto row = folder.rows.find(id);
            if (row != folder.rows.end() && row->second.chunk == number && !row->second.replaced &&
                (row->second.seen || !folder.listedToEnd)) {
                emit(entry);
            }
        }
    }
    sqlite3_reset(read);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        ok = false;
    }
    for (const std::string& entry : added_) {
        emit(entry);
    }
    if (ok && chunk.count > 0) {
        ok = insertChunk(folder.folder, next++, chunk);
    }
    if (ok) {
        sqlite3_bind_int64(removeOld, 1, asInteger(folder.folder.dev));
        sqlite3_bind_int64(removeOld, 2, asInteger(folder.folder.ino));
        sqlite3_bind_int64(removeOld, 3, base);
        ok = sqlite3_step(removeOld) == SQLITE_DONE;
        sqlite3_reset(removeOld);
    }
    if (!ok || !exec(kCommitWrite)) {
        fail("cannot be written");  // closing rolls the transaction back
    }
}

}  // namespace dirtally
