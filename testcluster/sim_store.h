// The simulated cluster's state on disk (`teskcluster --data DIR`): one
// SQLite database, DIR/cluster.db, in WAL mode. The models stay the read
// path and write each change through to it; a change is one transaction,
// committed before the reply that tells of it is sent (see
// docs/design/testcluster.md for the settings and why they hold). Every
// row carries a checksum of its values, and a manifest keeps each table's
// row count and the sum of its checksums, both checked when the store
// opens; a store that does not hold what it kept (damaged rows, a table or
// rows gone, a database emptied or gone from a folder that held one,
// counters behind the ids in use, malformed lists) is refused, never
// served.
//
//   SimStore::Change change(store_);   // first, before the model's lock
//   std::lock_guard<std::mutex> lock(mutex_);
//   ... change the model ...
//   store_->Run("INSERT OR REPLACE INTO t VALUES(?, ?)", {key, value});
//
// Changes nest: a Change made while another lives on the same thread joins
// its transaction, so a served request is one transaction whatever models
// it changes. The store's lock is always taken before a model's, never
// while one is held. A store that cannot write ends the process (exit 70):
// a server that could not keep a change must not tell of it.
// Thread-safe; a null store is memory only (Change and the models' hooks
// do nothing).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "testcluster/fs_namespace.h"

namespace tesk {
namespace testcluster {

// "1,2,3" and back: lists of numbers as one column. False for a text that
// is no such list.
std::string JoinNumbers(const std::vector<uint64_t> &numbers);
bool SplitNumbers(std::string_view text, std::vector<uint64_t> *numbers);

class SimStore;

// The text of a stored value for a message: printable, at most 40 bytes.
std::string Shown(std::string_view text);

// A value bound to a statement: an integer, bytes (a blob) or a fid (a
// 12-byte blob, cid, inode number and uniquifier big-endian, so that fids
// sort in their order).
class SimValue {
 public:
  template <typename T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
  SimValue(T value) : kind_(kInt), int_(static_cast<int64_t>(value)) {}  // NOLINT
  SimValue(std::string_view bytes) : kind_(kBytes), bytes_(bytes) {}     // NOLINT
  SimValue(const std::string &bytes) : kind_(kBytes), bytes_(bytes) {}   // NOLINT
  SimValue(const char *bytes) : kind_(kBytes), bytes_(bytes) {}          // NOLINT
  SimValue(const SimFid &fid);                                           // NOLINT

  void Bind(sqlite3_stmt *statement, int index) const;

 private:
  enum Kind { kInt, kBytes, kFid };
  Kind kind_;
  int64_t int_ = 0;
  std::string_view bytes_;
  char fid_[12] = {};
};

// A fid as the store keeps it: 12 bytes, as SimValue binds it.
std::string SimFidBytes(const SimFid &fid);

// A record held to be written (and compared with what was): its values
// in column order, integers or bytes.
using SimStoredValue = std::variant<int64_t, std::string>;
using SimStoredRecord = std::vector<SimStoredValue>;

// One row of a query.
class SimStoreRow {
 public:
  SimStoreRow(sqlite3_stmt *statement, SimStore *store) : statement_(statement), store_(store) {}
  int64_t Int(int column) const { return sqlite3_column_int64(statement_, column); }
  bool IsInt(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_INTEGER; }
  std::string_view Bytes(int column) const;
  SimFid Fid(int column) const;

  template <typename T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
  void Get(int column, T *out) const {
    *out = static_cast<T>(Int(column));
  }
  void Get(int column, std::string *out) const { out->assign(Bytes(column)); }
  void Get(int column, SimFid *out) const { *out = Fid(column); }
  // A list of numbers; one that does not read marks the store damaged.
  template <typename N>
  void Get(int column, std::vector<N> *out) const {
    for (uint64_t n : Numbers(column)) out->push_back(static_cast<N>(n));
  }

 private:
  std::vector<uint64_t> Numbers(int column) const;

  sqlite3_stmt *statement_;
  SimStore *store_;
};

class SimStore {
 public:
  // Opens the store in folder `dir` (made when missing), which no other
  // open store may use: null with `*error` saying why. A folder or files
  // of the store open to others are made the owner's alone, said on
  // stderr. Refused: a folder that held a store (its lock, its log or
  // the client folder "home" are there) whose database is gone or empty,
  // a database SQLite finds damaged or with a row that does not match its
  // checksum, a table gone or holding other rows than the manifest says
  // it kept (rows written by anything but the store itself).
  static std::unique_ptr<SimStore> Open(const std::string &dir, std::string *error);
  ~SimStore();
  SimStore(const SimStore &) = delete;
  SimStore &operator=(const SimStore &) = delete;

  class Change {
   public:
    explicit Change(SimStore *store);
    ~Change();
    Change(const Change &) = delete;
    Change &operator=(const Change &) = delete;

   private:
    SimStore *store_;
  };

  // Makes a table (a "CREATE TABLE IF NOT EXISTS name(columns...)"
  // statement) with a checksum of each row's values beside them, which
  // SQLite computes as the row is written.
  void CreateTable(const std::string &sql);
  // Runs one statement with `values` bound in order, inside the thread's
  // change (or a change of its own).
  void Run(const std::string &sql, std::initializer_list<SimValue> values = {});
  void Run(const std::string &sql, const SimValue *values, size_t count);
  // Runs one statement with `prefix` and then `record`'s values bound.
  void Run(const std::string &sql, std::initializer_list<SimValue> prefix,
           const SimStoredRecord &record);
  // Calls `each` for every row of a query.
  void Each(const std::string &sql, std::initializer_list<SimValue> values,
            const std::function<void(const SimStoreRow &)> &each);
  void Each(const std::string &sql, const std::function<void(const SimStoreRow &)> &each) {
    Each(sql, {}, each);
  }

  // Named numbers the store keeps (allocation counters); false when never
  // saved.
  bool LoadCounter(const std::string &name, uint64_t *value);
  void SaveCounter(const std::string &name, uint64_t value);
  // Loads the allocation counter `name` into `*next` (left as it is when
  // never saved) and checks it against `highest`, the highest id in use
  // of those it handed out (none: -1): a counter missing, or not beyond
  // that id, marks the store damaged.
  void LoadCounterBeyond(const std::string &name, int64_t highest, uint64_t *next);

  // What a model found wrong with what it loaded (the first reason told):
  // from then on the store writes nothing, and the change that loaded is
  // rolled back, so that the folder stays as it was.
  void NoteDamage(const std::string &what);
  const std::string &damage() const { return damage_; }
  // A setting the store was first started with: saved when the store has
  // none of that name, else compared. False with `*stored` when it differs.
  bool MatchSetting(const std::string &name, const std::string &value, std::string *stored);

  const std::string &folder() const { return folder_; }

 private:
  SimStore(std::string folder, sqlite3 *db, int lockFd);
  sqlite3_stmt *Prepare(const std::string &sql);
  void Step(sqlite3_stmt *statement, const char *what);
  // Keeps the manifest's entry of `table` up to date with every row this
  // connection writes into it.
  void Track(const std::string &table);
  [[noreturn]] void Fail(const char *what);
  void Enter();
  void Leave();

  const std::string folder_;
  sqlite3 *db_;
  int lockFd_;
  std::recursive_mutex mutex_;
  int depth_ = 0;       // changes living on the owning thread
  bool begun_ = false;  // the outermost change began its transaction
  std::map<std::string, sqlite3_stmt *> statements_;
  std::string damage_;
};

}  // namespace testcluster
}  // namespace tesk
