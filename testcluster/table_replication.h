// What the simulated table server knows of replication: per table the
// replicas and secondary indexes it lists with the status it keeps for
// each, per container its share of a table's replication statistics, per
// tablet its replicated time, the forced compactions asked for, and the
// cluster's gateways. Tests set it up; the table server reads it.
// Thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "dbserver.pb.h"
#include "testcluster/fs_namespace.h"

namespace tesk {
namespace testcluster {

struct SimGateway {
  std::vector<uint32_t> ipv4;                 // host order
  std::vector<std::array<uint8_t, 16>> ipv6;  // network order
  int32_t port = 0;
};

class ReplicationModel {
 public:
  // A replica (or, with `index`, a secondary index) of `table`, with the
  // status the server lists for it; a descriptor without an id takes the
  // status's.
  void AddReplica(const SimFid &table, const fs::TableReplicaDesc &desc,
                  const fs::TableReplicaStatus &status, bool index);
  // Container `cid`'s share of the statistics of `table`.
  void SetContainerShare(uint32_t cid, const SimFid &table,
                         const std::vector<fs::TableReplicaStatus> &statuses);
  void SetTabletReplTime(const SimFid &tablet, int64_t time, bool done);
  // Each ask of the tablet's replicated time raises it by `step` after the
  // answer.
  void SetTabletReplTimeRise(const SimFid &tablet, int64_t step);
  void SetGateways(const std::vector<SimGateway> &gateways, std::optional<int> source);

  // Server side.
  void List(const SimFid &table, bool indexes, bool stats, fs::TableReplicaListResponse *out);
  // False when the container has no share of the table.
  bool Share(uint32_t cid, const SimFid &table, fs::TableActivity *out);
  // The tablet's replicated time and flag (0 and false when never set).
  std::pair<int64_t, bool> ReplTime(const SimFid &tablet);
  void Gateways(fs::GatewayLookupResponse *out);
  void RecordCompaction(const SimFid &tablet, int type);
  std::vector<int> Compactions(const SimFid &tablet);

 private:
  struct Listed {
    std::vector<fs::TableReplicaDesc> descs;
    std::vector<fs::TableReplicaStatus> statuses;
  };
  std::mutex mutex_;
  std::map<SimFid, Listed> replicas_;
  std::map<SimFid, Listed> indexes_;
  std::map<std::pair<uint32_t, SimFid>, std::vector<fs::TableReplicaStatus>> shares_;
  std::map<SimFid, std::pair<int64_t, bool>> replTimes_;
  std::map<SimFid, int64_t> replTimeRise_;
  std::vector<SimGateway> gateways_;
  std::optional<int> gatewaySource_;
  std::map<SimFid, std::vector<int>> compactions_;
};

}  // namespace testcluster
}  // namespace tesk
