#include "testcluster/sim_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace tesk {
namespace testcluster {

namespace {

// The layout of the tables; a store of another layout is refused. (2:
// every table holds a checksum column; 3: the manifest tells what each
// held, and table cells carry the stamps of their writes; 4: each file's
// holes are kept beside its pages.)
constexpr int kLayoutVersion = 4;

// The column of each table that holds the checksum of the row's other
// values, and the function that computes it.
constexpr char kChecksumColumn[] = "checksum";
constexpr char kChecksumFunction[] = "tesk_row_checksum";

// zlib's crc32 of a row's values in column order: of each its type and,
// for bytes, their length and the bytes; integers as 8 bytes.
void RowChecksum(sqlite3_context *context, int count, sqlite3_value **values) {
  uLong crc = crc32_z(0, nullptr, 0);
  for (int i = 0; i < count; ++i) {
    const int type = sqlite3_value_type(values[i]);
    unsigned char head[9] = {static_cast<unsigned char>(type)};
    size_t headSize = 1;
    const void *bytes = nullptr;
    size_t size = 0;
    if (type == SQLITE_INTEGER) {
      const uint64_t n = static_cast<uint64_t>(sqlite3_value_int64(values[i]));
      for (int b = 0; b < 8; ++b) head[1 + b] = static_cast<unsigned char>(n >> (8 * b));
      headSize = 9;
    } else if (type != SQLITE_NULL) {
      bytes = sqlite3_value_blob(values[i]);
      size = static_cast<size_t>(sqlite3_value_bytes(values[i]));
      for (int b = 0; b < 4; ++b) head[1 + b] = static_cast<unsigned char>(size >> (8 * b));
      headSize = 5;
    }
    crc = crc32_z(crc, head, headSize);
    if (bytes != nullptr && size > 0) crc = crc32_z(crc, static_cast<const Bytef *>(bytes), size);
  }
  sqlite3_result_int64(context, static_cast<sqlite3_int64>(crc));
}

void PutBigEndian(uint32_t value, char *out) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(value >> (24 - 8 * i));
}

uint32_t GetBigEndian(const unsigned char *in) {
  return uint32_t{in[0]} << 24 | uint32_t{in[1]} << 16 | uint32_t{in[2]} << 8 | in[3];
}

// Runs a pragma outside any transaction; `value` (may be null) gets its
// first answer. False with `*error` when the file is no database.
bool Pragma(sqlite3 *db, const std::string &sql, std::string *value, std::string *error) {
  sqlite3_stmt *statement = nullptr;
  int result = sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
  if (result == SQLITE_OK) {
    result = sqlite3_step(statement);
    if (result == SQLITE_ROW && value) {
      const unsigned char *text = sqlite3_column_text(statement, 0);
      *value = text ? reinterpret_cast<const char *>(text) : "";
    }
  }
  if (result != SQLITE_ROW && result != SQLITE_DONE) *error = sqlite3_errmsg(db);
  sqlite3_finalize(statement);
  return result == SQLITE_ROW || result == SQLITE_DONE;
}

// The parts of a table definition between its parentheses, split at the
// commas outside nested parentheses.
std::vector<std::string> DefinitionParts(std::string_view inner) {
  std::vector<std::string> parts;
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i <= inner.size(); ++i) {
    if (i < inner.size() && inner[i] == '(') ++depth;
    if (i < inner.size() && inner[i] == ')') --depth;
    if (i == inner.size() || (inner[i] == ',' && depth == 0)) {
      std::string_view part = inner.substr(start, i - start);
      while (!part.empty() && std::isspace(static_cast<unsigned char>(part.front()))) {
        part.remove_prefix(1);
      }
      parts.emplace_back(part);
      start = i + 1;
    }
  }
  return parts;
}

