#include "platform/description_cache.h"

#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <utility>

namespace dirtally {

namespace {

// The layout of the tables; a database of another layout is made anew.
constexpr int kSchemaVersion = 2;
// Rows kept in memory before they are written, in one short transaction so
// that other runs wait for the lock no longer than that.
constexpr std::size_t kRowsPerCommit = 512;
constexpr std::size_t kBytesPerCommit = 4u << 20;
// Rows wait no longer than this before they are written.
constexpr std::chrono::seconds kCommitDelay{1};
// Description bytes a directory's rows hold in memory; the rest are fetched
// one by one when asked for.
constexpr std::size_t kLoadedBytes = 8u << 20;

// A row is the file's identity (the key's columns) and one blob with the
// rest: a warm run reads every row of a directory, and a row of few columns
// is read several times faster than one of a column per field.
constexpr const char* kSchema =
    "CREATE TABLE facts ("
    " dir_dev INTEGER NOT NULL, dir_ino INTEGER NOT NULL,"
    " dev INTEGER NOT NULL, ino INTEGER NOT NULL, data BLOB NOT NULL,"
    " PRIMARY KEY (dir_dev, dir_ino, dev, ino)) WITHOUT ROWID;"
    "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);";

sqlite3_int64 asInteger(std::uint64_t value) {
    return static_cast<sqlite3_int64>(value);
}

// The blob: size, modification and change times (8 bytes each), sources
// (4), archive result (2), flags (1: archive present, 2: tag present), then
// the archive's description, the shortcut's target, the tag's artist and
// title, each as a 4-byte length and its bytes. Little-endian.
void putNumber(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

void putText(std::string& out, const std::string& text) {
    putNumber(out, text.size(), 4);
    out += text;
}

std::string encodeRow(const CacheKey& key, const CachedFacts& facts) {
    std::string out;
    out.reserve(43 + facts.archiveBytes.size() + facts.shortcutTarget.size() +
                facts.tagArtist.size() + facts.tagTitle.size());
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
    return out;
}

class RowReader {
  public:
    explicit RowReader(std::string_view data) : data_(data) {}

    bool number(std::uint64_t& value, std::size_t bytes) {
        if (data_.size() - pos_ < bytes) {
            return false;
        }
        value = 0;
        for (std::size_t i = 0; i < bytes; ++i) {
            value |= std::uint64_t{static_cast<unsigned char>(data_[pos_ + i])} << (8 * i);
        }
        pos_ += bytes;
        return true;
    }
    bool text(std::string* out) {
        std::uint64_t size = 0;
        if (!number(size, 4) || data_.size() - pos_ < size) {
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
    if (!in.number(size, 8) || !in.number(mtime, 8) || !in.number(ctime, 8) ||
        !in.number(bits, 4) || !in.number(result, 2) || !in.number(flags, 1)) {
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

DescriptionCache::DescriptionCache(std::string path, int busyTimeoutMs)
    : path_(std::move(path)), busyTimeoutMs_(busyTimeoutMs) {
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
    struct stat st {};
    const bool made = ::stat(path_.c_str(), &st) != 0 || st.st_size == 0;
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
    return prepareSchema(made);
}

bool DescriptionCache::prepareSchema(bool made) {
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

    // A database made just now holds nothing to lose: it is set up without
    // waiting for the disk (half a dozen syncs), and a setup cut short by a
    // power loss reads as damaged and is made anew.
    if (made && exec("PRAGMA synchronous=OFF") != SQLITE_OK) {
        fail("cannot be written");
        return false;
    }
    std::string mode;
    if (single("PRAGMA journal_mode=WAL", mode) != SQLITE_OK) {
        fail("cannot be read");
        return false;
    }
    if (mode != "wal") {
        fail("cannot be shared with other runs (no write-ahead log)");
        return false;
    }
    // The log is written to the database (and both synced) when it holds
    // this many pages and when the last run closes it: not several times
    // during the first run over a large tree.
    if (exec(made ? "PRAGMA wal_autocheckpoint=8192"
                  : "PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=8192") != SQLITE_OK) {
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
        int rc = exec("BEGIN IMMEDIATE; DELETE FROM facts;");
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
    // What is kept from here on is worth the log's syncs.
    if (made && exec("PRAGMA synchronous=NORMAL") != SQLITE_OK) {
        fail("cannot be written");
        return false;
    }
    return true;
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
    for (sqlite3_stmt** st : {&selectFolder_, &selectRow_, &upsert_, &remove_}) {
        sqlite3_finalize(*st);
        *st = nullptr;
    }
    if (db_ != nullptr) {
        sqlite3_close_v2(db_);  // an open transaction is rolled back
        db_ = nullptr;
    }
    pending_.clear();
    pendingBytes_ = 0;
}

sqlite3_stmt* DescriptionCache::statement(sqlite3_stmt*& slot, const char* sql) {
    if (slot == nullptr && db_ != nullptr &&
        sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &slot, nullptr) != SQLITE_OK) {
        slot = nullptr;
        fail("cannot be read");
    }
    return slot;
}

void DescriptionCache::commit() {
    if (db_ == nullptr || pending_.empty()) {
        pending_.clear();
        pendingBytes_ = 0;
        return;
    }
    std::vector<Pending> rows = std::move(pending_);
    pending_.clear();
    pendingBytes_ = 0;
    sqlite3_stmt* upsert =
        statement(upsert_,
                  "INSERT OR REPLACE INTO facts (dir_dev, dir_ino, dev, ino, data)"
                  " VALUES (?1, ?2, ?3, ?4, ?5)");
    sqlite3_stmt* remove = statement(remove_,
                                     "DELETE FROM facts WHERE dir_dev = ?1 AND dir_ino = ?2"
                                     " AND dev = ?3 AND ino = ?4");
    if (upsert == nullptr || remove == nullptr) {
        return;
    }
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        fail("cannot be written");
        return;
    }
    for (const Pending& row : rows) {
        sqlite3_stmt* st = row.data ? upsert : remove;
        sqlite3_bind_int64(st, 1, asInteger(row.folder.dev));
        sqlite3_bind_int64(st, 2, asInteger(row.folder.ino));
        sqlite3_bind_int64(st, 3, asInteger(row.file.dev));
        sqlite3_bind_int64(st, 4, asInteger(row.file.ino));
        if (row.data) {
            sqlite3_bind_blob64(st, 5, row.data->data(), row.data->size(), SQLITE_STATIC);
        }
        const int rc = sqlite3_step(st);
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        if (rc != SQLITE_DONE) {
            fail("cannot be written");  // closing rolls the transaction back
            return;
        }
    }
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        fail("cannot be written");
    }
}

void DescriptionCache::loadFolder(CachedFolder::Id folder, CachedFolder& out) {
    out.rows.clear();
    out.folder = folder;
    out.known = true;
    sqlite3_stmt* st = statement(
        selectFolder_, "SELECT dev, ino, data FROM facts WHERE dir_dev = ?1 AND dir_ino = ?2");
    if (st == nullptr) {
        return;
    }
    sqlite3_bind_int64(st, 1, asInteger(folder.dev));
    sqlite3_bind_int64(st, 2, asInteger(folder.ino));
    std::size_t loadedBytes = 0;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        CachedFolder::Row row;
        const CachedFolder::Id id{static_cast<dev_t>(sqlite3_column_int64(st, 0)),
                                  static_cast<ino_t>(sqlite3_column_int64(st, 1))};
        row.key.dev = id.dev;
        row.key.ino = id.ino;
        const bool load = loadedBytes < kLoadedBytes;
        if (!decodeRow(blobOf(st, 2), row.key, row.sources, load ? &row.facts : nullptr)) {
            continue;  // not a row of this layout: its file is read again
        }
        if (load) {
            row.loaded = true;
            loadedBytes += row.facts.archiveBytes.size() + row.facts.shortcutTarget.size() +
                           row.facts.tagArtist.size() + row.facts.tagTitle.size();
        }
        out.rows.emplace(id, std::move(row));
    }
    sqlite3_reset(st);
    if (rc != SQLITE_DONE) {
        out.rows.clear();
        fail("cannot be read");
    }
}

std::optional<CachedFacts> DescriptionCache::factsOf(CachedFolder& folder, CachedFolder::Row& row,
                                                     CachedFolder::Id file) {
    if (row.loaded) {
        // A row is asked for once per run: its facts move out, and a second
        // question fetches them again.
        row.loaded = false;
        return std::move(row.facts);
    }
    sqlite3_stmt* st = statement(selectRow_,
                                 "SELECT data FROM facts WHERE dir_dev = ?1 AND dir_ino = ?2"
                                 " AND dev = ?3 AND ino = ?4");
    if (st == nullptr) {
        return std::nullopt;
    }
    sqlite3_bind_int64(st, 1, asInteger(folder.folder.dev));
    sqlite3_bind_int64(st, 2, asInteger(folder.folder.ino));
    sqlite3_bind_int64(st, 3, asInteger(file.dev));
    sqlite3_bind_int64(st, 4, asInteger(file.ino));
    std::optional<CachedFacts> facts;
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
        // Another run may have kept a newer state of the file meanwhile:
        // only the state the folder's rows showed is taken.
        CacheKey key = row.key;
        unsigned sources = 0;
        CachedFacts read;
        if (decodeRow(blobOf(st, 0), key, sources, &read) && key == row.key &&
            sources == row.sources) {
            facts = std::move(read);
        }
    }
    sqlite3_reset(st);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        fail("cannot be read");
    }
    return facts;
}

void DescriptionCache::commitIfDue() {
    if (!pending_.empty() && std::chrono::steady_clock::now() - firstPending_ >= kCommitDelay) {
        commit();
    }
}

void DescriptionCache::store(CachedFolder::Id folder, const CacheKey& key,
                             const CachedFacts& facts) {
    if (db_ == nullptr) {
        return;
    }
    if (pending_.empty()) {
        firstPending_ = std::chrono::steady_clock::now();
    }
    std::string data = encodeRow(key, facts);
    pendingBytes_ += data.size();
    pending_.push_back({folder, {key.dev, key.ino}, std::move(data)});
    if (pending_.size() >= kRowsPerCommit || pendingBytes_ >= kBytesPerCommit) {
        commit();
    }
}

void DescriptionCache::prune(const CachedFolder& folder) {
    if (db_ == nullptr || !folder.known) {
        return;
    }
    for (const auto& [id, row] : folder.rows) {
        if (!row.seen) {
            if (pending_.empty()) {
                firstPending_ = std::chrono::steady_clock::now();
            }
            pending_.push_back({folder.folder, id, std::nullopt});
        }
    }
    if (pending_.size() >= kRowsPerCommit) {
        commit();
    }
}

}  // namespace dirtally
