// What the simulated table server keeps of a table's schema beside its
// tablets: its column families, the replicas, secondary indexes and change
// logs it feeds, and the upstream tables that feed it. Each change bumps
// the table's schema version. Held inside SimTable, under its lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dbserver.pb.h"
#include "testcluster/fs_namespace.h"

namespace tesk {
namespace testcluster {

// Every table starts with this family.
constexpr int32_t kSimDefaultFamilyId = 1;

struct SimTableSchema {
  SimTableSchema();

  // Families in creation order; each attribute record's SchemaFamily holds
  // the family's id and name.
  std::vector<fs::ColumnFamilyAttr> families;
  int32_t nextFamilyId = kSimDefaultFamilyId + 1;
  std::vector<fs::TableReplicaDesc> replicas;  // replicas, indexes and change logs
  uint32_t nextReplicaId = 1;                  // given to each replica added
  std::vector<fs::TableUpstreamDesc> upstreams;
  // Beyond these counts an add is refused with 7.
  size_t familyLimit = 64;
  size_t replicaLimit = 64;
  size_t upstreamLimit = 64;
  // Without gateways no index or change log can be fed.
  bool gatewaysConfigured = true;

  const fs::ColumnFamilyAttr *FindFamily(const std::string &name) const;
};

// A secondary index among a table's replicas.
bool SimIsIndexReplica(const fs::TableReplicaDesc &desc);

// The 16-byte uuid the server reports for the table of `fid`.
std::string SimTableUuid(const SimFid &fid);

}  // namespace testcluster
}  // namespace tesk