bool IsTableConstraint(const std::string &part) {
  for (const char *word : {"PRIMARY KEY", "UNIQUE", "CHECK", "FOREIGN KEY", "CONSTRAINT"}) {
    if (part.compare(0, strlen(word), word) == 0) return true;
  }
  return false;
}

std::string Quoted(const std::string &name) {
  std::string quoted = "\"";
  for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// `text` as an SQL string literal.
std::string SqlText(const std::string &text) {
  std::string literal = "'";
  for (char c : text) literal += c == '\'' ? std::string("''") : std::string(1, c);
  return literal + "'";
}


// SQLite's own check of the file's structure: false with `*error` telling
// what it found (its own words), or the error that stopped it.
bool QuickCheck(sqlite3 *db, std::string *error) {
  sqlite3_stmt *statement = nullptr;
  int result = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &statement, nullptr);
  std::string found;
  while (result == SQLITE_OK || result == SQLITE_ROW) {
    result = sqlite3_step(statement);
    const unsigned char *text = result == SQLITE_ROW ? sqlite3_column_text(statement, 0) : nullptr;
    if (text != nullptr && strcmp(reinterpret_cast<const char *>(text), "ok") != 0) {
      found += (found.empty() ? "" : "; ") + std::string(reinterpret_cast<const char *>(text));
    }
  }
  *error = result != SQLITE_DONE ? sqlite3_errmsg(db) : found;
  sqlite3_finalize(statement);
  return result == SQLITE_DONE && found.empty();
}

// The table that tells what every other table held at the last commit:
// its row count and the sum of its rows' checksums. The store's own
// connection keeps it up to date with temporary triggers, so a table or
// a row that goes missing by any other road is seen at the next open.
constexpr char kManifestTable[] = "manifest";

struct TableSum {
  int64_t rows = 0;
  int64_t digest = 0;
};

// Runs `sql` and calls `row` for each result row: false with `*error`.
bool EachRow(sqlite3 *db, const std::string &sql, const std::function<void(sqlite3_stmt *)> &row,
             std::string *error) {
  sqlite3_stmt *statement = nullptr;
  int result = sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
  while (result == SQLITE_OK || result == SQLITE_ROW) {
    result = sqlite3_step(statement);
    if (result == SQLITE_ROW) row(statement);
  }
  if (result != SQLITE_DONE) *error = sqlite3_errmsg(db);
  sqlite3_finalize(statement);
  return result == SQLITE_DONE;
}

std::string ColumnText(sqlite3_stmt *statement, int column) {
  const unsigned char *value = sqlite3_column_text(statement, column);
  return std::string(value ? reinterpret_cast<const char *>(value) : "");
}

// Each table's rows against their checksums, and what each holds (`*sums`,
// by name): false with `*error` telling the first table that fails
// (SQLite's own message for damage it finds).
bool CheckRows(sqlite3 *db, std::map<std::string, TableSum> *sums, std::string *error) {
  std::vector<std::string> tables;
  if (!EachRow(
          db, "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite_%'",
          [&](sqlite3_stmt *row) { tables.push_back(ColumnText(row, 0)); }, error)) {
    return false;
  }
  for (const std::string &table : tables) {
    std::string values;
    bool summed = false;
    // Columns in their order; a stored generated column is hidden 3.
    if (!EachRow(db, "PRAGMA table_xinfo(" + Quoted(table) + ")", [&](sqlite3_stmt *row) {
          const std::string name = ColumnText(row, 1);
          if (sqlite3_column_int(row, 6) == 0) {
            values += (values.empty() ? "" : ", ") + Quoted(name);
          } else if (name == kChecksumColumn) {
            summed = true;
          }
        }, error)) {
      return false;
    }
    if (!summed) {
      *error = "table " + Shown(table) + " holds no checksums";
      return false;
    }
    int64_t failing = 0;
    TableSum sum;
    if (!EachRow(db, std::string("SELECT count(*), coalesce(sum(") + kChecksumColumn + "), 0), " +
                     "coalesce(sum(" + kChecksumColumn + " IS NOT " + kChecksumFunction + "(" +
                     values + ")), 0) FROM " + Quoted(table),
                 [&](sqlite3_stmt *row) {
                   sum.rows = sqlite3_column_int64(row, 0);
                   sum.digest = sqlite3_column_int64(row, 1);
                   failing = sqlite3_column_int64(row, 2);
                 }, error)) {
      return false;
    }
    if (failing != 0) {
      *error = failing == 1 ? "1 row of table " + Shown(table) + " does not match its checksum"
                            : std::to_string(failing) + " rows of table " + Shown(table) +
                                  " do not match their checksums";
      return false;
    }
    (*sums)[table] = sum;
  }
  return true;
}

