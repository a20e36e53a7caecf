// The full tablet map of a table: every tablet's start key and fid, asked
// of the table server a thousand at a time, kept for the map lifetime
// within the client's table-cache budget, and served by bisection.
#include <algorithm>

#include "fs/client/client_settings.h"
#include "platform/clock_lease.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "table/info/table_info.h"
#include "table/key_log_text.h"
#include "table/rpc/table_rpc.h"
#include "table/table_handle.h"

namespace tesk {

namespace {

constexpr uint32_t kTabletsPerFetch = 1000;
// Fetches started again because the map changed between its pages.
constexpr int kMaxRefetches = 8;

#define FID_OF(f) (unsigned long long)(f).cid, (unsigned long long)(f).cinum, \
                  (unsigned long long)(f).uniq

uint64_t NowMs() { return static_cast<uint64_t>(LeasedRealtimeNanos() / 1'000'000); }

// Counts the start key and the serialised fid, not the memory of the vector: a 10-byte key with a
// 12-byte message costs 22.
uint32_t CostOf(const std::string &startKey, const PlainFid &fid) {
  fs::FidMsg message;
  ToFidMsg(fid, &message);
  return static_cast<uint32_t>(startKey.size() + message.ByteSizeLong());
}

}  // namespace

// Needs the stripe held and tabletMap_ set. Emptiness is tested first because clearing a map
// leaves its fetch time behind.
bool TableInfo::MapValidLocked() {
  TESK_TRACE(Client, Debug, "PrefetchedTabletMap::IsValid for fid %llu.%llu.%llu", FID_OF(fid_));
  if (tabletMap_->entries.empty()) {
    TESK_TRACE(Client, Debug, "No cached tablet entries found for fid %llu.%llu.%llu",
               FID_OF(fid_));
    return false;
  }
  const uint64_t now = NowMs();
  if (now >= tabletMap_->fetchTimeMs &&
      now - tabletMap_->fetchTimeMs <= Settings().tabletMapTtlMs) {
    TESK_TRACE(Client, Debug,
               "Tablet map found in the cache for fid %llu.%llu.%llu with %u tablet entries",
               FID_OF(fid_), (unsigned)tabletMap_->entries.size());
    return true;
  }
  TESK_TRACE(Client, Debug, "Cached tablet map has expired for fid %llu.%llu.%llu", FID_OF(fid_));
  return false;
}

// Relies on the entries being in ascending key order, as the paged fetch appends them. With the
// start keys empty, g and p, a request from k to p begins at g, the tablet that contains k, and
// takes in p as well, since the end is inclusive.
void TableInfo::FillFromCacheLocked(std::string_view start, std::string_view end,
                                    fs::TabletLookupResponse *response) {
  TESK_TRACE(Client, Debug, "PrefetchedTabletMap::FillFromCache for fid %llu.%llu.%llu",
             FID_OF(fid_));
  const std::vector<TabletMapEntry> &entries = tabletMap_->entries;
  size_t first = 0;
  if (!start.empty() && entries.size() >= 2) {
    // The entry with the greatest start key not above `start`.
    auto after = std::upper_bound(entries.begin(), entries.end(), start,
                                  [](std::string_view key, const TabletMapEntry &e) {
                                    return CompareKeys(key, e.startKey) < 0;
                                  });
    first = after == entries.begin() ? 0 : static_cast<size_t>(after - entries.begin()) - 1;
  }
  int added = 0;
  for (size_t i = first; i < entries.size(); ++i) {
    if (!end.empty() && CompareKeys(entries[i].startKey, end) > 0) break;
    fs::TabletDesc *desc = response->add_tablets();
    ToFidMsg(entries[i].fid, desc->mutable_fid());
    desc->set_startkey(entries[i].startKey);
    // The last tablet runs to the table's end: the empty key of the first.
    desc->set_endkey(i + 1 < entries.size() ? entries[i + 1].startKey : entries[0].startKey);
    ++added;
  }
  response->set_status(0);
  // The size of the whole map, not the number of tablets added; PopulateTabletStats divides the
  // table totals by this field.
  response->set_totaltablets(static_cast<uint32_t>(entries.size()));
  response->set_tabletmapversion(tabletMap_->version);
  TESK_TRACE(Client, Debug,
             "PrefetchedTabletMap::FillFromCache for fid %llu.%llu.%llu added %d entries",
             FID_OF(fid_), added);
}

// Needs the stripe held and returns the freed bytes, which must still be taken off the budget
// outside the lock. The TabletMap object stays, with its fetching flag and condition variable,
// because other threads may be waiting on them.
uint32_t TableInfo::ClearTabletMapLocked() {
  if (!tabletMap_) return 0;
  TESK_TRACE(Client, Debug, "PrefetchedTabletMap::ClearTabletMap for fid %llu.%llu.%llu",
             FID_OF(fid_));
  tabletMap_->entries.clear();
  tabletMap_->version = 0;
  const uint32_t freed = tabletMap_->bytes;
  tabletMap_->bytes = 0;
  return freed;
}

uint32_t TableInfo::ClearTabletMap() {
  std::lock_guard<std::mutex> lock(stripe_);
  return ClearTabletMapLocked();
}

void TableInfo::DiscardTabletMap() {
  TESK_TRACE(Client, Debug, "ClearPrefetchedTabletMap for fid %llu.%llu.%llu", FID_OF(fid_));
  const uint32_t freed = ClearTabletMap();
  if (freed != 0 && budget_ != nullptr) budget_->Change(-static_cast<int64_t>(freed));
}

uint32_t TableInfo::tabletMapVersion() {
  std::lock_guard<std::mutex> lock(stripe_);
  return tabletMap_ ? tabletMap_->version : 0;
}

// Pages until a tablet with an empty end key; a page of another map
// version than the first starts the fetch again.
int TableInfo::FetchTabletMap(FennClient *client, std::vector<TabletMapEntry> *entries,
                              uint32_t *version, uint32_t *cost) {
  // The first try and up to eight restarts, then kAgain. Each try drops the entries and cost
  // gathered before, so pages of two map versions are not mixed.
  for (int fetch = 0; fetch <= kMaxRefetches; ++fetch) {
    entries->clear();
    *cost = 0;
    std::string cursor;
    bool firstPage = true;
    bool changed = false;
    for (;;) {
      fs::TabletLookupResponse page;
      int err = GetTabletsRPC(client, owner_, cursor, kTabletsPerFetch, &page);
      // A negative call error is made positive; the response's own status counts only when the
      // call succeeded.
      if (err < 0) err = -err;
      if (err == 0) err = page.status();
      if (err != 0) {
        TESK_TRACE(Client, Error, "GetTabletsRPC failed for startkey = [%s]",
                   KeyLogText(cursor).c_str());
        return err;
      }
      const uint32_t pageVersion = static_cast<uint32_t>(page.tabletmapversion());
      if (firstPage) {
        *version = pageVersion;
        firstPage = false;
        // The server still has the cached map: nothing more to ask for, the
        // cached entries stay.
        std::lock_guard<std::mutex> lock(stripe_);
        // Success with no entries tells GetFullTabletMap that its cached map is current; an empty
        // cache is fetched even when the versions agree. The lock ends with this branch, before
        // the next server call.
        if (pageVersion == tabletMap_->version && !tabletMap_->entries.empty()) {
          entries->clear();
          return 0;
        }
      } else if (pageVersion != *version) {
        changed = true;
        break;
      }
      for (const fs::TabletDesc &desc : page.tablets()) {
        entries->push_back(TabletMapEntry{desc.startkey(), ToPlainFid(desc.fid())});
        *cost += CostOf(desc.startkey(), entries->back().fid);
      }
      // An empty end key marks the table's last tablet; an empty page also stops the loop, as it
      // has no end key to go on from.
      if (page.tablets_size() == 0 || page.tablets(page.tablets_size() - 1).endkey().empty()) {
        return 0;
      }
      cursor = page.tablets(page.tablets_size() - 1).endkey();
    }
    if (!changed) return 0;
    TESK_TRACE(Client, Debug,
               "Tablet map of fid %llu.%llu.%llu changed while fetched, fetching again",
               FID_OF(fid_));
  }
  return kAgain;
}

// One thread fetches while others wait. The thread that finds no valid map sets fetching, releases
// the stripe for the budget and server calls, then installs the result and wakes the waiters,
// which test the map again; after a failure the first of them to run becomes the next fetcher.
// Callers must not hold the stripe.
int TableInfo::GetFullTabletMap(FennClient *client, std::string_view start,
                                std::string_view end, fs::TabletLookupResponse *response) {
  TESK_TRACE(Client, Debug, "GetFullTabletMap for fid %llu.%llu.%llu", FID_OF(fid_));
  response->Clear();
  {
    std::unique_lock<std::mutex> lock(stripe_);
    if (tabletMap_) {
      tabletMap_->fetchDone.wait(lock, [this] { return !tabletMap_->fetching; });
      if (MapValidLocked()) {
        TESK_TRACE(Client, Debug, "Found cached tablet map for fid %llu.%llu.%llu", FID_OF(fid_));
        FillFromCacheLocked(start, end, response);
        return 0;
      }
    } else {
      tabletMap_ = std::make_unique<TabletMap>();
    }
    // Set in the same locked block as the test above, so only one thread gets past. From here on
    // every path must reach the reset below, or the waiters sleep forever; add no early return.
    tabletMap_->fetching = true;
  }
  int result = 0;
  std::vector<TabletMapEntry> entries;
  uint32_t version = 0, cost = 0;
  // At the maximum no server call is made, and the error clears the old map below. AtMaximum may
  // evict another table, which can share this stripe, so the stripe must be free here.
  if (budget_ != nullptr && budget_->AtMaximum()) {
    TESK_TRACE(Client, Error,
               "GetFullTabletMap for fid %llu.%llu.%lluTable Cache Info already at maximum",
               FID_OF(fid_));
    result = kNoMemory;
  } else {
    TESK_TRACE(Client, Debug, "Sending RPC to fetch tablet map for fid %llu.%llu.%llu",
               FID_OF(fid_));
    result = FetchTabletMap(client, &entries, &version, &cost);
  }
  if (result != 0) {
    TESK_TRACE(Client, Error, "GetFullTabletMap failed for fid %llu.%llu.%llu, error = %lld",
               FID_OF(fid_), (long long)result);
    entries.clear();
    cost = 0;
  }
  uint32_t freed = 0;
  {
    std::lock_guard<std::mutex> lock(stripe_);
    TabletMap &map = *tabletMap_;
    TESK_TRACE(Client, Debug, "tabletList for fid %llu.%llu.%llu = %p", FID_OF(fid_),
               static_cast<void *>(&map));
    if (result == 0 && version == map.version && !map.entries.empty()) {
      // The server still has the cached version: only its time is renewed.
      TESK_TRACE(
          Client, Debug,
          "Cached tablet map is already at the latest version %u for table fid %llu.%llu.%llu",
          version, FID_OF(fid_));
      cost = 0;
    } else {
      // A map emptied while the server said it still had it is asked for
      // again by the next call.
      if (result == 0 && entries.empty()) result = kAgain;
      // Clearing comes first, since it reads the old byte count that map.bytes is about to
      // overwrite. On failure this leaves an empty map with version 0.
      freed = ClearTabletMapLocked();
      map.entries = std::move(entries);
      map.bytes = cost;
      if (result == 0) map.version = version;
    }
    if (result == 0) {
      map.fetchTimeMs = NowMs();
      TESK_TRACE(
          Client, Debug,
          "Cached tablet map with %u entries and version %u for fid %llu.%llu.%llu at %llu ms",
          (unsigned)map.entries.size(), map.version, FID_OF(fid_),
          (unsigned long long)map.fetchTimeMs);
      FillFromCacheLocked(start, end, response);
    }
    map.fetching = false;
    map.fetchDone.notify_all();
  }
  if (budget_ != nullptr) {
    if (cost != 0 || freed != 0) {
      // One net change: 500 new bytes over 300 freed report 200. Both are widened to signed first,
      // as 300 new over 500 freed must come out as -200.
      budget_->Change(static_cast<int64_t>(cost) - static_cast<int64_t>(freed));
      TESK_TRACE(Client, Debug, "TabletMap for %llu.%llu.%llu cached for %d bytes", FID_OF(fid_),
                 (int)cost);
    }
    budget_->Trim();
  }
  return result;
}

// Pages through the server's tablets without touching the cached map. With tablets starting at the
// empty key, g and p, counting from the empty key to h gives 2. On an error the count keeps the
// tablets seen so far.
int TableInfo::CountTabletsInRange(FennClient *client, std::string_view start,
                                   std::string_view end, uint32_t *count) {
  *count = 0;
  std::string cursor(start);
  for (;;) {
    fs::TabletLookupResponse page;
    int err = GetTabletsRPC(client, owner_, cursor, kTabletsPerFetch, &page);
    if (err < 0) err = -err;
    if (err == 0) err = page.status();
    if (err != 0) return err;
    for (const fs::TabletDesc &desc : page.tablets()) {
      // Start keys arrive in ascending order, so the first one above end finishes the count.
      if (CompareKeys(desc.startkey(), end) > 0) return 0;
      ++*count;
    }
    if (page.tablets_size() == 0) return 0;
    cursor = page.tablets(page.tablets_size() - 1).endkey();
    if (cursor.empty()) return 0;
  }
}

}  // namespace tesk
