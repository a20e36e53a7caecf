#include "testcluster/table_replication.h"

namespace tesk {
namespace testcluster {

void ReplicationModel::AddReplica(const SimFid &table, const fs::TableReplicaDesc &desc,
                                  const fs::TableReplicaStatus &status, bool index) {
  std::lock_guard<std::mutex> lock(mutex_);
  Listed &listed = index ? indexes_[table] : replicas_[table];
  listed.descs.push_back(desc);
  // A listed replica carries its id, the one its status names.
  if (!desc.has_replicaid()) listed.descs.back().set_replicaid(status.replicaid());
  listed.statuses.push_back(status);
}

void ReplicationModel::SetContainerShare(uint32_t cid, const SimFid &table,
                                         const std::vector<fs::TableReplicaStatus> &statuses) {
  std::lock_guard<std::mutex> lock(mutex_);
  shares_[{cid, table}] = statuses;
}

void ReplicationModel::SetTabletReplTime(const SimFid &tablet, int64_t time, bool done) {
  std::lock_guard<std::mutex> lock(mutex_);
  replTimes_[tablet] = {time, done};
}

void ReplicationModel::SetGateways(const std::vector<SimGateway> &gateways,
                                   std::optional<int> source) {
  std::lock_guard<std::mutex> lock(mutex_);
  gateways_ = gateways;
  gatewaySource_ = source;
}

void ReplicationModel::List(const SimFid &table, bool indexes, bool stats,
                            fs::TableReplicaListResponse *out) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto &all = indexes ? indexes_ : replicas_;
  auto it = all.find(table);
  if (it == all.end()) return;
  for (const auto &desc : it->second.descs) *out->add_replicas() = desc;
  if (!stats) return;
  for (const auto &status : it->second.statuses) *out->add_replicastats() = status;
}

bool ReplicationModel::Share(uint32_t cid, const SimFid &table, fs::TableActivity *out) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = shares_.find({cid, table});
  if (it == shares_.end()) return false;
  for (const auto &status : it->second) *out->add_replicastats() = status;
  return true;
}

std::pair<int64_t, bool> ReplicationModel::ReplTime(const SimFid &tablet) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = replTimes_.find(tablet);
  if (it == replTimes_.end()) return {0, false};
  const std::pair<int64_t, bool> answer = it->second;
  auto rise = replTimeRise_.find(tablet);
  if (rise != replTimeRise_.end()) it->second.first += rise->second;
  return answer;
}

void ReplicationModel::SetTabletReplTimeRise(const SimFid &tablet, int64_t step) {
  std::lock_guard<std::mutex> lock(mutex_);
  replTimeRise_[tablet] = step;
}

void ReplicationModel::Gateways(fs::GatewayLookupResponse *out) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const SimGateway &gateway : gateways_) {
    fs::IPPort *entry = out->add_gateways();
    entry->set_port(gateway.port);
    for (uint32_t ip : gateway.ipv4) entry->add_ips(static_cast<int32_t>(ip));
    for (const auto &bytes : gateway.ipv6) {
      entry->add_ipaddrs()->mutable_ipv6()->set_ip(bytes.data(), bytes.size());
    }
  }
  if (gatewaySource_) out->set_source(static_cast<fs::GatewayLookupSource>(*gatewaySource_));
}

void ReplicationModel::RecordCompaction(const SimFid &tablet, int type) {
  std::lock_guard<std::mutex> lock(mutex_);
  compactions_[tablet].push_back(type);
}

std::vector<int> ReplicationModel::Compactions(const SimFid &tablet) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = compactions_.find(tablet);
  return it == compactions_.end() ? std::vector<int>{} : it->second;
}

}  // namespace testcluster
}  // namespace tesk
