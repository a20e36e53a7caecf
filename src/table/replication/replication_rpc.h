// table/replication: the tables a table feeds and is fed by (replicas,
// secondary indexes, change logs), their statistics across the containers of
// the table's volume, and whether secondary indexes have caught up with a
// put. Uses table/admin, table/rpc and src/table.
//
// Listing of a table's replicas and secondary indexes, the replication
// statistics gathered from the containers of its volume, and whether its
// indexes have caught up with a put. Results as the other table calls: 0,
// a positive error, or the location seam's error negated.
#pragma once

#include <cstdint>

#include "dbserver.pb.h"
#include "fs/cache/plain_fid.h"

namespace tesk {

class FennClient;
class TableHandle;

constexpr uint16_t kTableReplicaListProc = 64;
constexpr uint16_t kTableReplicaStatsProc = 65;
constexpr uint16_t kTabletBucketReplTimeProc = 122;

struct ReplicaListOptions {
  bool wantStats = false;   // the server lists one status per entry
  bool listFlag = false;    // request field 6, passed through
  bool refreshNow = false;  // with wantStats: fresh statistics of every container
  bool indexes = false;     // the secondary indexes instead of the replicas
  bool listFlag2 = false;   // request field 8, passed through
  uint64_t schemaVersion = 0;
};

// Lists the replicas or indexes of table `table` into `response`. `open`
// (may be null) is the open table whose per-user index cache serves and
// keeps index lists asked without statistics.
int ListTableReplicas(FennClient *client, const PlainFid &table, TableHandle *open,
                      const ReplicaListOptions &options, fs::TableReplicaListResponse *response);

// The index list of an open table: from its cache, else from the server,
// with one schema refresh and a second ask after a failure.
int GetTableIndexList(FennClient *client, TableHandle *table,
                      fs::TableReplicaListResponse *response);

// Asks every other container of the table's volume for its share of the
// statistics and merges the answers into `activity` (pass an empty one).
int GetTableReplicationStats(FennClient *client, const PlainFid &table,
                             fs::TableActivity *activity);
// One container's share into `activity`.
int GetTableReplicationStatsOnCid(FennClient *client, const PlainFid &table, uint32_t cid,
                                  fs::TableReplicaStatsRequest *request,
                                  fs::TableReplicaStatsResponse *response,
                                  fs::TableActivity *activity);

// Whether every index of the table has been brought up to the put of time
// stamp `putTime`, and otherwise how long to wait (milliseconds). The outs
// stay untouched when the listing fails.
int HaveIndexesSynced(FennClient *client, TableHandle *table, int64_t putTime, bool *synced,
                      int64_t *waitMs);

// The replicated time of one tablet (request prepared by the caller): 0,
// 34 or 116 straight from the reply, another error from the reply policy,
// or the seam's error negated.
int DBCheckTabletSyncStateRPC(FennClient *client, TableHandle *table,
                              fs::TabletBucketReplTimeRequest *request,
                              fs::TabletBucketReplTimeResponse *response);

}  // namespace tesk
