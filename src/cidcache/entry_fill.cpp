// Filling entries: the miss path (a container lookup at the location
// server), container information handed over by other requests, and the
// placement of each replica server in a shared server row.
#include <algorithm>
#include <cstring>

#include "cidcache/cid_cache_types.h"
#include "cidcache/grix_backoff.h"
#include "cidcache/server_buckets.h"
#include "cidcache/topology_order.h"
#include "platform/api_common_error_string.h"
#include "platform/trace.h"
#include "rpc/binding/rpc_binding.h"
#include "wire/container_record.h"

namespace tesk {

RpcBinding *CidCache::BindingFor(const fs::RpcBindingRequest &request) {
  fs::RpcBindingRequest copy(request);
  if (!copy.has_moduleidx()) copy.set_moduleidx(options_.rpcSlot);
  if (options_.secure) {
    copy.set_secure(true);
    if (!copy.has_keytype()) copy.set_keytype(fs::ServerKey);
  }
  return options_.rpcInstance >= 0 ? GetBindingToOn(options_.rpcInstance, copy)
                                   : tesk::GetBindingTo(copy);
}

int CidCache::GetBindingTo(uint32_t cid, const fs::Server &server, RpcBinding **bindings) {
  PortBucket buckets[kPortBuckets];
  BucketServerAddresses(server, addressKinds_.load(), options_.useSingleKrellPort, buckets);
  const int perServer = std::max<int>(1, std::min<int>(options_.bindingsPerServer, 4));
  int made = 0;
  int instance = 0;
  int i = 0;
  bool first = true;
  while (made < kMaxServerBindings) {
    const PortBucket &bucket = buckets[i];
    if (bucket.port == 0) {
      if (first) {
        TESK_TRACE(Cidcache, Debug, "No ports to cid %u", cid);
        return 0;
      }
      if (made >= perServer) break;
      i = 0;
      continue;
    }
    first = false;
    fs::RpcBindingRequest request;
    for (int a = 0; a < bucket.count; ++a) bucket.addresses[a].ToIPAddress(request.add_ips());
    request.set_port(bucket.port);
    request.set_clustername(clusterName_);
    if (perServer > 1) request.set_moduleidx(options_.rpcSlot + instance);
    request.set_flags(static_cast<uint32_t>(bucket.kind) | 8);
    request.set_peerid(server.serverid());
    if (RpcBinding *binding = BindingFor(request)) {
      if (bucket.rdmaPort != 0) binding->SetRdmaPort(bucket.rdmaPort);
      bindings[made++] = binding;
    }
    instance = (instance + 1) % perServer;
    if (++i == kPortBuckets) {
      if (made >= perServer) break;
      i = 0;
    }
  }
  return made;
}

bool CidCache::ValidateContainerInfo(uint32_t cid, const fs::grix::ContainerInfo &info,
                                     bool needMaster) {
  if (info.aservers_size() == 0) {
    TESK_TRACE(Cidcache, Error, "No servers found for cid %lld in received cInfo",
               static_cast<long long>(cid));
    return false;
  }
  if (needMaster && !info.has_mserver()) {
    TESK_TRACE(Cidcache, Error, "No master found for cid %llu in received cInfo",
               static_cast<unsigned long long>(cid));
    return false;
  }
  for (const fs::Server &server : info.aservers()) {
    if (ServerHasAddress(server)) return true;
  }
  TESK_TRACE(Cidcache, Error, "Received cInfo has %d aservers with no ips for cid: %llu",
             info.aservers_size(), static_cast<unsigned long long>(cid));
  return false;
}

void CidCache::InvalidateServerRowsLocked(RpcBinding *const *bindings, int count) {
  for (int i = 0; i < count; ++i) {
    const int row = RowOfBindingLocked(bindings[i]);
    if (row <= 0 || row >= static_cast<int>(rows_.size()) || rows_[row].valid_ == 0) continue;
    if (IsKvStoreClient() && row == 1) continue;
    invalidServerCount_.fetch_add(1);
    rows_[row].valid_ = 0;
    NoteChangeLocked();
    TESK_TRACE(Cidcache, Debug, "Invalidate serverIdx %d as we got new serverInfo", row);
  }
}

// The row of a server whose bindings are `bindings`: a valid row that
// holds one of them (replaced when checkPorts finds another binding set),
// else a new row.
uint16_t CidCache::PlaceServerLocked(const fs::Server &server, RpcBinding *const *bindings, int count,
                                     const std::string &hostName, bool checkPorts) {
  auto holdsAny = [&](const ServerRow &row) {
    for (int b = 0; b < row.numBindings_; ++b) {
      for (int n = 0; n < count; ++n) {
        if (row.rpcBinding_[b] == bindings[n]) return true;
      }
    }
    return false;
  };
  int found = RowOfBindingLocked(bindings[0]);
  if (found <= 0 || found >= static_cast<int>(rows_.size()) || rows_[found].valid_ == 0 ||
      !holdsAny(rows_[found])) {
    found = 0;
    for (size_t r = 1; r < rows_.size(); ++r) {
      if (rows_[r].valid_ != 0 && holdsAny(rows_[r])) {
        found = static_cast<int>(r);
        break;
      }
    }
  }
  if (found > 0) {
    ServerRow &row = rows_[found];
    bool same = row.numBindings_ == count;
    for (int b = 0; same && b < count; ++b) same = row.rpcBinding_[b] == bindings[b];
    if (!checkPorts || same || (IsKvStoreClient() && found == 1)) {
      if (!hostName.empty()) row.hostName_ = hostName;
      row.serverId_ = server.serverid();
      for (int b = 0; b < count; ++b) bindingRow_[bindings[b]] = static_cast<uint16_t>(found);
      return static_cast<uint16_t>(found);
    }
    InvalidateServerRowsLocked(bindings, count);
  }
  if (rows_.size() >= 0xffff) return 0;
  rows_.emplace_back();
  const uint16_t index = static_cast<uint16_t>(rows_.size() - 1);
  ServerRow &row = rows_.back();
  row.hostName_ = hostName;
  row.serverId_ = server.serverid();
  for (int b = 0; b < count; ++b) {
    row.rpcBinding_[b] = bindings[b];
    bindingRow_[bindings[b]] = index;
  }
  row.numBindings_ = count;
  TESK_TRACE(Cidcache, Info, "PopulateEntry(%s): Adding server index %lld",
             hostName.empty() ? "(nil)" : hostName.c_str(), static_cast<long long>(index));
  return index;
}

void CidCache::PopulateEntry(Entry *entry, const fs::grix::ContainerInfo &received,
                             const char *srcCluster, bool checkPorts, const char *) {
  if (IsSnapshotContainer(received)) entry->flags_ |= Entry::kIsSnapshot;
  else entry->flags_ &= ~Entry::kIsSnapshot;
  if (IsMirrorContainer(received)) entry->flags_ |= Entry::kIsMirror;
  else entry->flags_ &= ~Entry::kIsMirror;
  fs::grix::ContainerInfo info(received);
  if (GetCidCacheSettings().serverIndex.load() == -1) {
    OrderServersByTopology(&info, topology_);
    if (info.aservers_size() > kMaxEntryServers && info.has_mserver()) {
      for (int p = 0; p < info.aservers_size(); ++p) {
        if (info.aservers(p).serverid() != info.mserver().serverid()) continue;
        if (p >= kMaxEntryServers) {
          fs::Server displaced = info.aservers(kMaxEntryServers - 1);
          *info.mutable_aservers(kMaxEntryServers - 1) = info.mserver();
          *info.mutable_aservers(p) = displaced;
        }
        break;
      }
    }
  }
  const int n = info.aservers_size();
  const int reachable = ReachableServerCount(info);
  entry->volId_ = ContainerVolumeId(info);
  const uint16_t oldMaster = entry->masterIdx_;
  std::vector<uint16_t> local, remote, unreachable;
  const uint64_t now = NowSeconds();
  for (int i = 0; i < n && i < kMaxEntryServers; ++i) {
    const fs::Server &server = info.aservers(i);
    if (!ServerHasAddress(server)) {
      TESK_TRACE(Cidcache, Error, "ContainerInfo reported with a server with no ips for cid: %llu",
                 static_cast<unsigned long long>(entry->cid_));
      continue;
    }
    std::string hostName;
    for (const fs::IPAddress &address : server.ips()) {
      if (!address.hostname().empty()) {
        hostName = address.hostname();
        break;
      }
    }
    RpcBinding *bindings[kMaxServerBindings] = {};
    const int count = GetBindingTo(entry->cid_, server, bindings);
    if (count == 0) continue;
    const uint16_t rowIndex = PlaceServerLocked(server, bindings, count, hostName, checkPorts);
    if (rowIndex == 0) continue;
    ServerRow &row = rows_[rowIndex];
    if (server.has_braskgwinfo()) AttachGatewayLocked(entry->cid_, rowIndex, server);
    if (i >= reachable) {
      unreachable.push_back(rowIndex);
      continue;
    }
    if (row.deadTime_ != 0 && now >= row.deadTime_ && now - row.deadTime_ >= 300) {
      row.deadTime_ = 0;
      TESK_TRACE(Cidcache, Debug, "PopulateEntry: marking %s alive", row.hostName_.c_str());
    }
    if (bindings[0]->state() == RpcBinding::State::kLocal) local.push_back(rowIndex);
    else remote.push_back(rowIndex);
  }
  int placed = 0;
  for (const auto *list : {&local, &remote, &unreachable}) {
    for (uint16_t row : *list) entry->serverIdx_[placed++] = row;
  }
  entry->numServers_ = static_cast<uint8_t>(placed);
  for (int64_t &time : entry->failTime_) time = 0;
  entry->flags_ &= ~Entry::kHasFailTimes;
  if (info.has_mserver()) {
    RpcBinding *bindings[kMaxServerBindings] = {};
    const int count = GetBindingTo(entry->cid_, info.mserver(), bindings);
    entry->masterIdx_ = count > 0 ? static_cast<uint16_t>(RowOfBindingLocked(bindings[0])) : 0;
  } else {
    TESK_TRACE(Cidcache, Error, "GRIX did not return master for the cid:%llu",
               static_cast<unsigned long long>(entry->cid_));
  }
  if (placed > 0 && ChooseServer(entry, false) == 0) {
    const uint16_t revive = oldMaster ? oldMaster : entry->masterIdx_ ? entry->masterIdx_
                                                                      : entry->serverIdx_[0];
    if (revive && revive < rows_.size()) rows_[revive].deadTime_ = 0;
  }
  entry->srcCluster_ = srcCluster ? srcCluster : entry->srcCluster_;
  entry->fillTime_ = NowSeconds();
  entriesChanged_.store(true);
  NoteChangeLocked();
}

int CidCache::ContainerLookup(uint32_t cid, bool useMaster, bool isUpd, bool quiet,
                              fs::grix::ContainerInfo *info) {
  fs::grix::ContainerLookupRequest request;
  request.add_cids(static_cast<int32_t>(cid));
  AddCredentials(request.mutable_creds());
  request.set_iptype(GetIpType());
  request.set_needbraskgw(useMaster);
  request.set_flag11(true);
  int numTries = 0;
  int tryAgainAnswers = 0;
  int error = 0;
  for (;;) {
    fs::grix::ContainerLookupResponse reply;
    RpcBinding *used = nullptr;
    const int e = SendToGrix(fs::GrixProgramId, 4, request, &reply, useMaster, &used);
    bool exhausted = false;
    if (IsTicketError(e)) {
      TESK_TRACE(Cidcache, Error,
                 "ContainerLookup RPC failed since there is %s to reach GRIX. Use tesklogin to "
                 "obtain a ticket and retry",
                 TicketErrorName(e));
      return e;
    }
    if (e != 0) {
      if (!quiet) {
        TESK_TRACE(Cidcache, Error, "ContainerLookup RPC failed with error %s(%d) for cid %u",
                   ApiCommonErrorString(e), e, cid);
      }
      exhausted = MoveToNextGrix(used, &numTries, useMaster, true);
      if (HardMountNow() || !exhausted) {
        SleepMillis(static_cast<uint64_t>(GrixFastBackoff(exhausted, numTries, HardMountNow())) * 1000);
      }
      error = kGrixTryAgain;
    } else {
      const int status = reply.status();
      if (status == kGrixNoSuchContainer) {
        if (!quiet) {
          TESK_TRACE(Cidcache, Error, "ContainerLookup RPC failed with error %s(%d) for cid %u",
                     ApiCommonErrorString(status), status, cid);
        }
        PurgeVolumeNamesForCid(cid);
        return kGrixNoSuchContainer;
      }
      if (status == kGrixRetry) {
        ++numTries;
        if (!GetCidCacheSettings().softMount.load()) {
          hardMount_.store(true);
        } else if (!HardMountNow() && numTries >= 3) {
          return kGrixRetry;
        }
        if (useMaster) {
          if (++tryAgainAnswers >= kMaxTryAgainAnswers) return kGrixRetry;
          GrixBackoff(numTries, HardMountNow());
        } else {
          exhausted = MoveToNextGrix(used, &numTries, false, true);
        }
        error = kGrixTryAgain;
      } else if (status == kGrixNotMaster) {
        useMaster = true;
        exhausted = MoveToNextGrix(used, &numTries, true, false);
        error = kGrixNotMaster;
      } else if (status == 0) {
        if (reply.containers_size() == 0 || reply.containers(0).aservers_size() == 0) {
          TESK_TRACE(Cidcache, Error,
                     "ContainerLookup failed, grix returned empty list, no servers found for cid %u",
                     cid);
          return 19;
        }
        if (isUpd && !reply.containers(0).has_mserver()) return 19;
        *info = reply.containers(0);
        return 0;
      } else {
        TESK_TRACE(Cidcache, Error, "ContainerLookup RPC failed with error %s(%d) for cid %u",
                   ApiCommonErrorString(status), status, cid);
        return status;
      }
    }
    if (!HardMountNow() && exhausted) return error;
  }
}

CidCache::Entry *CidCache::AllocateAndFillEntry(uint32_t cid, bool isUpd,
                                                std::unique_lock<std::mutex> *lock, int *error,
                                                bool wantGateway, bool quiet) {
  for (int pass = 0;; ++pass) {
    bool isNew = false;
    Entry *entry = LockAndGetEntry(cid, &isNew, lock);
    if (!isNew) {
      if (isUpd && entry->masterIdx_ == 0) {
        RemoveAndDeleteUnlocked(entry);
        lock->unlock();
        if (pass == 0) continue;
        TESK_TRACE(Cidcache, Error, "No master found for cid %llu even after retry",
                   static_cast<unsigned long long>(cid));
        *error = 19;
        return nullptr;
      }
      *error = 0;
      return entry;
    }
    lock->unlock();
    fs::grix::ContainerInfo info;
    const int result = ContainerLookup(cid, wantGateway, isUpd, quiet, &info);
    lock->lock();
    if (result == 0) {
      PopulateEntry(entry, info, nullptr, true, "ContainerLookup");
      if (entry->numServers_ > 0) {
        entry->flags_ |= Entry::kValid;
        WakeEntryWaiters(entry);
        *error = 0;
        return entry;
      }
      // Servers listed, none reachable through a binding: a failed fill,
      // never a valid entry that later callers would wait on.
      *error = 19;
    } else {
      *error = result;
    }
    RemoveAndDeleteUnlocked(entry);
    lock->unlock();
    return nullptr;
  }
}

RpcBinding *CidCache::InsertEntry(uint32_t cid, const fs::grix::ContainerInfo &info,
                                  bool useMaster, bool isMirror, const char *srcCluster,
                                  bool onMasterFailover, bool onlyIfNew, bool checkPorts,
                                  const char *callerName) {
  if (!ValidateContainerInfo(cid, info, useMaster)) return nullptr;
  bool isNew = false;
  std::unique_lock<std::mutex> lock;
  Entry *entry = LockAndGetEntry(cid, &isNew, &lock);
  if (!onlyIfNew || isNew) PopulateEntry(entry, info, srcCluster, checkPorts, callerName);
  if (entry->numServers_ == 0) {
    RemoveAndDeleteUnlocked(entry);
    return nullptr;
  }
  if (isNew) {
    entry->flags_ |= Entry::kValid;
    WakeEntryWaiters(entry);
  }
  if (!isMirror) entry->flags_ &= ~Entry::kIsMirror;
  if (onMasterFailover) entry->flags_ |= Entry::kOnMasterFailover;
  NoteChangeLocked();
  const uint16_t row = useMaster ? entry->masterIdx_ : entry->serverIdx_[0];
  RpcBinding *result =
      row != 0 && row < rows_.size() && rows_[row].numBindings_ > 0 ? rows_[row].rpcBinding_[0]
                                                                     : nullptr;
  AppendToLru(entry);
  return result;
}

RpcBinding *CidCache::AddEntriesForCid(uint32_t cid, const std::vector<IpAddr> &addresses,
                                       const std::vector<uint16_t> &ports, bool useMaster,
                                       const char *callerName) {
  fs::grix::ContainerInfo info;
  const size_t count = std::min(addresses.size(), ports.size());
  for (size_t i = 0; i < count; ++i) {
    fs::IPAddress *address = info.add_aservers()->add_ips();
    addresses[i].ToIPAddress(address);
    address->set_port(ports[i]);
    if (i == 0) *info.mutable_mserver() = info.aservers(0);
  }
  if (!ValidateContainerInfo(cid, info, useMaster)) return nullptr;
  return InsertEntry(cid, info, useMaster, false, nullptr, false, false, false, callerName);
}

RpcBinding *CidCache::AddEntryForCid(uint32_t cid, int32_t volumeId, const fs::Server &server,
                                     bool useMaster) {
  fs::grix::ContainerInfo info;
  info.set_volid(volumeId);
  *info.add_aservers() = server;
  *info.mutable_mserver() = server;
  return InsertEntry(cid, info, useMaster, false, nullptr, false, false, false, "cidCacheInit");
}

int CidCache::GetServerHostsForCid(uint32_t cid, std::vector<std::string> *hostNames,
                                   std::vector<uint16_t> *ports, std::string *masterHost,
                                   uint16_t *masterPort) {
  if (const uint32_t rw = GetRWCid(cid)) cid = rw;
  std::unique_lock<std::mutex> lock;
  int error = 0;
  Entry *entry = AllocateAndFillEntry(cid, masterHost || masterPort, &lock, &error, false, false);
  if (!entry) return -error;
  if (hostNames && ports) {
    for (int i = 0; i < entry->numServers_; ++i) {
      const ServerRow &row = rows_[entry->serverIdx_[i]];
      if (row.hostName_.empty()) continue;
      hostNames->push_back(row.hostName_);
      ports->push_back(row.numBindings_ > 0 ? row.rpcBinding_[0]->port() : 0);
    }
  }
  if (entry->masterIdx_ != 0) {
    const ServerRow &row = rows_[entry->masterIdx_];
    // A copy: a refill may replace the row's name while the caller holds it.
    if (masterHost && !row.hostName_.empty()) *masterHost = row.hostName_;
    if (masterPort && row.numBindings_ > 0) *masterPort = row.rpcBinding_[0]->port();
  }
  AppendToLru(entry);
  return 0;
}

int CidCache::GetServerAddressesForCid(uint32_t cid, std::vector<IpAddr> *addresses,
                                       std::vector<uint16_t> *ports) {
  std::unique_lock<std::mutex> lock;
  int error = 0;
  Entry *entry = AllocateAndFillEntry(cid, false, &lock, &error, false, false);
  if (!entry) return -error;
  for (int i = 0; i < entry->numServers_; ++i) {
    const ServerRow &row = rows_[entry->serverIdx_[i]];
    if (row.numBindings_ == 0) continue;
    RpcBinding *binding = row.rpcBinding_[0];
    addresses->push_back(binding->address_count() > 0 ? binding->address(0) : IpAddr());
    ports->push_back(binding->port());
  }
  AppendToLru(entry);
  return 0;
}

}  // namespace tesk
