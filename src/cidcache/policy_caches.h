// The client's security-policy caches: policy names to ids and back, and
// composite policy ids to their ordered policy-id lists and back. Tables are
// sized once to a prime bucket count and only grow; an existing key only
// has its value overwritten. 0, the empty name and the empty list mean "not
// cached".
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tesk {

// Smallest prime at or above `n` (2 for n below 2).
uint32_t PolicyCachePrimeAtOrAbove(int64_t n);

constexpr uint32_t kMaxPolicyIds = 16;

// An ordered list of at most 16 policy ids.
struct PolicyIdList {
  uint32_t ids[kMaxPolicyIds] = {};
  uint32_t count = 0;
  bool operator==(const PolicyIdList &o) const;
  // Exclusive-or of the ids in use.
  uint32_t Hash() const;
};

// A chained hash table with a fixed bucket count and one lock.
template <class Key, class Value> class PolicyTable {
public:
  void Init(int requested);
  uint32_t BucketCount() const { return static_cast<uint32_t>(heads_.size()); }
  // Entries ever added; read without the lock.
  int32_t EntryCount() const { return count_.load(std::memory_order_relaxed); }
  // Adds the key or overwrites its value.
  void Put(uint64_t bucketHash, const Key &key, const Value &value);
  // Copies the value out; false when the key is not cached.
  bool Get(uint64_t bucketHash, const Key &key, Value *value);
  // Copies of the entries, bucket by bucket and each chain in order, read
  // under the lock.
  std::vector<std::pair<Key, Value>> Entries();
  uint32_t BucketOf(uint64_t bucketHash) const {
    return heads_.empty() ? 0
                          : static_cast<uint32_t>(bucketHash % heads_.size());
  }

private:
  struct Node {
    Key key;
    Value value;
    std::unique_ptr<Node> next;
  };
  Node *FindLocked(uint32_t bucket, const Key &key);

  std::mutex mutex_;
  std::vector<std::unique_ptr<Node>> heads_;
  std::atomic<int32_t> count_{0};
};

class PolicyNameToIdCache {
public:
  void Init(int requested);
  void Insert(const std::string &name, uint32_t id);
  uint32_t Lookup(const std::string &name);
  int32_t EntryCount() const { return table_.EntryCount(); }
  uint32_t BucketCount() const { return table_.BucketCount(); }
  uint32_t BucketOf(const std::string &name) const;
  // Every cached {name, id}, in bucket and chain order, read under the lock.
  std::vector<std::pair<std::string, uint32_t>> Entries();

private:
  PolicyTable<std::string, uint32_t> table_;
};

class PolicyIdToNameCache {
public:
  void Init(int requested);
  void Insert(uint32_t id, const std::string &name);
  std::string Lookup(uint32_t id);
  int32_t EntryCount() const { return table_.EntryCount(); }
  uint32_t BucketCount() const { return table_.BucketCount(); }

private:
  PolicyTable<uint32_t, std::string> table_;
};

class CompositeIdToPolicyIdCache {
public:
  void Init(int requested);
  // Lists of more than 16 ids are not cached.
  void Insert(uint32_t compositeId, const uint32_t *ids, uint32_t count);
  // The cached list; count 0 when the composite id is not cached.
  PolicyIdList Lookup(uint32_t compositeId);
  int32_t EntryCount() const { return table_.EntryCount(); }
  uint32_t BucketCount() const { return table_.BucketCount(); }

private:
  PolicyTable<uint32_t, PolicyIdList> table_;
};

class PolicyIdToCompositeIdCache {
public:
  void Init(int requested);
  // Lists of more than 16 ids are not cached.
  void Insert(const uint32_t *ids, uint32_t count, uint32_t compositeId);
  // 0 when the list is not cached (always for more than 16 ids).
  uint32_t Lookup(const uint32_t *ids, uint32_t count);
  int32_t EntryCount() const { return table_.EntryCount(); }
  uint32_t BucketCount() const { return table_.BucketCount(); }
  uint32_t BucketOf(const uint32_t *ids, uint32_t count) const;

private:
  PolicyTable<PolicyIdList, uint32_t> table_;
};

// The four caches a client owns, made at its initialisation.
struct PolicyCaches {
  PolicyCaches();
  PolicyNameToIdCache nameToId;
  PolicyIdToNameCache idToName;
  CompositeIdToPolicyIdCache compositeToIds;
  PolicyIdToCompositeIdCache idsToComposite;
};

} // namespace tesk