// What the manifest says every table held against what it holds: false
// with `*error` naming the first table that is gone or lost rows.
bool CheckManifest(sqlite3 *db, const std::map<std::string, TableSum> &sums, std::string *error) {
  std::string found;
  const bool read = EachRow(
      db, std::string("SELECT name, row_count, digest FROM ") + kManifestTable + " ORDER BY name",
      [&](sqlite3_stmt *row) {
        if (!found.empty()) return;
        const std::string table = ColumnText(row, 0);
        const int64_t rows = sqlite3_column_int64(row, 1), digest = sqlite3_column_int64(row, 2);
        auto held = sums.find(table);
        if (held == sums.end()) {
          found = "table " + Shown(table) + " is gone (it held " + std::to_string(rows) + " rows)";
        } else if (held->second.rows != rows) {
          found = "table " + Shown(table) + " holds " + std::to_string(held->second.rows) +
                  " rows of the " + std::to_string(rows) + " it kept";
        } else if (held->second.digest != digest) {
          found = "the rows of table " + Shown(table) + " are not those it kept";
        }
      },
      error);
  if (!read) return false;
  *error = found;
  return found.empty();
}

// Makes `path` the owner's alone (`mode`) when others may use it, and
// says so; false when it cannot be.
bool KeepToOwner(const std::string &path, mode_t mode, std::string *error) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode) || (info.st_mode & 077) == 0) {
    return true;
  }
  char was[8];
  snprintf(was, sizeof was, "%03o", static_cast<unsigned>(info.st_mode & 0777));
  if (chmod(path.c_str(), mode) != 0) {
    *error = path + " is open to others (mode " + was + ") and cannot be made the owner's alone: " +
             strerror(errno);
    return false;
  }
  fprintf(stderr, "teskcluster: %s was open to others (mode %s); now %03o: the store holds the "
                  "cluster's keys\n",
          path.c_str(), was, static_cast<unsigned>(mode));
  return true;
}

bool Exists(const std::string &path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

bool IsLink(const std::string &path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

}  // namespace

std::string Shown(std::string_view text) {
  std::string shown;
  for (char c : text.substr(0, 40)) {
    shown += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
  }
  return shown + (text.size() > 40 ? "..." : "");
}

std::string JoinNumbers(const std::vector<uint64_t> &numbers) {
  std::string text;
  for (uint64_t n : numbers) text += (text.empty() ? "" : ",") + std::to_string(n);
  return text;
}

bool SplitNumbers(std::string_view text, std::vector<uint64_t> *numbers) {
  numbers->clear();
  if (text.empty()) return true;
  uint64_t n = 0;
  bool digits = false;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ',') {
      if (!digits) return false;
      numbers->push_back(n);
      n = 0;
      digits = false;
    } else if (text[i] >= '0' && text[i] <= '9' && n <= (UINT64_MAX - 9) / 10) {
      n = n * 10 + static_cast<uint64_t>(text[i] - '0');
      digits = true;
    } else {
      return false;
    }
  }
  return true;
}

std::string SimFidBytes(const SimFid &fid) {
  char bytes[12];
  PutBigEndian(fid.cid, bytes);
  PutBigEndian(fid.cinum, bytes + 4);
  PutBigEndian(fid.uniq, bytes + 8);
  return std::string(bytes, sizeof bytes);
}

