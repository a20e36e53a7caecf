// The open tables of one connection, keyed by table path: one open per
// table however many operations ask at once, shared until stale, closed in
// least-recently-used order beyond the cache limit and, once stale, after
// their last user lets go. Every member runs under the connection's mutex
// unless it says otherwise.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tesk {

class Inode;

// A table taken out of the cache to be closed, with its path for log lines.
struct ClosingTable {
  std::string path;
  Inode *table;
};

enum class TableInodeState : int32_t {
  New = 0,
  Opening = 1,
  Open = 2,
  OpenFailed = 3,
  Expired = 4
};

struct TableInodeEntry {
  Inode *table = nullptr;
  TableInodeEntry *next = nullptr;
  TableInodeEntry *prev = nullptr;
  std::string path;
  // Changed under the connection's mutex; may be read without it.
  std::atomic<uint64_t> refCount{0};
  uint64_t expireAtMs = 0;
  std::atomic<TableInodeState> state{TableInodeState::New};
  std::condition_variable opened;
};

struct TableInodeList {
  TableInodeEntry *head = nullptr;
  TableInodeEntry *tail = nullptr;
  uint64_t count = 0;
  void PushFront(TableInodeEntry *entry);
  void Remove(TableInodeEntry *entry);
};

class TableInodeCache {
 public:
  TableInodeCache() = default;
  ~TableInodeCache();
  TableInodeCache(const TableInodeCache &) = delete;
  TableInodeCache &operator=(const TableInodeCache &) = delete;

  // Finds the entry of `path` (an Open one takes a reference) or makes a
  // New one.
  TableInodeEntry *Find(const std::string &path, uint64_t nowMs, uint64_t thresholdMs);
  void Release(TableInodeEntry *entry, uint64_t nowMs);
  void Expire(TableInodeEntry *entry);
  // Marks a successful open: Open, on the referenced list.
  void MarkOpen(TableInodeEntry *entry, Inode *table, uint64_t nowMs, uint64_t thresholdMs);
  // Forgets a failed open's entry (no reference left).
  void Forget(TableInodeEntry *entry);
  // Takes out the tables to close: least recently released beyond `limit`
  // (0: none by count), then expired ones nobody holds.
  std::vector<ClosingTable> CollectToClose(uint64_t limit);
  bool NeedsFlusher(uint64_t limit) const;
  // Takes out every entry; their tables are the caller's to close.
  std::vector<ClosingTable> TakeAll(uint64_t *referenced);
  TableInodeEntry *Lookup(const std::string &path) const;
  // Entries with references, newest first.
  std::vector<TableInodeEntry *> Referenced() const;

 private:
  std::map<std::string, TableInodeEntry *> lookup_;
  TableInodeList refed_;
  TableInodeList unrefed_;
  TableInodeList expired_;
};

}  // namespace tesk
