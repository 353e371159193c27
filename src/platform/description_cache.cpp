#include "platform/description_cache.h"

#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <utility>

namespace dirtally {

namespace {

// The layout of the tables; a database of another layout is made anew.
constexpr int kSchemaVersion = 1;
// Rows kept in memory before they are written, in one short transaction so
// that other runs wait for the lock no longer than that.
constexpr std::size_t kRowsPerCommit = 512;
constexpr std::size_t kBytesPerCommit = 4u << 20;
// Description bytes a directory's rows hold in memory; the rest are fetched
// one by one when asked for.
constexpr std::size_t kLoadedBytes = 8u << 20;

constexpr const char* kSchema =
    "CREATE TABLE facts ("
    " dir_dev INTEGER NOT NULL, dir_ino INTEGER NOT NULL,"
    " dev INTEGER NOT NULL, ino INTEGER NOT NULL,"
    " size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL, ctime_ns INTEGER NOT NULL,"
    " sources INTEGER NOT NULL,"
    " archive_result INTEGER NOT NULL, archive_present INTEGER NOT NULL, archive_bytes BLOB,"
    " shortcut_target BLOB,"
    " tag_present INTEGER NOT NULL, tag_artist BLOB, tag_title BLOB,"
    " PRIMARY KEY (dir_dev, dir_ino, dev, ino)) WITHOUT ROWID;"
    "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);";

constexpr const char* kFactColumns =
    "sources, archive_result, archive_present, archive_bytes, shortcut_target, tag_present,"
    " tag_artist, tag_title";

sqlite3_int64 asInteger(std::uint64_t value) {
    return static_cast<sqlite3_int64>(value);
}

std::string blobText(sqlite3_stmt* st, int column) {
    const void* data = sqlite3_column_blob(st, column);
    const int size = sqlite3_column_bytes(st, column);
    return data == nullptr ? std::string() : std::string(static_cast<const char*>(data), size);
}

// The facts from the columns of kFactColumns, starting at first.
CachedFacts factsFrom(sqlite3_stmt* st, int first) {
    CachedFacts f;
    f.sources = static_cast<unsigned>(sqlite3_column_int64(st, first));
    f.archiveResult = static_cast<std::int16_t>(sqlite3_column_int(st, first + 1));
    f.archivePresent = sqlite3_column_int(st, first + 2) != 0;
    f.archiveBytes = blobText(st, first + 3);
    f.shortcutTarget = blobText(st, first + 4);
    f.tagPresent = sqlite3_column_int(st, first + 5) != 0;
    f.tagArtist = blobText(st, first + 6);
    f.tagTitle = blobText(st, first + 7);
    return f;
}

void bindBlob(sqlite3_stmt* st, int index, const std::string& bytes) {
    sqlite3_bind_blob64(st, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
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

    std::string mode;
    if (single("PRAGMA journal_mode=WAL", mode) != SQLITE_OK) {
        fail("cannot be read");
        return false;
    }
    if (mode != "wal") {
        fail("cannot be shared with other runs (no write-ahead log)");
        return false;
    }
    if (exec("PRAGMA synchronous=NORMAL") != SQLITE_OK) {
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
    sqlite3_stmt* upsert = statement(
        upsert_,
        "INSERT OR REPLACE INTO facts (dir_dev, dir_ino, dev, ino, size, mtime_ns, ctime_ns,"
        " sources, archive_result, archive_present, archive_bytes, shortcut_target,"
        " tag_present, tag_artist, tag_title)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)");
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
        sqlite3_stmt* st = row.facts ? upsert : remove;
        sqlite3_bind_int64(st, 1, asInteger(row.folder.dev));
        sqlite3_bind_int64(st, 2, asInteger(row.folder.ino));
        sqlite3_bind_int64(st, 3, asInteger(row.key.dev));
        sqlite3_bind_int64(st, 4, asInteger(row.key.ino));
        if (row.facts) {
            const CachedFacts& facts = *row.facts;
            sqlite3_bind_int64(st, 5, asInteger(row.key.size));
            sqlite3_bind_int64(st, 6, row.key.mtimeNs);
            sqlite3_bind_int64(st, 7, row.key.ctimeNs);
            sqlite3_bind_int64(st, 8, facts.sources);
            sqlite3_bind_int(st, 9, facts.archiveResult);
            sqlite3_bind_int(st, 10, facts.archivePresent ? 1 : 0);
            bindBlob(st, 11, facts.archiveBytes);
            bindBlob(st, 12, facts.shortcutTarget);
            sqlite3_bind_int(st, 13, facts.tagPresent ? 1 : 0);
            bindBlob(st, 14, facts.tagArtist);
            bindBlob(st, 15, facts.tagTitle);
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
        selectFolder_,
        "SELECT dev, ino, size, mtime_ns, ctime_ns, sources, archive_result, archive_present,"
        " archive_bytes, shortcut_target, tag_present, tag_artist, tag_title"
        " FROM facts WHERE dir_dev = ?1 AND dir_ino = ?2");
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
        row.key = {id.dev, id.ino, static_cast<std::uint64_t>(sqlite3_column_int64(st, 2)),
                   sqlite3_column_int64(st, 3), sqlite3_column_int64(st, 4)};
        row.sources = static_cast<unsigned>(sqlite3_column_int64(st, 5));
        if (loadedBytes < kLoadedBytes) {
            row.facts = factsFrom(st, 5);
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
    sqlite3_stmt* st = statement(selectRow_, (std::string("SELECT ") + kFactColumns +
                                              " FROM facts WHERE dir_dev = ?1 AND dir_ino = ?2"
                                              " AND dev = ?3 AND ino = ?4")
                                                 .c_str());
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
        facts = factsFrom(st, 0);
    }
    sqlite3_reset(st);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        fail("cannot be read");
    }
    return facts;
}

void DescriptionCache::store(CachedFolder::Id folder, const CacheKey& key,
                             const CachedFacts& facts) {
    if (db_ == nullptr) {
        return;
    }
    pendingBytes_ += facts.archiveBytes.size() + facts.shortcutTarget.size() +
                     facts.tagArtist.size() + facts.tagTitle.size();
    pending_.push_back({folder, key, facts});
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
            pending_.push_back({folder.folder, row.key, std::nullopt});
        }
    }
    if (pending_.size() >= kRowsPerCommit) {
        commit();
    }
}

}  // namespace dirtally