SimValue::SimValue(const SimFid &fid) : kind_(kFid) {
  PutBigEndian(fid.cid, fid_);
  PutBigEndian(fid.cinum, fid_ + 4);
  PutBigEndian(fid.uniq, fid_ + 8);
}

void SimValue::Bind(sqlite3_stmt *statement, int index) const {
  switch (kind_) {
    case kInt:
      sqlite3_bind_int64(statement, index, int_);
      break;
    case kBytes:
      // Bound for the statement's one step, while the value lives; no
      // bytes are an empty blob, not NULL.
      if (bytes_.empty()) {
        sqlite3_bind_zeroblob(statement, index, 0);
      } else {
        sqlite3_bind_blob64(statement, index, bytes_.data(), bytes_.size(), SQLITE_STATIC);
      }
      break;
    case kFid:
      sqlite3_bind_blob(statement, index, fid_, sizeof fid_, SQLITE_STATIC);
      break;
  }
}

std::string_view SimStoreRow::Bytes(int column) const {
  const void *data = sqlite3_column_blob(statement_, column);
  const int size = sqlite3_column_bytes(statement_, column);
  return data ? std::string_view(static_cast<const char *>(data), static_cast<size_t>(size))
              : std::string_view();
}

std::vector<uint64_t> SimStoreRow::Numbers(int column) const {
  std::vector<uint64_t> numbers;
  if (!SplitNumbers(Bytes(column), &numbers)) {
    store_->NoteDamage("a list of numbers reads '" + Shown(Bytes(column)) + "'");
    numbers.clear();
  }
  return numbers;
}

SimFid SimStoreRow::Fid(int column) const {
  const std::string_view bytes = Bytes(column);
  if (bytes.size() != 12) return SimFid{};
  const auto *in = reinterpret_cast<const unsigned char *>(bytes.data());
  return SimFid{GetBigEndian(in), GetBigEndian(in + 4), GetBigEndian(in + 8)};
}

