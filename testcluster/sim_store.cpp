#include "testcluster/sim_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace tesk {
namespace testcluster {

namespace {

// The layout of the tables; a store of another layout is refused.
constexpr int kLayoutVersion = 1;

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

}  // namespace

std::string JoinNumbers(const std::vector<uint64_t> &numbers) {
  std::string text;
  for (uint64_t n : numbers) text += (text.empty() ? "" : ",") + std::to_string(n);
  return text;
}

std::vector<uint64_t> SplitNumbers(std::string_view text) {
  std::vector<uint64_t> numbers;
  size_t start = 0;
  while (start < text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    numbers.push_back(
        std::strtoull(std::string(text.substr(start, comma - start)).c_str(), nullptr, 10));
    start = comma + 1;
  }
  return numbers;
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

SimFid SimStoreRow::Fid(int column) const {
  const std::string_view bytes = Bytes(column);
  if (bytes.size() != 12) return SimFid{};
  const auto *in = reinterpret_cast<const unsigned char *>(bytes.data());
  return SimFid{GetBigEndian(in), GetBigEndian(in + 4), GetBigEndian(in + 8)};
}

std::unique_ptr<SimStore> SimStore::Open(const std::string &dir, std::string *error) {
  // The store holds the cluster's server keys: its folder, when made here,
  // and its files are the owner's alone.
  std::error_code made;
  if (std::filesystem::create_directories(dir, made)) {
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, made);
  }
  if (made) {
    *error = "cannot make " + dir + ": " + made.message();
    return nullptr;
  }
  // One cluster at a time keeps a folder: a second one would overwrite the
  // first one's changes. The lock goes with the process, however it ends.
  const std::string lockPath = dir + "/cluster.lock";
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
  const std::string path = dir + "/cluster.db";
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
  // EXCLUSIVE (before the first access): one process uses the folder (the
  // lock above), so the log needs no index in shared memory and no file
  // lock per transaction. WAL: a commit appends to the log; a crash
  // leaves the last commit or the one before. NORMAL: no fsync per commit
  // (only when the log is copied into the database, every 1000 pages); the
  // log's write() is done before the commit returns, so a process crash
  // loses nothing committed, and a lost machine loses at most the last
  // commits, never the database's consistency.
  std::string mode, version;
  if (!Pragma(db, "PRAGMA locking_mode=EXCLUSIVE", &mode, error) ||
      !Pragma(db, "PRAGMA journal_mode=WAL", &mode, error) ||
      !Pragma(db, "PRAGMA synchronous=NORMAL", nullptr, error) ||
      !Pragma(db, "PRAGMA user_version", &version, error)) {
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
  if (!Pragma(db, "PRAGMA user_version=" + std::to_string(kLayoutVersion), nullptr, error)) {
    *error = path + ": " + *error;
    return nullptr;
  }
  store->Run("CREATE TABLE IF NOT EXISTS counters(name BLOB PRIMARY KEY, value INTEGER)");
  store->Run("CREATE TABLE IF NOT EXISTS settings(name BLOB PRIMARY KEY, value BLOB)");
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
    Step(Prepare("COMMIT"), "commit");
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
  while ((result = sqlite3_step(statement)) == SQLITE_ROW) each(SimStoreRow(statement));
  if (result != SQLITE_DONE) Fail("read");
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
}

bool SimStore::LoadCounter(const std::string &name, uint64_t *value) {
  bool found = false;
  Each("SELECT value FROM counters WHERE name = ?", {name}, [&](const SimStoreRow &row) {
    row.Get(0, value);
    found = true;
  });
  return found;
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
