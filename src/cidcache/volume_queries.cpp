// Client open, the volume-name table and the container and volume queries
// to the location server.
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "cidcache/cid_cache_types.h"
#include "cidcache/grix_backoff.h"
#include "cidcache/grix_request_rules.h"
#include "cidcache/grix_peer_text.h"
#include "cidcache/topology_order.h"
#include "platform/api_common_error_string.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "rpc/binding/rpc_binding.h"
#include "wire/cluster_defaults.h"
#include "wire/container_record.h"
#include "wire/file_time.h"

namespace tesk {

namespace {

// NFS4_HEAPSIZE, when set, must start with a non-zero number of MiB.
int CheckHeapSizeVariable() {
  const char *value = getenv("NFS4_HEAPSIZE");
  if (!value) return 0;
  return strtol(value, nullptr, 10) == 0 ? kInvalid : 0;
}

}  // namespace

int CidCache::Init(const std::string &rootVolume, const CidCacheOptions &options,
                   uint32_t *rootCid) {
  if (options.grixHosts.empty()) {
    TESK_TRACE(Cidcache, Error, "Cluster's GRIX ip/port not provided, error EAGAIN");
    return kGrixTryAgain;
  }
  options_ = options;
  addressKinds_.store(options.addressKinds);
  SetKrellUtilKey();
  InitMemoryThresholds();
  SetUnreachableGrixFilePath();
  InitGrixBindings(options.grixHosts);
  {
    std::lock_guard<std::mutex> lock(grixLock_);
    RearrangeUnreachableGrixsLocked();
  }
  hardMount_.store(false);
  entriesChanged_.store(false);
  volNamesChanged_.store(false);
  const int result =
      GetCidForVolume(rootVolume, kVolLinkDefault, nullptr, rootCid, nullptr, true, true, nullptr);
  if (result != 0) {
    TESK_TRACE(Cidcache, Debug, "Lookup of volume %s failed, error %s(%lld): ", rootVolume,
               ApiCommonErrorString(result), static_cast<long long>(result));
  } else if (!GetCidCacheSettings().softMount.load()) {
    hardMount_.store(true);
  }
  if (const int heap = CheckHeapSizeVariable()) return heap;
  return result;
}

int CidCache::InitWithServer(uint32_t rootCid, const fs::Server &server,
                             const CidCacheOptions &options, uint32_t *rootCidOut) {
  options_ = options;
  addressKinds_.store(options.addressKinds);
  hardMount_.store(true);
  *rootCidOut = rootCid;
  if (RpcBinding *binding = AddEntryForCid(rootCid, 1, server, true)) {
    char peer[kPeerTextSize];
    GrixPeerText(binding, peer, sizeof peer);
    TESK_TRACE(Cidcache, Info, "krell binding (%s)", peer);
  }
  if (!options.grixHosts.empty()) {
    SetUnreachableGrixFilePath();
    InitGrixBindings(options.grixHosts);
    std::lock_guard<std::mutex> lock(grixLock_);
    RearrangeUnreachableGrixsLocked();
  }
  entriesChanged_.store(false);
  volNamesChanged_.store(false);
  return 0;
}

// ---- The volume-name table ----

int CidCache::VolumeNameBucket(const std::string &name) {
  const unsigned b0 = name.size() > 0 ? static_cast<unsigned char>(name[0]) : 0;
  const unsigned b1 = name.size() > 1 ? static_cast<unsigned char>(name[1]) : 0;
  return static_cast<int>((b0 + b1) % kVolumeNameBuckets);
}

CidCache::VolumeNameEntry *CidCache::FindVolumeNameLocked(const std::string &name,
                                                          const std::string *src) {
  for (VolumeNameEntry *entry = volBuckets_[VolumeNameBucket(name)]; entry; entry = entry->next) {
    if (entry->name != name) continue;
    if (!src && !entry->hasSrc) return entry;
    if (src && entry->hasSrc && entry->src == *src) return entry;
  }
  return nullptr;
}

void CidCache::RemoveVolumeNameEntryLocked(VolumeNameEntry *entry) {
  for (VolumeNameEntry **link = &volBuckets_[VolumeNameBucket(entry->name)]; *link;
       link = &(*link)->next) {
    if (*link == entry) {
      *link = entry->next;
      break;
    }
  }
  WakeWaiterStack(&entry->waiters);
  delete entry;
  volNamesChanged_.store(true);
}

void CidCache::SetVolumeNameCid(const std::string &name, uint32_t cid) {
  std::lock_guard<std::mutex> lock(volNameLock_);
  VolumeNameEntry *entry = nullptr;
  for (VolumeNameEntry *e = volBuckets_[VolumeNameBucket(name)]; e; e = e->next) {
    if (e->name == name) {
      entry = e;
      break;
    }
  }
  if (!entry) {
    entry = new VolumeNameEntry;
    entry->name = name;
    entry->time = static_cast<int64_t>(NowMillis());
    VolumeNameEntry *&head = volBuckets_[VolumeNameBucket(name)];
    entry->next = head;
    head = entry;
    volNamesChanged_.store(true);
  }
  entry->cid = cid;
}

void CidCache::RemoveVolumeName(const std::string &name) {
  std::lock_guard<std::mutex> lock(volNameLock_);
  VolumeNameEntry **link = &volBuckets_[VolumeNameBucket(name)];
  while (*link) {
    VolumeNameEntry *entry = *link;
    if (entry->name != name) {
      link = &entry->next;
      continue;
    }
    *link = entry->next;
    // Its waiters ask again; an entry whose lookup is in flight belongs to
    // the looking thread until the answer comes.
    WakeWaiterStack(&entry->waiters);
    if (entry->cid != 0) {
      delete entry;
    } else {
      entry->detached = true;
    }
    volNamesChanged_.store(true);
  }
}

void CidCache::ResetVolumeNameEntry(const std::string &name, uint32_t cid) {
  std::lock_guard<std::mutex> lock(volNameLock_);
  for (VolumeNameEntry *entry = volBuckets_[VolumeNameBucket(name)]; entry; entry = entry->next) {
    if (entry->name == name && entry->cid == cid) entry->time = 0;
  }
}

void CidCache::PurgeVolumeNamesForCid(uint32_t cid) {
  std::lock_guard<std::mutex> lock(volNameLock_);
  for (VolumeNameEntry *&head : volBuckets_) {
    VolumeNameEntry **link = &head;
    while (*link) {
      VolumeNameEntry *entry = *link;
      if (entry->cid == cid) {
        *link = entry->next;
        WakeWaiterStack(&entry->waiters);
        delete entry;
        volNamesChanged_.store(true);
      } else {
        link = &entry->next;
      }
    }
  }
}

int CidCache::GetCidForVolume(const std::string &name, int linkType, const fs::AttrMsg *linkAttr,
                              uint32_t *cid, const fs::FidMsg *parent, bool startup,
                              bool withGrixInfo, bool *cached) {
  int64_t linkTime = 0;
  if (linkAttr && linkAttr->has_mtime()) {
    linkTime = static_cast<int64_t>(FileTimeToMillis(linkAttr->mtime()));
  }
  bool wantMirror = false;
  std::string srcCluster;
  bool hasSrc = false;
  if (linkType != kVolLinkDefault && linkType != kVolLinkWritable && linkType != kVolLinkMirror) {
    TESK_TRACE(Cidcache, Error,
               "Volume Link to %s, failing with error %s(%lld), has unknown vollink type %lld",
               name.c_str(), ApiCommonErrorString(kNoEntry), static_cast<long long>(kNoEntry),
               static_cast<long long>(linkType));
    return kNoEntry;
  }
  if (linkType != kVolLinkWritable && parent) {
    std::lock_guard<std::mutex> lock(cacheLock_);
    if (Entry *entry = LookupEntryLocked(parent->cid())) {
      if (linkType == kVolLinkDefault) wantMirror = entry->has(Entry::kIsMirror);
      if (!entry->srcCluster_.empty()) {
        srcCluster = entry->srcCluster_;
        hasSrc = true;
      }
    }
  }
  if (linkType == kVolLinkMirror) wantMirror = true;
  const std::string *key = wantMirror ? &srcCluster : nullptr;
  const uint32_t expiry = GetCidCacheSettings().expirySeconds.load();
  VolumeNameEntry *entry;
  {
    std::unique_lock<std::mutex> lock(volNameLock_);
    for (;;) {
      entry = FindVolumeNameLocked(name, key);
      if (!entry) break;
      if (entry->cid == 0) {
        WaitOnWaiterStack(&entry->waiters, &lock);
        continue;
      }
      const bool expired =
          expiry != 0 && (linkTime != 0 ? linkTime != entry->time
                                        : entry->time + int64_t{expiry} * 1000 <
                                              static_cast<int64_t>(NowMillis()));
      if (!expired) {
        *cid = entry->cid;
        if (cached) *cached = true;
        return 0;
      }
      TESK_TRACE(Cidcache, Debug,
                 "volcache entry for Volume %s srcCluster %s has expired, refreshing", name.c_str(),
                 entry->hasSrc ? entry->src.c_str() : "null");
      entry->cid = 0;
      break;
    }
    if (!entry) {
      entry = new VolumeNameEntry;
      entry->name = name;
      entry->hasSrc = wantMirror;
      if (wantMirror) entry->src = srcCluster;
      VolumeNameEntry *&head = volBuckets_[VolumeNameBucket(name)];
      entry->next = head;
      head = entry;
    }
  }
  if (cached) *cached = false;
  fs::grix::ContainerRootLookupRequest request;
  request.set_volname(name);
  int result = AddCredentials(request.mutable_creds());
  if (hasSrc) request.set_clustername(srcCluster);
  request.set_wantmirror(wantMirror);
  request.set_flag5(startup);
  {
    std::lock_guard<std::mutex> lock(cacheLock_);
    request.set_needtopology(topology_.empty() ||
                             (expiry != 0 && topologyTime_ + expiry < NowSeconds()));
  }
  request.set_needgrixinfo(withGrixInfo);
  request.add_versions(ClusterDefaults().text18());
  request.set_flag9(true);
  TESK_TRACE(Cidcache, Debug, "Requesting Volume %s srcCluster %s vtype %lld wantMirror %lld",
             name.c_str(), hasSrc ? srcCluster.c_str() : "null", static_cast<long long>(linkType),
             static_cast<long long>(wantMirror));
  if (withGrixInfo) TESK_TRACE(Cidcache, Debug, "Requesting for grix information");
  fs::grix::ContainerRootLookupResponse reply;
  if (result == 0) {
    result = RootLookupLoop(name, &request, &reply, startup, withGrixInfo, linkType, wantMirror);
  }
  uint32_t rootCid = 0;
  if (result == 0) {
    if (reply.has_topology()) {
      {
        std::lock_guard<std::mutex> lock(cacheLock_);
        topologyTime_ = NowSeconds();
        if (topology_ != reply.topology()) topology_ = reply.topology();
      }
      TESK_TRACE(Cidcache, Debug, "Setting myTopology to %s ", reply.topology());
    }
    if (reply.containers_size() > 0) {
      const std::string topology = Topology();
      OrderVolumesByTopology(&reply, topology);
    }
    const fs::grix::ContainerInfo *root = RootContainerOf(reply);
    // A success without a root record is a failed lookup: the in-flight
    // name entry goes, so later lookups ask again instead of waiting.
    if (!root || !root->has_cid() || root->cid() == 0) {
      TESK_TRACE(Cidcache, Error, "Lookup of volume %s failed, no root container in the reply",
                 name.c_str());
      result = kNoEntry;
    } else {
      rootCid = static_cast<uint32_t>(root->cid());
      InsertEntry(rootCid, *root, false, reply.ismirror(),
                  reply.has_srccluster() ? reply.srccluster().c_str() : nullptr, false, false,
                  true, "ContainerRootLookup");
      if (!reply.zkconnectstring().empty() && client_) {
        client_->SetZkConnectString(reply.zkconnectstring());
      }
    }
  }
  std::lock_guard<std::mutex> lock(volNameLock_);
  if (result != 0 || entry->detached || options_.keepNoVolumeNames) {
    // A name dropped meanwhile, or a cache that keeps no names, keeps no
    // answer: the next lookup asks again.
    RemoveVolumeNameEntryLocked(entry);
    if (result == 0) *cid = rootCid;
    return result;
  }
  entry->cid = rootCid;
  entry->time = linkTime != 0 ? linkTime : static_cast<int64_t>(NowMillis());
  volNamesChanged_.store(true);
  WakeWaiterStack(&entry->waiters);
  *cid = rootCid;
  return 0;
}

int CidCache::RootLookupSend(const fs::grix::ContainerRootLookupRequest &request,
                             fs::grix::ContainerRootLookupResponse *reply, bool master,
                             bool withGrixInfo, RpcBinding **used) {
  if (!withGrixInfo)
    return SendToGrix(fs::GrixProgramId, fs::grix::ContainerRootLookupProc, request, reply, master,
                      used);
  RpcBinding *binding = nullptr;
  {
    std::lock_guard<std::mutex> lock(grixLock_);
    binding = GetGrixBinding(master);
  }
  *used = binding;
  if (!binding) return kNoGrixBinding;
  GTrace *trace = CurrentTrace();
  const bool profile = trace && trace->Enabled(TraceModule::ProfileRpc, TraceLevel::Debug);
  const uint64_t startMs = profile ? NowMillis() : 0;
  const int e =
      binding->SendRequest(fs::GrixProgramId, fs::grix::ContainerRootLookupProc, &request, reply);
  if (profile) {
    char peer[kPeerTextSize];
    GrixPeerText(binding, peer, sizeof peer);
    TESK_TRACE(ProfileRpc, Debug,
               "Profile: GrixRpcDone: server %s took %ld msec for programId:  %u, procedureId: %u "
               "error %d ",
               peer, static_cast<long>(NowMillis() - startMs), unsigned(fs::GrixProgramId),
               unsigned(fs::grix::ContainerRootLookupProc), e);
  }
  return e;
}

int CidCache::RootLookupLoop(const std::string &name, fs::grix::ContainerRootLookupRequest *request,
                             fs::grix::ContainerRootLookupResponse *reply, bool startup,
                             bool withGrixInfo, int linkType, bool wantMirror) {
  static const char kFunction[] = "tesk::fs::CidCache::GetCidForVolume";
  static std::atomic<bool> statusLogged{false};
  const char *volume = name.c_str();
  GrixRequestRules rules(kFunction, "Lookup of volume", fs::grix::ContainerRootLookupProc,
                         StatusOfReply<fs::grix::ContainerRootLookupResponse>);
  rules.notMaster = NotMaster::kAsErrorToMaster;
  rules.retryAnswer = RetryAnswer::kCountedFast;
  rules.softMountNoPause = true;
  rules.startup = startup;
  rules.send = [&](bool master, RpcBinding **used) {
    return RootLookupSend(*request, reply, master, withGrixInfo, used);
  };
  rules.ticketed = [volume](const GrixTry &t) {
    TESK_TRACE(Cidcache, Error,
               "Lookup of volume %s failed since there is %s to reach GRIX %s. Use tesklogin to "
               "obtain a ticket and retry",
               volume, TicketErrorName(t.error), t.peer);
  };
  rules.sent = [volume](const GrixTry &t) {
    if (t.status == 0) return;
    TESK_TRACE(Cidcache, Error,
               "Lookup of volume %s failed while sending request to GRIX %s, received error %d",
               volume, t.peer, t.status);
  };
  rules.failed = [this, volume](const GrixTry &t) {
    if (!HardMountNow()) return;
    TESK_TRACE(Cidcache, Error, "Lookup of volume %s failed for GRIX %s, error %s, backing off ...",
               volume, t.peer, ApiCommonErrorString(t.error != 0 ? t.error : t.status));
  };
  rules.movedOn = [this, volume](const GrixTry &t, bool exhausted) {
    if (HardMountNow() || exhausted) return;
    TESK_TRACE(Cidcache, Error,
               "Lookup of volume %s failed for GRIX %s, error %s, trying another GRIX ...", volume,
               t.peer, ApiCommonErrorString(t.error != 0 ? t.error : t.status));
  };
  rules.answered = [&](const GrixTry &t) {
    if (t.status != 0 && !statusLogged.exchange(true)) {
      TESK_TRACE(Cidcache, Error,
                 "Lookup of volume %s failed for GRIX %s, error %d, vtype %d wantMirror %d",
                 volume, t.peer, t.status, linkType, static_cast<int>(wantMirror));
    }
  };
  const int result = CallGrix(rules, *request, reply);
  if (result == 0 && withGrixInfo && reply->grixaddrs_size() > 0) {
    std::lock_guard<std::mutex> lock(grixLock_);
    const int kinds = GetClientClass(*reply);
    UpdateGrixInfoLocked(*reply, kinds);
    lastGrixRefreshMs_ = NowMillis();
    curGrix_ = 0;
    masterGrixIdx_ = -1;
    if (startup) {
      addressKinds_.store(kinds);
      TESK_TRACE(Cidcache, Info, "Setting client class, flags are %d", kinds);
    }
  }
  return result;
}

// ---- Container and volume queries ----

int CidCache::GetContainerInfo(const std::vector<uint32_t> &cids,
                               fs::grix::ContainerLookupResponse *reply) {
  static const char kFunction[] = "tesk::fs::CidCache::getContainerInfo";
  fs::grix::ContainerLookupRequest request;
  for (uint32_t cid : cids) request.add_cids(static_cast<int32_t>(cid));
  if (const int e = AddCredentials(request.mutable_creds())) return e;
  request.set_iptype(GetIpType());
  request.set_needbraskgw(options_.needBraskGw);
  request.set_flag11(true);
  GrixRequestRules rules(kFunction, "GetContainerInfo", fs::grix::ContainerLookupProc,
                         StatusOfReply<fs::grix::ContainerLookupResponse>);
  rules.serverRetry = ServerRetry::kMovesOn;
  rules.retryAnswer = RetryAnswer::kCounted;
  rules.failed = [](const GrixTry &t) {
    TESK_TRACE(Cidcache, Error, "ContainerLookupProc to GRIX %s failed, error %s(%lld)", t.peer,
               ApiCommonErrorString(t.error), static_cast<long long>(t.error));
  };
  rules.retried = [](const GrixTry &t) {
    TESK_TRACE(Cidcache, Debug, "GetContainerInfo, grix %s says try-again with errno %lld", t.peer,
               static_cast<long long>(t.status));
  };
  return CallGrix(rules, request, reply);
}

int CidCache::IsMirror(uint32_t cid, bool *mirror) {
  static const char kFunction[] = "tesk::fs::CidCache::IsMirror";
  if (cid == 0) return 0;
  fs::grix::VolumeLookupRequest request;
  request.set_containerid(static_cast<int32_t>(cid));
  request.set_flag7(true);
  if (const int e = AddCredentials(request.mutable_creds())) return e;
  fs::grix::VolumeLookupResponse reply;
  GrixRequestRules rules(kFunction, "VolumeLookupRequest RPC", fs::grix::VolumeLookupProc,
                         StatusOfReply<fs::grix::VolumeLookupResponse>);
  rules.master = true;
  rules.sent = [](const GrixTry &t) {
    TESK_TRACE(Cidcache, Debug, "VolumeLookupRequest to GRIX %s, return %lldstatus: %lld", t.peer,
               static_cast<long long>(t.error), static_cast<long long>(t.status));
  };
  rules.failed = [](const GrixTry &t) {
    TESK_TRACE(Cidcache, Error, "VolumeLookupRequest RPC to GRIX %s failed with %s(%lld)", t.peer,
               ApiCommonErrorString(t.error), static_cast<long long>(t.error));
  };
  const int result = CallGrix(rules, request, &reply);
  if (result == 0) *mirror = reply.volinfo().volproperties().mirror();
  return result;
}

int CidCache::GetVolumeProperties(int32_t volumeId,
                                  fs::grix::VolumePropertiesLookupResponse *reply) {
  static const char kFunction[] = "tesk::fs::CidCache::GetVolumeProperties";
  if (!reply) return kInvalid;
  fs::grix::VolumePropertiesLookupRequest request;
  request.set_volumeid(volumeId);
  if (const int e = AddCredentials(request.mutable_creds())) return e;
  const unsigned long long volume = static_cast<uint32_t>(volumeId);
  char peer[kPeerTextSize] = "INVALID IP:PORT";
  bool answered = false;
  GrixRequestRules rules(kFunction, "VolumePropertiesLookupRequest",
                         fs::grix::VolumePropertiesLookupProc,
                         StatusOfReply<fs::grix::VolumePropertiesLookupResponse>);
  rules.notMaster = NotMaster::kAsErrorToMaster;
  rules.retryAnswer = RetryAnswer::kEndsAfterPause;
  rules.softMountNoPause = true;
  rules.sent = [&](const GrixTry &t) {
    snprintf(peer, sizeof peer, "%s", t.peer);
    TESK_TRACE(Cidcache, Debug, "GetVolumeProperties returns: %lld, numTries:%lld",
               static_cast<long long>(t.error), static_cast<long long>(t.numTries));
  };
  rules.failed = [&](const GrixTry &t) {
    if (!HardMountNow()) return;
    const int r = t.error != 0 ? t.error : t.status;
    TESK_TRACE(Cidcache, Error,
               "VolumePropertiesLookupRequest to GRIX %s failed with err=%s, %lld, "
               "volId=%lluGRIX backing off ...",
               t.peer, ApiCommonErrorString(r), static_cast<long long>(r), volume);
  };
  rules.movedOn = [&](const GrixTry &t, bool exhausted) {
    if (HardMountNow() || exhausted) return;
    const int r = t.error != 0 ? t.error : t.status;
    TESK_TRACE(Cidcache, Error,
               "VolumePropertiesLookupRequest failed to GRIX %s err=%s, %lld, volId=%llu, "
               "GRIX: backing off ...",
               t.peer, ApiCommonErrorString(r), static_cast<long long>(r), volume);
  };
  rules.answered = [&](const GrixTry &) { answered = true; };
  const int result = CallGrix(rules, request, reply);
  if (!answered) {
    TESK_TRACE(Cidcache, Error,
               "VolumePropertiesLookupRequest to GRIX %s failed, RPC returned err %s(%lld)", peer,
               ApiCommonErrorString(result), static_cast<long long>(result));
  } else if (result != 0) {
    TESK_TRACE(Cidcache, Error,
               "VolumePropertiesLookupRequest to GRIX %s failed, grix returned err %s(%lld)", peer,
               ApiCommonErrorString(result), static_cast<long long>(result));
  }
  return result;
}

int CidCache::GetVolumeMountPoint(uint32_t volumeId, fs::FidMsg *mountFid, std::string *name,
                                  bool *isRoot) {
  TESK_TRACE(Cidcache, Debug, "Enter GetVolumeMountPoint %lld", static_cast<long long>(volumeId));
  fs::grix::VolumePropertiesLookupResponse reply;
  const int err = GetVolumeProperties(static_cast<int32_t>(volumeId), &reply);
  const fs::grix::VolumeProperties &properties = reply.volproperties();
  if (err != 0 || !properties.mounted()) {
    TESK_TRACE(Cidcache, Error, "GetVolumeMountPoint: volume %llu is not mounted",
               static_cast<unsigned long long>(volumeId));
    return -kNoEntry;
  }
  *mountFid = properties.mountdirfid();
  *name = properties.volumename();
  *isRoot = *name == ClusterDefaults().clusterrootvolume();
  return 0;
}

int CidCache::ListVolumeContainers(uint32_t cid, uint32_t startCid,
                                   fs::grix::VolumeContainersMapResponse *reply) {
  static const char kFunction[] = "tesk::fs::CidCache::ListVolumeContainers";
  fs::grix::VolumeContainersMapRequest request;
  request.set_containerid(static_cast<int32_t>(cid));
  request.set_startcontainerid(static_cast<int32_t>(startCid));
  request.set_iptype(GetIpType());
  if (const int e = AddCredentials(request.mutable_creds())) return e;
  GrixRequestRules rules(kFunction, "VolumeContainersMap", fs::grix::VolumeContainersMapProc,
                         StatusOfReply<fs::grix::VolumeContainersMapResponse>);
  rules.retryAnswer = RetryAnswer::kCounted;
  // One try in soft mount; a hard mount sends again.
  rules.softMountOneTry = true;
  auto failed = [](const GrixTry &t, int error) {
    TESK_TRACE(Cidcache, Debug, "VolumeContainersMapProc failed to GRIX %s, error %s(%lld) ",
               t.peer, ApiCommonErrorString(error), static_cast<long long>(error));
  };
  rules.failed = [failed](const GrixTry &t) { failed(t, t.error); };
  rules.retried = [failed](const GrixTry &t) {
    if (t.status == kGrixNotMaster) {
      failed(t, t.status);
    } else {
      TESK_TRACE(Cidcache, Debug, "ListVolumeContainers: grix %s, error: ESRCH", t.peer);
    }
  };
  rules.answered = [](const GrixTry &t) {
    TESK_TRACE(Cidcache, Debug, "ListVolumeContainers: grix %s, error: %lld", t.peer, 0LL);
    if (t.status != 0) {
      TESK_TRACE(Cidcache, Error, "ListVolumeContainers to GRIX: %s failed, error %s(%lld) ",
                 t.peer, ApiCommonErrorString(t.status), static_cast<long long>(t.status));
    }
  };
  return CallGrix(rules, request, reply);
}

int CidCache::LookupTier(int32_t tierId, fs::grix::TierLookupResponse *reply) {
  fs::grix::TierLookupRequest request;
  if (const int e = AddCredentials(request.mutable_creds())) return e;
  request.set_tierid(tierId);
  RpcBinding *binding = nullptr;
  {
    std::lock_guard<std::mutex> lock(grixLock_);
    binding = GetGrixBinding(false);
  }
  const int e = SendReqToGrixWithErrorHandling(
      fs::GrixProgramId, 244, request, reply, false, &binding,
      [](const google::protobuf::MessageLite &m) {
        return static_cast<const fs::grix::TierLookupResponse &>(m).status();
      });
  return e != 0 ? e : reply->status();
}

int64_t CidCache::GetVolIdForCid(uint32_t cid, int *error) {
  int64_t volId = 0;
  {
    std::unique_lock<std::mutex> lock;
    Entry *entry = AllocateAndFillEntry(cid, false, &lock, error, false, false);
    if (!entry) {
      TESK_TRACE(Cidcache, Error,
                 "GetBinding failed, could not allocate entry for cid %llu, in cidcache",
                 static_cast<unsigned long long>(cid));
      return 0;
    }
    AppendToLru(entry);
    volId = entry->volId_;
  }
  if (volId != 0) return volId;
  fs::grix::ContainerLookupResponse reply;
  *error = GetContainerInfo({cid}, &reply);
  if (*error != 0) {
    TESK_TRACE(Cidcache, Error, "Getting VolId for cid %u err %d", cid, *error);
    return 0;
  }
  if (reply.containers_size() == 0) return 0;
  volId = reply.containers(0).volid();
  SetEntryVolId(cid, volId);
  return volId;
}

bool CidCache::IsMirrorCid(uint32_t cid, int *error) {
  std::unique_lock<std::mutex> lock;
  Entry *entry = AllocateAndFillEntry(cid, false, &lock, error, false, false);
  if (!entry) {
    TESK_TRACE(Cidcache, Error,
               "GetBinding failed, could not allocate entry for cid %llu, in cidcache",
               static_cast<unsigned long long>(cid));
    return false;
  }
  AppendToLru(entry);
  return entry->has(Entry::kIsMirror);
}

}  // namespace tesk