std::unique_ptr<SimStore> SimStore::Open(const std::string &dir, std::string *error) {
  // The store holds the cluster's server keys: its folder and files are
  // the owner's alone, whoever made them.
  std::error_code made;
  if (std::filesystem::create_directories(dir, made)) {
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, made);
  }
  if (made) {
    *error = "cannot make " + dir + ": " + made.message();
    return nullptr;
  }
  const std::string lockPath = dir + "/cluster.lock";
  const std::string path = dir + "/cluster.db";
  for (const auto &[file, mode] : {std::pair<std::string, mode_t>{dir, 0700},
                                   {dir + "/home", 0700},
                                   {lockPath, 0600},
                                   {path, 0600},
                                   {path + "-wal", 0600},
                                   {path + "-shm", 0600}}) {
    // What the folder holds is its own: a link would make the store read,
    // write or lock something elsewhere, with another owner's mode.
    if (file != dir && IsLink(file)) {
      *error = file + " is a symbolic link: a cluster's folder holds its own files";
      return nullptr;
    }
    if (!KeepToOwner(file, mode, error)) return nullptr;
  }
  // What a store leaves in its folder: a folder that holds any of it held
  // a cluster, whose database must then hold it too.
  const bool heldBefore =
      Exists(lockPath) || Exists(path + "-wal") || Exists(dir + "/home") || Exists(path);
  const char *gone = ": what the cluster kept there is gone (remove the folder to start a new "
                     "cluster in it)";
  // One cluster at a time keeps a folder: a second one would overwrite the
  // first one's changes. The lock goes with the process, however it ends.
  const int lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd < 0) {
    *error = "cannot open " + lockPath + ": " + strerror(errno);
    return nullptr;
  }
  if (flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
    *error = dir + " is in use by another cluster";
    close(lockFd);
    return nullptr;
  }
  if (heldBefore && !Exists(path)) {
    *error = dir + " held a cluster but has no cluster.db" + gone;
    close(lockFd);
    return nullptr;
  }
  // Made before SQLite opens it, which gives its log the same mode.
  const int dbFd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (dbFd < 0) {
    *error = "cannot open " + path + ": " + strerror(errno);
    close(lockFd);
    return nullptr;
  }
  close(dbFd);
  sqlite3 *db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    *error = "cannot open " + path + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    close(lockFd);
    return nullptr;
  }
  std::unique_ptr<SimStore> store(new SimStore(dir, db, lockFd));
  if (sqlite3_create_function_v2(db, kChecksumFunction, -1,
                                 SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                 RowChecksum, nullptr, nullptr, nullptr) != SQLITE_OK) {
    *error = path + ": " + sqlite3_errmsg(db);
    return nullptr;
  }
  // EXCLUSIVE (before the first access): one process uses the folder (the
  // lock above), so the log needs no index in shared memory and no file
  // lock per transaction. WAL: a commit appends to the log; a crash
  // leaves the last commit or the one before. NORMAL: no fsync per commit,
  // only when the log is copied into the database (every 1000 pages). The
  // log's write() is done before a commit returns, so a process killed at
  // any moment loses nothing committed; a lost machine (power, kernel) may
  // lose every commit since the last copy, never the database's
  // consistency.
  std::string mode, version, tables;
  if (!Pragma(db, "PRAGMA locking_mode=EXCLUSIVE", &mode, error) ||
      !Pragma(db, "PRAGMA journal_mode=WAL", &mode, error) ||
      !Pragma(db, "PRAGMA synchronous=NORMAL", nullptr, error) ||
      !Pragma(db, "PRAGMA user_version", &version, error) ||
      !Pragma(db, "SELECT count(*) FROM sqlite_schema WHERE name = 'settings'", &tables, error)) {
    *error = path + ": " + *error;
    return nullptr;
  }
  if (mode != "wal") {
    *error = path + " cannot be kept in WAL mode (" + mode + ")";
    return nullptr;
  }
  if (version != "0" && version != std::to_string(kLayoutVersion)) {
    *error =
        path + " holds tables of layout " + version + ", not " + std::to_string(kLayoutVersion);
    return nullptr;
  }
  if (heldBefore && tables == "0") {
    *error = path + " is empty" + gone;
    return nullptr;
  }
  // What SQLite finds wrong with the file, then the rows against their
  // checksums: a damaged store is refused before anything is loaded.
  // What SQLite finds wrong, the rows against their checksums, then what
  // each table holds against what the manifest says it kept.
  std::map<std::string, TableSum> sums;
  const bool manifested = version == std::to_string(kLayoutVersion);
  bool sound = QuickCheck(db, error) && CheckRows(db, &sums, error);
  if (sound && manifested) {
    if (sums.count(kManifestTable) == 0) {
      *error = "the manifest of its tables is gone";
      sound = false;
    } else {
      sound = CheckManifest(db, sums, error);
    }
  }
  if (!sound) {
    *error = path + " is damaged: " + *error;
    return nullptr;
  }
  // A row that REPLACE takes away is counted out by the delete trigger.
  if (!Pragma(db, "PRAGMA recursive_triggers=ON", nullptr, error)) {
    *error = path + ": " + *error;
    return nullptr;
  }
  if (!Pragma(db, "PRAGMA user_version=" + std::to_string(kLayoutVersion), nullptr, error)) {
    *error = path + ": " + *error;
    return nullptr;
  }
  {
    Change first(store.get());  // all or none: a store without them is empty
    store->CreateTable(std::string("CREATE TABLE IF NOT EXISTS ") + kManifestTable +
                       "(name TEXT PRIMARY KEY, row_count INTEGER, digest INTEGER)");
    for (const auto &[table, sum] : sums) {
      if (table != kManifestTable) store->Track(table);
    }
    store->CreateTable("CREATE TABLE IF NOT EXISTS counters(name BLOB PRIMARY KEY, value INTEGER)");
    store->CreateTable("CREATE TABLE IF NOT EXISTS settings(name BLOB PRIMARY KEY, value BLOB)");
  }
  return store;
}

