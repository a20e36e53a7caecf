// The cache's side of the unreachable location-server file: its path, the
// reordering of the table at start (servers remembered as unreachable go
// last) and the update after every rebuild from the location server's list.
#include <algorithm>

#include "cidcache/cid_cache_types.h"
#include "cidcache/grix_peer_text.h"
#include "cidcache/unreachable_grix_file.h"
#include "platform/trace.h"
#include "rpc/binding/rpc_binding.h"

namespace tesk {

namespace {

constexpr size_t kUnreachablePathMax = 256;

}  // namespace

void CidCache::SetUnreachableGrixFilePath() {
  const std::string folder = UnreachableGrixFolder(options_.tempFolder);
  const std::string path = folder.empty() ? std::string() : UnreachableGrixFilePath(folder);
  unreachableGrixFile_ = path.size() <= kUnreachablePathMax ? path : std::string();
}

int CidCache::GetNumAdditionalPorts() {
  UnreachableFileImage image;
  UnreachableGrixTable table;
  if (unreachableGrixFile_.empty() || !ReadUnreachableFile(unreachableGrixFile_, &image) ||
      !FindUnreachableRecord(image, clusterName_, &table)) {
    TESK_TRACE(Cidcache, Debug, "unreachableGrix info not available");
    return 0;
  }
  // A count from the file is bounded by the binding table.
  const int ports = std::max(0, std::min(table.numAdditionalIpPorts, kGrixTabSz - 1));
  TESK_TRACE(Cidcache, Debug, "Number of additional ports: %d", ports);
  return ports;
}

void CidCache::RearrangeUnreachableGrixsLocked() {
  UnreachableFileImage image;
  UnreachableGrixTable table;
  if (unreachableGrixFile_.empty() || !ReadUnreachableFile(unreachableGrixFile_, &image) ||
      !FindUnreachableRecord(image, clusterName_, &table)) {
    TESK_TRACE(Cidcache, Debug, "unreachableGrix info not available");
    return;
  }
  const int found = table.TotalAddresses();
  TESK_TRACE(Cidcache, Debug, "Number of unreachable grix ips: %d", found);
  LogGrixBindingsLocked(false);
  if (numGrixBindings_ == 0 || found == 0 || found == numGrixBindings_ || table.entries.empty()) {
    return;
  }
  std::vector<RpcBinding *> unreachable;
  for (size_t i = 0; i < table.entries.size(); ++i) {
    if (table.entries[i].addresses.empty()) {
      TESK_TRACE(Cidcache, Debug, "grix index %d has 0 ips", static_cast<int>(i));
      continue;
    }
    GrixHostEntry host;
    host.addresses = table.entries[i].addresses;
    host.port = table.entries[i].port;
    if (RpcBinding *binding = GrixBindingForHost(host)) {
      char peer[kPeerTextSize];
      binding->FormatCurrentPeer(peer, sizeof peer);
      TESK_TRACE(Cidcache, Info, "Unreachable grix %s from file", peer);
      unreachable.push_back(binding);
    }
  }
  auto isUnreachable = [&](RpcBinding *binding) {
    return std::find(unreachable.begin(), unreachable.end(), binding) != unreachable.end();
  };
  int front = 0;
  int back = numGrixBindings_ - 1;
  while (back > front) {
    if (isUnreachable(grixBindings_[back])) {
      --back;
    } else {
      std::swap(grixBindings_[front], grixBindings_[back]);
      std::swap(grixBindingInfo_[front], grixBindingInfo_[back]);
      ++front;
    }
  }
  LogGrixBindingsLocked(true);
}

void CidCache::LogGrixBindingsLocked(bool rearranged) {
  GTrace *trace = CurrentTrace();
  if (!trace || !trace->Enabled(TraceModule::Cidcache, TraceLevel::Debug)) return;
  for (int i = 0; i < numGrixBindings_; ++i) {
    char peer[kPeerTextSize];
    GrixPeerText(grixBindings_[i], peer, sizeof peer);
    if (rearranged) {
      TESK_TRACE(Cidcache, Debug, "Rearranged grix %s at index %d", peer, i);
    } else {
      TESK_TRACE(Cidcache, Debug, "grix %s at index %d", peer, i);
    }
  }
}

int CidCache::PersistUnreachableGrixsLocked(const std::vector<GrixNodeRecord> &records,
                                            int additionalPorts) {
  UnreachableGrixTable fresh;
  fresh.numAdditionalIpPorts = additionalPorts;
  int addresses = 0;
  for (const GrixNodeRecord &record : records) {
    if (record.valid || record.addresses.empty()) continue;
    // The file holds 50 entries and 100 addresses: the first ones are kept.
    if (fresh.entries.size() == static_cast<size_t>(kUnreachableEntries) ||
        addresses + static_cast<int>(record.addresses.size()) > kUnreachableAddresses) {
      break;
    }
    fresh.entries.push_back({record.addresses, record.port});
    addresses += static_cast<int>(record.addresses.size());
  }
  if (unreachableGrixFile_.empty()) return 0;
  UnreachableFileImage image;
  if (!ReadUnreachableFile(unreachableGrixFile_, &image)) {
    TESK_TRACE(Cidcache, Debug, "Persisted grix infomation not available");
  }
  UnreachableGrixTable old;
  bool corrupt = false;
  FindUnreachableRecord(image, clusterName_, &old, &corrupt);
  if (corrupt) {
    TESK_TRACE(Cidcache, Debug, "unreachableGrixInfo corrupted in disk");
  } else if (!UnreachableTablesDiffer(old, fresh)) {
    TESK_TRACE(Cidcache, Debug, "No need to persist unreachablegrixs");
    return 0;
  }
  TESK_TRACE(Cidcache, Debug, "Persisting grixinfo to local uid file");
  if (!PutUnreachableRecord(&image, clusterName_, fresh)) return -1;
  return WriteUnreachableFile(unreachableGrixFile_, image);
}

}  // namespace tesk
