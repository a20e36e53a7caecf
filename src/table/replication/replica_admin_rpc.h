// The tables a table feeds (replicas, secondary indexes, change logs, all
// described by a TableReplicaDesc) and the tables that feed it (upstreams):
// added, changed, removed and listed at the table server (program 35),
// addressed to the container of the table's own file id. Results: 0, a
// positive error from the reply policy or the server, or the location
// seam's error negated; a refused add beyond the table's limit is 22.
#pragma once

#include <cstdint>

#include "dbserver.pb.h"
#include "fs/cache/plain_fid.h"

namespace tesk {

class FennClient;

// The limit of replicas, indexes or upstreams of a table, as the failure
// lines report it.
constexpr long long kMaxTableReplicas = 64;

// Adds the replica `desc` (sent with the table as its source); a
// descriptor in a state other than replicating asks for the add with copy.
// `setup` (may be null) goes without its replication user. The version
// out is written on success only; the three info outs (each may be null)
// on every path, 1 (not supported) for what the reply does not say.
int AddTableReplica(FennClient *client, const PlainFid &table, const fs::TableReplicaDesc &desc,
                    const fs::TableReplAutoSetupInfo *setup, uint64_t *schemaVersion,
                    int *directCopyInfo, int *changeLogInfo, int *indexInfo);
int AddTableReplicaWithSetup(FennClient *client, const PlainFid &table,
                             const fs::TableReplicaDesc &desc,
                             const fs::TableReplAutoSetupInfo *setup, uint64_t *schemaVersion,
                             int *directCopyInfo);
// `topic` may be null.
int EditTableReplica(FennClient *client, const PlainFid &table, const char *clusterName,
                     const char *replicaPath, const char *topic, bool allColumns,
                     const fs::TableReplicaDesc &desc, uint64_t *schemaVersion);
int EditTableReplica(FennClient *client, const PlainFid &table, const char *clusterName,
                     const char *replicaPath, bool allColumns, const fs::TableReplicaDesc &desc,
                     uint64_t *schemaVersion);
int RemoveTableReplica(FennClient *client, const PlainFid &table,
                       const fs::TableReplicaDesc &desc);

// After a good add every tablet of the table is asked to refresh its
// schema to the version of the reply; `schemaVersion` is required.
int AddTableUpstream(FennClient *client, const PlainFid &table, const fs::TableUpstreamDesc &desc,
                     uint64_t *schemaVersion);
int RemoveTableUpstream(FennClient *client, const PlainFid &table,
                        const fs::TableUpstreamDesc &desc);
int ListTableUpstreams(FennClient *client, const PlainFid &table,
                       fs::TableUpstreamListResponse *response);

}  // namespace tesk