SimStore::SimStore(std::string folder, sqlite3 *db, int lockFd)
    : folder_(std::move(folder)), db_(db), lockFd_(lockFd) {}

SimStore::~SimStore() {
  for (auto &entry : statements_) sqlite3_finalize(entry.second);
  sqlite3_close(db_);
  close(lockFd_);
}

void SimStore::Fail(const char *what) {
  fprintf(stderr, "teskcluster: the store in %s cannot %s: %s\n", folder_.c_str(), what,
          sqlite3_errmsg(db_));
  fflush(stderr);
  _exit(70);
}

sqlite3_stmt *SimStore::Prepare(const std::string &sql) {
  auto found = statements_.find(sql);
  if (found != statements_.end()) return found->second;
  sqlite3_stmt *statement = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) !=
      SQLITE_OK) {
    Fail(("prepare " + sql).c_str());
  }
  statements_.emplace(sql, statement);
  return statement;
}

void SimStore::Step(sqlite3_stmt *statement, const char *what) {
  int result = SQLITE_ROW;
  while (result == SQLITE_ROW) result = sqlite3_step(statement);
  if (result != SQLITE_DONE) Fail(what);
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
}

void SimStore::Enter() {
  mutex_.lock();
  ++depth_;
}

void SimStore::Leave() {
  if (--depth_ == 0 && begun_) {
    begun_ = false;
    // A store found damaged is left as it was.
    Step(Prepare(damage_.empty() ? "COMMIT" : "ROLLBACK"), "commit");
  }
  mutex_.unlock();
}

SimStore::Change::Change(SimStore *store) : store_(store) {
  if (store_) store_->Enter();
}

SimStore::Change::~Change() {
  if (store_) store_->Leave();
}

void SimStore::Run(const std::string &sql, std::initializer_list<SimValue> values) {
  Run(sql, values.begin(), values.size());
}

void SimStore::Run(const std::string &sql, const SimValue *values, size_t count) {
  Change change(this);
  if (!damage_.empty()) return;
  if (!begun_) {
    Step(Prepare("BEGIN"), "begin a change");
    begun_ = true;
  }
  sqlite3_stmt *statement = Prepare(sql);
  for (size_t i = 0; i < count; ++i) values[i].Bind(statement, static_cast<int>(i + 1));
  Step(statement, "write");
}

void SimStore::Run(const std::string &sql, std::initializer_list<SimValue> prefix,
                   const SimStoredRecord &record) {
  std::vector<SimValue> values(prefix);
  for (const SimStoredValue &value : record) {
    std::visit([&](const auto &v) { values.emplace_back(v); }, value);
  }
  Run(sql, values.data(), values.size());
}

void SimStore::Each(const std::string &sql, std::initializer_list<SimValue> values,
                    const std::function<void(const SimStoreRow &)> &each) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  sqlite3_stmt *statement = Prepare(sql);
  int index = 0;
  for (const SimValue &value : values) value.Bind(statement, ++index);
  int result;
  while ((result = sqlite3_step(statement)) == SQLITE_ROW) each(SimStoreRow(statement, this));
  if (result != SQLITE_DONE) Fail("read");
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
}

bool SimStore::LoadCounter(const std::string &name, uint64_t *value) {
  bool found = false;
  Each("SELECT value FROM counters WHERE name = ?", {name}, [&](const SimStoreRow &row) {
    if (!row.IsInt(0)) {
      NoteDamage("counter " + name + " holds no number");
      return;
    }
    row.Get(0, value);
    found = true;
  });
  return found;
}

