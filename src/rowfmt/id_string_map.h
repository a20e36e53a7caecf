// Maps 32-bit ids (column-family ids) to strings through a chained hash
// table that the map does not own. A shared map serialises every one of its
// operations with its own mutex; a map that is not shared takes no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tesk {

struct IdHashNode {
  int32_t id;
  IdHashNode *next;
  std::string *value;  // may be null
};

// The table, sized and owned by its creator. Several nodes may share an id;
// lookups see the first of its chain.
struct IdHashTable {
  explicit IdHashTable(uint32_t buckets) : heads(buckets == 0 ? 1 : buckets, nullptr) {}
  ~IdHashTable();
  IdHashTable(const IdHashTable &) = delete;
  IdHashTable &operator=(const IdHashTable &) = delete;

  // The id widened with its sign to 64 bits, read as unsigned, modulo the
  // bucket count.
  uint32_t BucketOf(int32_t id) const;
  // Table-level operations, without any lock: their callers serialise them.
  void Insert(int32_t id, std::string *value);  // at the head of its chain
  bool RemoveFirst(int32_t id);                 // unlinks and frees the first node
  IdHashNode *Find(int32_t id) const;
  IdHashNode *FindInBucket(uint32_t bucket, int32_t id) const;
  // Frees every node (not the values); the buckets stay, empty.
  void FreeNodes();

  std::vector<IdHashNode *> heads;
  uint32_t entryCount = 0;
};

class IdStringMap {
 public:
  IdStringMap(bool isShare, IdHashTable *table);
  IdStringMap(const IdStringMap &) = delete;
  IdStringMap &operator=(const IdStringMap &) = delete;

  // The value of the first node with the id, or null.
  std::string *Lookup(int32_t id);
  // Stores `value` for `id`. Returns the previous value, which the caller
  // then owns, or null; `*inserted` tells whether `value` was stored (not
  // when an equal value is there already: the caller keeps `value`).
  std::string *Replace(int32_t id, std::string *value, bool *inserted);
  // Frees the value of every node (the nodes stay, without values).
  void DeleteValues();
  // Frees every node: all buckets empty, entry count 0.
  void Clear();
  // "isShare(<0|1>, size(<count>)" and one line per node with a value.
  std::string Dump();
  // For the table's owner: frees every node and the bucket array.
  static void DeleteAllBuckets(IdHashTable *table);

  bool isShare() const { return isShare_; }

 private:
  std::unique_lock<std::mutex> Guard();

  const bool isShare_;
  std::unique_ptr<std::mutex> mutex_;  // only when shared
  IdHashTable *table_;
};

}  // namespace tesk
