/*
 * Finds the tablet of a row key in memory and falls back to a lookup callback on a miss. A cached
 * node sits in two structures at once: its table's ordered set, searched by key range, and one
 * process-wide recency list. A single mutex guards the list and the sets, so set, list and count
 * change together under it. A miss runs the callback with the mutex released and then hands the
 * new node over for insertion, which pushes out overlapping tablets and afterwards trims the list.
 * Nodes taken out of the cache are deleted after the mutex is released.
 */
#include "table/tablet_cache.h"

#include <cerrno>
#include <mutex>
#include <vector>

#include "fs/client/client_settings.h"
#include "platform/clock_lease.h"
#include "platform/trace.h"
#include "table/key_log_text.h"
#include "table/rpc/table_rpc.h"

namespace tesk {

namespace {

// `head` is the sentinel of a circular list: `head.next` is the tablet used last, `head.prev` the
// next to be evicted, and an empty list points at itself. `count` is changed under `lock`, but
// being atomic it can be read without it.
struct CacheState {
  std::mutex lock;
  TabletCacheNode head{nullptr};
  std::atomic<uint64_t> count{0};
};

// Allocated once and never freed, so the cache stays usable by code that still runs while the
// process's static objects are destroyed.
CacheState &State() {
  static CacheState *state = new CacheState();
  return *state;
}

// The caller holds the lock. The node ends up linked to itself, so a second Unlink changes
// nothing; the table's set and the count are left to the caller.
void Unlink(TabletCacheNode *node) {
  node->prev->next = node->next;
  node->next->prev = node->prev;
  node->prev = node->next = node;
}

// `node` must be out of the list already, else its former neighbours would go on pointing at it.
void LinkFront(CacheState &s, TabletCacheNode *node) {
  node->next = s.head.next;
  node->prev = &s.head;
  s.head.next->prev = node;
  s.head.next = node;
}

// A node standing for the one key `key`: it is equivalent to the cached
// tablet that holds the key.
TabletCacheNode KeyProbe(std::string_view key) {
  TabletCacheNode probe(nullptr);
  probe.entry.startKey.assign(key.data(), key.size());
  probe.entry.endKey = probe.entry.startKey;
  // A trailing zero byte gives the direct successor in byte order: no string sorts between "ab"
  // and "ab\0", so the range from one to the other covers just "ab".
  probe.entry.endKey.push_back('\0');
  return probe;
}

int64_t NowMs() { return LeasedMonotonicNanos() / 1'000'000; }

// The slow-call line of a lookup that found its tablet, hit or miss.
void ReportSlowLookup(TableHandle *table, const PlainFid &tablet, int32_t threshold,
                      int64_t start) {
  // This test has to come first: with the threshold off, the caller passes 0 as `start` and the
  // elapsed time would mean nothing.
  if (threshold <= 0) return;
  const int64_t elapsed = NowMs() - start;
  if (elapsed < threshold) return;
  const PlainFid &t = table->fid();
  TESK_TRACE(Tabletcache, Error,
             "GetTableEntry for table %s with fid %llu.%llu.%llu, tablet %llu.%llu.%llu "
             "took %lld ms",
             table->pathText(), (unsigned long long)t.cid, (unsigned long long)t.cinum,
             (unsigned long long)t.uniq, (unsigned long long)tablet.cid,
             (unsigned long long)tablet.cinum, (unsigned long long)tablet.uniq,
             (long long)elapsed);
}

// Takes `node` itself out of its table's set: among the nodes equivalent to
// it, else (an order that no longer holds) by a walk of the whole set.
void EraseExactly(TabletCacheNode *node) {
  // The caller holds the lock, and `owner` must be set, which is not so for a probe node.
  auto &tablets = node->owner->tablets;
  auto range = tablets.equal_range(node);
  for (auto it = range.first; it != range.second; ++it) {
    if (*it == node) {
      tablets.erase(it);
      return;
    }
  }
  for (auto it = tablets.begin(); it != tablets.end(); ++it) {
    if (*it == node) {
      tablets.erase(it);
      return;
    }
  }
}

}  // namespace

uint64_t TabletCache::Count() { return State().count.load(); }

// A setting of zero or less counts as a limit of 1.
uint64_t TabletCache::Limit() {
  const int32_t limit = Settings().tabletCacheLimit;
  return limit > 0 ? static_cast<uint64_t>(limit) : 1;
}

int TabletCache::GetTablet(TableHandle *table, FennClient *client, std::string_view key,
                           TabletEntry *out, bool withPartitions) {
  return GetTablet(
      table,
      [client](TableHandle *t, std::string_view k, TabletEntry *e, bool partitions) {
        return LookupTablet(client, t, k, e, partitions);
      },
      key, out, withPartitions);
}

int TabletCache::GetTablet(TableHandle *table, const TabletLookup &lookup, std::string_view key,
                           TabletEntry *out, bool withPartitions) {
  const int32_t threshold = Settings().slowOpsThresholdMs.load();
  const int64_t start = threshold > 0 ? NowMs() : 0;
  CacheState &s = State();
  PlainFid tablet;
  bool hit = false;
  {
    std::lock_guard<std::mutex> lock(s.lock);
    TabletCacheNode probe = KeyProbe(key);
    auto it = table->tablets.find(&probe);
    if (it != table->tablets.end()) {
      TabletCacheNode *node = *it;
      TESK_TRACE(Tabletcache, Debug, "TabletCache HIT VALID search table %s, key %s TE[%s,%s]",
                 table->pathText(), KeyLogText(key).c_str(),
                 KeyLogText(node->entry.startKey).c_str(),
                 KeyLogText(node->entry.endKey).c_str());
      Unlink(node);
      LinkFront(s, node);
      // Copied while the lock is held, since another thread may evict and delete the node as soon
      // as it is released.
      out->CopyFrom(node->entry);
      tablet = node->entry.fid;
      hit = true;
    }
  }
  if (hit) {
    ReportSlowLookup(table, tablet, threshold, start);
    return 0;
  }
  TESK_TRACE(Tabletcache, Debug, "TabletCache GetTablet MISS search table %s, key %s",
             table->pathText(), KeyLogText(key).c_str());
  // Filled without the lock, so a slow lookup does not hold up other threads. Two threads may miss
  // on the same key and both ask; AddTablet then keeps one node.
  auto *node = new TabletCacheNode(table);
  int error = lookup(table, key, &node->entry, withPartitions);
  // The set's order rests on the ranges, so an entry with a disordered range is turned away before
  // it can be inserted.
  if (error == 0 && !node->entry.RangeIsOrdered()) error = EINVAL;
  if (error != 0) {
    delete node;
    return error;
  }
  // The answer is taken out before AddTablet, which owns the node from then on and may delete it
  // before returning.
  out->CopyFrom(node->entry);
  tablet = node->entry.fid;
  AddTablet(table, node);
  ReportSlowLookup(table, tablet, threshold, start);
  return 0;
}

// Takes ownership of `node`. Cached ranges that overlap the new one compare equivalent to it, so
// equal_range yields exactly the tablets to be replaced, for example both halves when a merged
// tablet arrives.
void TabletCache::AddTablet(TableHandle *table, TabletCacheNode *node) {
  CacheState &s = State();
  std::vector<TabletCacheNode *> removed;
  {
    std::lock_guard<std::mutex> lock(s.lock);
    auto range = table->tablets.equal_range(node);
    // One overlapping node that is the same tablet means another thread cached it first: that node
    // is kept and moved to the front, and the new one is dropped.
    if (range.first != range.second && std::next(range.first) == range.second &&
        (*range.first)->entry.SameTablet(node->entry)) {
      Unlink(*range.first);
      LinkFront(s, *range.first);
      delete node;
      return;
    }
    for (auto it = range.first; it != range.second; ++it) {
      Unlink(*it);
      s.count.fetch_sub(1);
      removed.push_back(*it);
    }
    table->tablets.erase(range.first, range.second);
    table->tablets.insert(node);
    LinkFront(s, node);
    s.count.fetch_add(1);
    TESK_TRACE(Tabletcache, Debug, "TabletCache AddTablet tablename=%s, TE[%s,%s]",
               table->pathText(), KeyLogText(node->entry.startKey).c_str(),
               KeyLogText(node->entry.endKey).c_str());
  }
  for (TabletCacheNode *old : removed) delete old;
  // Called after the lock's scope has ended, because TrimLru takes the same non-recursive mutex.
  TrimLru();
}

void TabletCache::TrimLru() {
  CacheState &s = State();
  const uint64_t limit = Limit();
  // A cheap test without the lock, repeated under it because other threads may have trimmed
  // meanwhile. Reaching the limit is enough: with a limit of 100, the insert that makes 100 evicts
  // one and leaves 99. One call removes at most one tablet.
  if (s.count.load() < limit) return;
  TabletCacheNode *victim = nullptr;
  {
    std::lock_guard<std::mutex> lock(s.lock);
    if (s.count.load() < limit || s.head.prev == &s.head) return;
    victim = s.head.prev;
    TESK_TRACE(Tabletcache, Debug,
               "TabletCache LRU threshold crossed items = %llu limit = %llu ..removing tablet "
               "%llu.%llu.%llu",
               (unsigned long long)s.count.load(), (unsigned long long)limit,
               (unsigned long long)victim->entry.fid.cid,
               (unsigned long long)victim->entry.fid.cinum,
               (unsigned long long)victim->entry.fid.uniq);
    // Erasing by key would take any equivalent node: the one destroyed
    // below must be the one that leaves the set.
    EraseExactly(victim);
    Unlink(victim);
    s.count.fetch_sub(1);
  }
  delete victim;
}

void TabletCache::RemoveTablet(TableHandle *table, const TabletEntry &entry) {
  CacheState &s = State();
  TabletCacheNode *removed = nullptr;
  {
    std::lock_guard<std::mutex> lock(s.lock);
    // The start key finds whichever tablet covers that key now; SameTablet then decides whether it
    // is still the one the caller means.
    TabletCacheNode probe = KeyProbe(entry.startKey);
    auto it = table->tablets.find(&probe);
    if (it != table->tablets.end() && (*it)->entry.SameTablet(entry)) {
      removed = *it;
      table->tablets.erase(it);
      Unlink(removed);
      s.count.fetch_sub(1);
    }
  }
  delete removed;
}

void TabletCache::Clear(TableHandle *table) {
  CacheState &s = State();
  std::set<TabletCacheNode *, TabletRangeOrder> old;
  {
    std::lock_guard<std::mutex> lock(s.lock);
    TESK_TRACE(Tabletcache, Debug, "TabletCache clear %s has %lld map=%p", table->pathText(),
               (long long)table->tablets.size(), (const void *)&table->tablets);
    for (TabletCacheNode *node : table->tablets) {
      TESK_TRACE(Tabletcache, Debug, "TabletCache removing name %s %llu.%llu.%llu %p\n",
                 table->pathText(), (unsigned long long)node->entry.fid.cid,
                 (unsigned long long)node->entry.fid.cinum,
                 (unsigned long long)node->entry.fid.uniq, (const void *)node);
      Unlink(node);
      s.count.fetch_sub(1);
    }
    // The swap empties the table's set in one step and keeps the pointers, so the nodes can be
    // deleted outside the lock.
    old.swap(table->tablets);
  }
  for (TabletCacheNode *node : old) delete node;
}

}  // namespace tesk