void SimStore::LoadCounterBeyond(const std::string &name, int64_t highest, uint64_t *next) {
  uint64_t stored = 0;
  const bool found = LoadCounter(name, &stored);
  if (found) *next = stored;
  if (highest < 0) return;
  if (!found) {
    NoteDamage("no counter " + name + " while ids up to " + std::to_string(highest) +
               " are in use");
  } else if (stored <= static_cast<uint64_t>(highest)) {
    NoteDamage("counter " + name + " is " + std::to_string(stored) + ", not beyond the id " +
               std::to_string(highest) + " in use");
  }
}

void SimStore::NoteDamage(const std::string &what) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (damage_.empty()) damage_ = folder_ + "/cluster.db is damaged: " + what;
}

void SimStore::CreateTable(const std::string &sql) {
  const size_t open = sql.find('(');
  const size_t close = sql.rfind(')');
  std::vector<std::string> columns, constraints;
  std::string names;
  for (std::string &part :
       DefinitionParts(std::string_view(sql).substr(open + 1, close - open - 1))) {
    if (IsTableConstraint(part)) {
      constraints.push_back(std::move(part));
      continue;
    }
    names += (names.empty() ? "" : ", ") + part.substr(0, part.find(' '));
    columns.push_back(std::move(part));
  }
  columns.push_back(std::string(kChecksumColumn) + " INTEGER AS (" + kChecksumFunction + "(" +
                    names + ")) STORED");
  std::string definition;
  for (const std::vector<std::string> *parts : {&columns, &constraints}) {
    for (const std::string &part : *parts) definition += (definition.empty() ? "" : ", ") + part;
  }
  Run(sql.substr(0, open + 1) + definition + sql.substr(close));
  // The table's name: the word before the definition.
  std::string table = sql.substr(0, open);
  while (!table.empty() && std::isspace(static_cast<unsigned char>(table.back()))) table.pop_back();
  table.erase(0, table.rfind(' ') + 1);
  if (table == kManifestTable) return;
  Run(std::string("INSERT OR IGNORE INTO ") + kManifestTable + " VALUES(" + SqlText(table) +
      ", 0, 0)");
  Track(table);
}

void SimStore::Track(const std::string &table) {
  // The manifest follows every row this connection writes into the table.
  const std::string on = " ON main." + Quoted(table) + " BEGIN UPDATE " + kManifestTable + " SET ";
  const std::string where = " WHERE name = " + SqlText(table) + "; END";
  Run("CREATE TEMP TRIGGER IF NOT EXISTS " + Quoted(table + "_manifest_insert") + " AFTER INSERT" +
      on + "row_count = row_count + 1, digest = digest + NEW." + kChecksumColumn + where);
  Run("CREATE TEMP TRIGGER IF NOT EXISTS " + Quoted(table + "_manifest_delete") + " AFTER DELETE" +
      on + "row_count = row_count - 1, digest = digest - OLD." + kChecksumColumn + where);
  Run("CREATE TEMP TRIGGER IF NOT EXISTS " + Quoted(table + "_manifest_update") + " AFTER UPDATE" +
      on + "digest = digest - OLD." + kChecksumColumn + " + NEW." + kChecksumColumn + where);
}

void SimStore::SaveCounter(const std::string &name, uint64_t value) {
  Run("INSERT OR REPLACE INTO counters VALUES(?, ?)", {name, value});
}

bool SimStore::MatchSetting(const std::string &name, const std::string &value,
                            std::string *stored) {
  bool found = false;
  Each("SELECT value FROM settings WHERE name = ?", {name}, [&](const SimStoreRow &row) {
    stored->assign(row.Bytes(0));
    found = true;
  });
  if (!found) {
    Run("INSERT INTO settings VALUES(?, ?)", {name, value});
    return true;
  }
  return *stored == value;
}

}  // namespace testcluster
}  // namespace tesk
