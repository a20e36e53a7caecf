// src/table: the table state every front end shares: the tablet cache,
// table handles and the open tables of a client, tables opened as files,
// index lists per user, scanner ids and the log text of row keys. Below it,
// in order of use: table/rpc (one call per table-server procedure),
// table/admin (table, family and tablet administration), table/replication
// (replicas, secondary indexes and their sync state), table/common and
// table/c (the row interfaces and the C-side rows), table/filter (filter
// messages), table/put (put buffering), table/json (JSON tables) and
// table/stream (stream-server calls). The files here use table/rpc and,
// for the put buffers a table handle owns, table/put.
//
// The tablets of every open table that the client has learnt, shared by all
// clients of the process: per table the non-overlapping tablets in key
// order, one recency list and one limit on the number cached. A key's
// tablet is found here without a server call when cached; a miss asks the
// table server and caches the answer.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "table/table_handle.h"
#include "table/rpc/tablet_entry.h"

namespace tesk {

class FennClient;

struct TabletCacheNode {
  explicit TabletCacheNode(TableHandle *owner) : owner(owner) {}
  TabletCacheNode *prev = this;
  TabletCacheNode *next = this;
  TabletEntry entry;
  TableHandle *owner;
};

// Fills `entry` with the tablet that holds `key`: 0 or an error.
using TabletLookup =
    std::function<int(TableHandle *table, std::string_view key, TabletEntry *entry,
                      bool withPartitions)>;

class TabletCache {
 public:
  // 0 with `out` a copy of the tablet holding `key`, or the lookup's error
  // (the cache then stays as it was).
  static int GetTablet(TableHandle *table, FennClient *client, std::string_view key,
                       TabletEntry *out, bool withPartitions);
  static int GetTablet(TableHandle *table, const TabletLookup &lookup, std::string_view key,
                       TabletEntry *out, bool withPartitions);
  // Caches `node` in place of every cached tablet its range overlaps.
  static void AddTablet(TableHandle *table, TabletCacheNode *node);
  // Drops the cached tablet equal to `entry` (a newer one is left alone).
  static void RemoveTablet(TableHandle *table, const TabletEntry &entry);
  static void Clear(TableHandle *table);
  // Removes the least recently used tablet when the count reached the limit.
  static void TrimLru();

  // Tablets cached for all tables, and the limit.
  static uint64_t Count();
  static uint64_t Limit();
};

}  // namespace tesk
