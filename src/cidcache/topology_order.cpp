#include "cidcache/topology_order.h"

#include <random>
#include <utility>

#include "cidcache/grix_backoff.h"
#include "wire/cluster_defaults.h"

namespace tesk {

int32_t TopologyDistance(std::string_view a, std::string_view b) {
  const size_t m = a.size();
  const size_t n = b.size();
  if (m < 1 || a[0] != '/' || n < 1 || b[0] != '/') return kUnknownDistance;
  size_t i = 0;
  size_t j = 0;
  while (i < n && i < m && a[i] == b[i]) {
    if (a[i] == '/') j = i;
    ++i;
  }
  if (i == m) {
    if (i == n || b[i] == '/') j = i;
  } else if (i == n && a[i] == '/') {
    j = i;
  }
  int32_t distance = 0;
  for (size_t k = j; k < m; ++k) distance += a[k] == '/';
  for (size_t k = j; k < n; ++k) distance += b[k] == '/';
  return distance;
}

void SortByDistance(std::vector<int32_t> *scores, std::vector<int> *order) {
  const size_t count = scores->size();
  if (count < 2) return;
  for (size_t i = 0; i + 1 < count; ++i) {
    for (size_t k = i + 1; k < count; ++k) {
      if ((*scores)[k] < (*scores)[i]) {
        std::swap((*scores)[i], (*scores)[k]);
        std::swap((*order)[i], (*order)[k]);
      }
    }
  }
  if ((*scores)[0] >= kUnknownDistance) return;
  size_t best = 1;
  while (best < count && (*scores)[best] == (*scores)[0]) ++best;
  if (best == 1) return;
  std::minstd_rand generator(NowSeconds() + 1);
  for (size_t k = best; k-- > 0;) {
    const size_t r = generator() % best;
    if (r != k) std::swap((*order)[k], (*order)[r]);
  }
}

std::vector<int> ComputeServerDistances(
    const google::protobuf::RepeatedPtrField<fs::Server> &servers, int first, int count,
    std::string_view client) {
  std::vector<int> order;
  std::vector<int32_t> scores;
  for (int i = 0; i < count; ++i) {
    const fs::Server &server = servers.Get(first + i);
    order.push_back(i);
    scores.push_back(server.has_text11() ? TopologyDistance(client, server.text11())
                                         : kUnknownDistance);
  }
  SortByDistance(&scores, &order);
  return order;
}

void OrderServersByTopology(fs::grix::ContainerInfo *info, std::string_view client) {
  const int n = info->aservers_size();
  const int u = info->unreachableservers_size();
  if (u > n) return;
  const int k = n - u;
  const std::vector<int> reachable = ComputeServerDistances(info->aservers(), 0, k, client);
  const std::vector<int> unreachable =
      ComputeServerDistances(info->unreachableservers(), 0, u, client);
  google::protobuf::RepeatedPtrField<fs::Server> ordered;
  for (int position : reachable) *ordered.Add() = info->aservers(position);
  for (int position : unreachable) *ordered.Add() = info->unreachableservers(position);
  info->mutable_aservers()->Swap(&ordered);
}

void OrderVolumesByTopology(fs::grix::ContainerRootLookupResponse *reply,
                            std::string_view client) {
  const int copies = reply->containers_size();
  if (copies < 2 || reply->volprops_size() != copies) return;
  std::vector<int64_t> values(copies, 0);
  int64_t max = 0;
  bool anyMirrorInfo = false;
  for (int i = 0; i < copies; ++i) {
    const auto &props = reply->volprops(i);
    if (props.has_mirrorinfo()) {
      values[i] = static_cast<int64_t>(props.mirrorinfo().num23());
      if (!anyMirrorInfo || values[i] > max) max = values[i];
      anyMirrorInfo = true;
    }
  }
  const int64_t limit =
      max - int64_t{static_cast<int64_t>(ClusterDefaults().maxmirrorlag())} * 1000;
  std::vector<int> order;
  std::vector<int32_t> scores;
  for (int i = 0; i < copies; ++i) {
    const auto &props = reply->volprops(i);
    order.push_back(i);
    if (values[i] < limit) {
      scores.push_back(kDroppedCopy);
    } else if (props.has_topology()) {
      scores.push_back(TopologyDistance(client, props.topology().topologypath()));
    } else {
      scores.push_back(kUnknownDistance);
    }
  }
  SortByDistance(&scores, &order);
  google::protobuf::RepeatedPtrField<fs::grix::ContainerInfo> containers;
  google::protobuf::RepeatedPtrField<fs::grix::VolumeProperties> props;
  for (int i = 0; i < copies; ++i) {
    if (scores[i] == kDroppedCopy) continue;
    *containers.Add() = reply->containers(order[i]);
    *props.Add() = reply->volprops(order[i]);
  }
  reply->mutable_containers()->Swap(&containers);
  reply->mutable_volprops()->Swap(&props);
}

}  // namespace tesk
