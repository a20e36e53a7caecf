/*
 * Keeps four lookup tables for security policies, all built on one chained hash table with a
 * single lock. An insert normalises its key, a name cut at its first zero or an id list copied
 * into a fixed array, and hands it with a hash to Put(); a lookup does the same with Get() and
 * turns a miss into 0, an empty name or an empty list. Init() has to run before a table is of use:
 * until then Put() drops entries and Get() finds nothing.
 */
#include "cidcache/policy_caches.h"

#include <algorithm>
#include <cstring>

#include "platform/trace.h"
#include "rpc/runtime/murmur_hash.h"

namespace tesk {

// Tries each number upwards from n. A request for 4096 skips 4097 (17 * 241) and the even 4098 and
// gives 4099; 65536 gives 65537.
uint32_t PolicyCachePrimeAtOrAbove(int64_t n) {
  if (n <= 2)
    return 2;
  for (uint64_t c = static_cast<uint64_t>(n);; ++c) {
    if (c % 2 == 0)
      continue;
    // Multiples of 2, 3 and 5 are gone after this, so the trial division can begin at 7. The
    // primes 3 and 5 themselves pass.
    if ((c % 3 == 0 && c != 3) || (c % 5 == 0 && c != 5))
      continue;
    bool prime = true;
    for (uint64_t d = 7; d * d <= c; d += 2) {
      if (c % d == 0) {
        prime = false;
        break;
      }
    }
    if (prime)
      return static_cast<uint32_t>(c);
  }
}

bool PolicyIdList::operator==(const PolicyIdList &o) const {
  // The count is compared first, so only ids in use are looked at and the order matters.
  return count == o.count && std::equal(ids, ids + count, o.ids);
}

// The result does not depend on order: {1, 2} and {2, 1} both hash to 3 and share a bucket. The
// key comparison in FindLocked() keeps them apart.
uint32_t PolicyIdList::Hash() const {
  uint32_t h = 0;
  for (uint32_t i = 0; i < count; ++i)
    h ^= ids[i];
  return h;
}

// Drops all entries and sizes the table anew. It takes no lock, so it must finish before other
// threads use the table.
template <class Key, class Value>
void PolicyTable<Key, Value>::Init(int requested) {
  heads_.clear();
  heads_.resize(PolicyCachePrimeAtOrAbove(requested));
  count_.store(0);
}

// The caller must hold mutex_ and use the returned node only while holding it, since Put() can
// overwrite the node's value.
template <class Key, class Value>
typename PolicyTable<Key, Value>::Node *
PolicyTable<Key, Value>::FindLocked(uint32_t bucket, const Key &key) {
  for (Node *n = heads_[bucket].get(); n != nullptr; n = n->next.get()) {
    if (n->key == key)
      return n;
  }
  return nullptr;
}

// An existing key keeps its node and place in the chain, and the entry count stays the same; only
// a new key adds a node.
template <class Key, class Value>
void PolicyTable<Key, Value>::Put(uint64_t bucketHash, const Key &key,
                                  const Value &value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (heads_.empty())
    return; // not initialised
  const uint32_t bucket = BucketOf(bucketHash);
  if (Node *n = FindLocked(bucket, key)) {
    n->value = value;
    return;
  }
  // The new node takes ownership of the old chain and then becomes the head, so a chain runs from
  // newest to oldest.
  auto node =
      std::make_unique<Node>(Node{key, value, std::move(heads_[bucket])});
  heads_[bucket] = std::move(node);
  count_.fetch_add(1, std::memory_order_relaxed);
}

// On a miss *value is left untouched, so callers must give it a default or reset it themselves.
template <class Key, class Value>
bool PolicyTable<Key, Value>::Get(uint64_t bucketHash, const Key &key,
                                  Value *value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (heads_.empty())
    return false;
  Node *n = FindLocked(BucketOf(bucketHash), key);
  if (n == nullptr)
    return false;
  *value = n->value;
  return true;
}

// The copies let the caller walk the entries after the lock is released, without seeing later
// changes.
template <class Key, class Value>
std::vector<std::pair<Key, Value>> PolicyTable<Key, Value>::Entries() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::pair<Key, Value>> out;
  for (const std::unique_ptr<Node> &head : heads_) {
    for (Node *n = head.get(); n != nullptr; n = n->next.get())
      out.emplace_back(n->key, n->value);
  }
  return out;
}

namespace {

// Names are compared as zero-terminated texts: a name stops at its first zero.
std::string CName(const std::string &name) { return std::string(name.c_str()); }

// Refuses 17 or more ids, and a null pointer unless the count is 0. On refusal the list is left as
// it was.
bool MakeList(const uint32_t *ids, uint32_t count, PolicyIdList *list) {
  if (count > kMaxPolicyIds || (count > 0 && ids == nullptr))
    return false;
  list->count = count;
  std::copy(ids, ids + count, list->ids);
  return true;
}

} // namespace

// ---- PolicyNameToIdCache ----

void PolicyNameToIdCache::Init(int requested) {
  table_.Init(requested);
  TESK_TRACE(Policycache, Info,
             "Init PolicyNameToIdCache with %d elements, %d buckets", requested,
             table_.BucketCount());
}

// HashCString() gets the same zero-terminated text as in Insert(), so this names the bucket an
// inserted name lands in.
uint32_t PolicyNameToIdCache::BucketOf(const std::string &name) const {
  return table_.BucketOf(HashCString(name.c_str()));
}

void PolicyNameToIdCache::Insert(const std::string &name, uint32_t id) {
  const std::string key = CName(name);
  table_.Put(HashCString(key.c_str()), key, id);
  TESK_TRACE(Policycache, Debug, "PolicyNameToIdCache Insert %s : %d", key, id);
}

// A name stored with id 0 looks the same to the caller as a name that is not cached.
uint32_t PolicyNameToIdCache::Lookup(const std::string &name) {
  const std::string key = CName(name);
  uint32_t id = 0;
  if (!table_.Get(HashCString(key.c_str()), key, &id))
    id = 0;
  TESK_TRACE(Policycache, Debug, "PolicyNameToIdCache Lookup %s : %d", key, id);
  return id;
}

std::vector<std::pair<std::string, uint32_t>> PolicyNameToIdCache::Entries() {
  return table_.Entries();
}

// ---- PolicyIdToNameCache ----

void PolicyIdToNameCache::Init(int requested) {
  table_.Init(requested);
  TESK_TRACE(Policycache, Info,
             "Init PolicyIdToNameCache with %d elements, %d buckets", requested,
             table_.BucketCount());
}

// The id serves as both hash and key: with 4099 buckets, id 5000 goes to bucket 901.
void PolicyIdToNameCache::Insert(uint32_t id, const std::string &name) {
  const std::string value = CName(name);
  table_.Put(id, id, value);
  TESK_TRACE(Policycache, Debug, "PolicyIdToNameCache Insert %d : %s", id,
             value);
}

std::string PolicyIdToNameCache::Lookup(uint32_t id) {
  std::string name;
  if (!table_.Get(id, id, &name))
    name.clear();
  TESK_TRACE(Policycache, Debug, "PolicyIdToNameCache Lookup %d : %s", id,
             name);
  return name;
}

// ---- CompositeIdToPolicyIdCache ----

void CompositeIdToPolicyIdCache::Init(int requested) {
  table_.Init(requested);
  TESK_TRACE(Policycache, Info,
             "Init CompositeIdToPolicyIdCache with %d elements, %d buckets",
             requested, table_.BucketCount());
}

// A refused list returns without a trace, and a list cached earlier for this composite id stays in
// place.
void CompositeIdToPolicyIdCache::Insert(uint32_t compositeId,
                                        const uint32_t *ids, uint32_t count) {
  PolicyIdList list;
  if (!MakeList(ids, count, &list))
    return;
  table_.Put(compositeId, compositeId, list);
  TESK_TRACE(Policycache, Debug, "CompositeIdToPolicyIdCache Insert key: %d",
             compositeId);
  for (uint32_t i = 0; i < list.count; ++i) {
    TESK_TRACE(Policycache, Debug,
               "CompositeIdToPolicyIdCache Insert val[%d] = %d", i,
               list.ids[i]);
  }
}

PolicyIdList CompositeIdToPolicyIdCache::Lookup(uint32_t compositeId) {
  PolicyIdList list;
  if (!table_.Get(compositeId, compositeId, &list))
    list = PolicyIdList();
  TESK_TRACE(Policycache, Debug, "CompositeIdToPolicyIdCache Lookup key: %d",
             compositeId);
  for (uint32_t i = 0; i < list.count; ++i) {
    TESK_TRACE(Policycache, Debug,
               "CompositeIdToPolicyIdCache Lookup val[%d] = %d", i,
               list.ids[i]);
  }
  return list;
}

// ---- PolicyIdToCompositeIdCache ----

void PolicyIdToCompositeIdCache::Init(int requested) {
  table_.Init(requested);
  TESK_TRACE(Policycache, Info,
             "Init PolicyIdToCompositeIdCache with %d elements, %d buckets",
             requested, table_.BucketCount());
}

// A refused list gives 0, which is also a valid bucket number, so 0 alone does not show that the
// list can be cached.
uint32_t PolicyIdToCompositeIdCache::BucketOf(const uint32_t *ids,
                                              uint32_t count) const {
  PolicyIdList list;
  return MakeList(ids, count, &list) ? table_.BucketOf(list.Hash()) : 0;
}

// The order of the ids is part of the key, so {1, 2} and {2, 1} can hold different composite ids.
void PolicyIdToCompositeIdCache::Insert(const uint32_t *ids, uint32_t count,
                                        uint32_t compositeId) {
  PolicyIdList list;
  if (!MakeList(ids, count, &list))
    return;
  table_.Put(list.Hash(), list, compositeId);
  for (uint32_t i = 0; i < list.count; ++i) {
    TESK_TRACE(Policycache, Debug,
               "PolicyIdToCompositeIdCache Insert key[%d] = %d", i,
               list.ids[i]);
  }
  TESK_TRACE(Policycache, Debug, "PolicyIdToCompositeIdCache Insert val: %d",
             compositeId);
}

uint32_t PolicyIdToCompositeIdCache::Lookup(const uint32_t *ids,
                                            uint32_t count) {
  PolicyIdList list;
  uint32_t compositeId = 0;
  // A refused list short-circuits before the table is asked, and compositeId keeps its initial 0.
  if (MakeList(ids, count, &list) &&
      !table_.Get(list.Hash(), list, &compositeId)) {
    compositeId = 0;
  }
  // Every id asked for is logged, also those of a list too long to cache.
  for (uint32_t i = 0; ids != nullptr && i < count; ++i) {
    TESK_TRACE(Policycache, Debug,
               "PolicyIdToCompositeIdCache Lookup key[%d] = %d", i, ids[i]);
  }
  TESK_TRACE(Policycache, Debug, "PolicyIdToCompositeIdCache Lookup val: %d",
             compositeId);
  return compositeId;
}

// Sizing happens in the constructor, before other threads can hold a reference, which suits an
// Init() that takes no lock. The requests give 4099 and 65537 buckets.
PolicyCaches::PolicyCaches() {
  nameToId.Init(4096);
  idToName.Init(4096);
  compositeToIds.Init(65536);
  idsToComposite.Init(65536);
}

} // namespace tesk
