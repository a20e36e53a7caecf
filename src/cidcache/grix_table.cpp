// The table of location-server bindings: its build from the clusters file
// or from the location server's own list, the current and master slots,
// failover past failed hosts, and the throttled refresh when none works.
#include <sys/stat.h>

#include <algorithm>
#include <random>

#include "cidcache/cid_cache_types.h"
#include "cidcache/grix_backoff.h"
#include "cidcache/grix_peer_text.h"
#include "config/client_services.h"
#include "platform/api_common_error_string.h"
#include "platform/trace.h"
#include "rpc/binding/rpc_binding.h"
#include "security/cluster_conf_parser.h"
#include "wire/cluster_defaults.h"

namespace tesk {
namespace {

// The addresses and port of each location server `entry` names.
void AppendGrixHosts(const fs::ClusterConfEntry &entry, std::vector<GrixHostEntry> *hosts) {
  // One entry is made per server even if GetIPs yields no address; the code that builds bindings
  // skips such entries.
  for (fs::GrixHost *host : *entry.GetGrixHosts()) {
    GrixHostEntry out;
    IpAddr *ips = nullptr;
    int count = 0;
    host->GetIPs(&ips, &count);
    for (int i = 0; i < count; ++i) out.addresses.push_back(ips[i]);
    out.port = static_cast<uint16_t>(host->GetPort());
    hosts->push_back(out);
  }
}

}  // namespace

std::vector<GrixHostEntry> GrixHostsOfCluster(const std::string &path, const std::string &cluster) {
  std::vector<GrixHostEntry> hosts;
  fs::ClusterConfParser parser(path.c_str());
  while (const fs::ClusterConfEntry *entry = parser.GetNextEntry()) {
    // The null test has to come first, since comparing a std::string with a null pointer is
    // undefined. A matching entry that names no hosts is passed over, so a later entry of the same
    // cluster can still be used; the first one with hosts ends the search.
    if (!entry->GetClusterName() || cluster != entry->GetClusterName()) continue;
    if (!entry->GetGrixHosts() || entry->GetGrixHosts()->empty()) continue;
    AppendGrixHosts(*entry, &hosts);
    break;
  }
  return hosts;
}

// Returns -1 when the path cannot be found or stat fails. ShouldRereadGrixInfoLocked compares
// results for inequality, so a file that disappears counts as one change, and while it stays away
// -1 equals -1 and nothing is reread.
int64_t CidCache::ClusterConfMtime() const {
  std::string path = options_.clusterConfPath;
  if (path.empty()) {
    char buffer[4096];
    if (GetClusterConfPath(buffer, sizeof buffer) != 0) return -1;
    path = buffer;
  }
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtime) : -1;
}

int CidCache::NumGrixBindings() {
  return numGrixBindings_.load();
}

RpcBinding *CidCache::GrixBindingForHost(const GrixHostEntry &host) {
  fs::RpcBindingRequest request;
  for (const IpAddr &address : host.addresses) {
    // A request carries the first 16 addresses at most; further ones are dropped.
    if (request.ips_size() >= 16) break;
    address.ToIPAddress(request.add_ips());
  }
  request.set_port(host.port);
  request.set_clustername(clusterName_);
  request.set_keytype(options_.grixKeyType);
  request.set_flags(kGrixBindingFlags);
  return BindingFor(request);
}

bool CidCache::AddGrixHostBindingsLocked(const GrixHostEntry &host, bool skipKnown) {
  if (host.addresses.empty()) return false;
  bool added = false;
  // The additional ports of a location server follow its port.
  for (int k = 0; k <= numAdditionalPorts_ && numGrixBindings_ < kGrixTabSz; ++k) {
    if (host.port + k > 65535) break;
    GrixHostEntry port = host;
    port.port = static_cast<uint16_t>(host.port + k);
    for (size_t a = 0; a < host.addresses.size() && a < 16; ++a) {
      char ip[kIpTextSize];
      host.addresses[a].Format(ip, sizeof ip);
      TESK_TRACE(Cidcache, Info, "GRIX IPAddr %s at [%d][%d]", ip, int(grixHostCounter_),
                 static_cast<int>(a));
    }
    TESK_TRACE(Cidcache, Info, "GRIX Port %u at [%d][%d]", unsigned(port.port),
               int(grixHostCounter_), k);
    RpcBinding *binding = GrixBindingForHost(port);
    if (!binding) continue;
    // A binding counts as known when the same pointer is already in a filled slot.
    // BuildGrixBindingsLocked passes false and so does not make this test.
    if (skipKnown && std::find(grixBindings_.begin(), grixBindings_.begin() + numGrixBindings_,
                               binding) != grixBindings_.begin() + numGrixBindings_) {
      continue;
    }
    grixBindings_[numGrixBindings_] = binding;
    // The host index is shared by all ports of the host, which lets InvalidateGrixHostLocked find
    // them together. The 0 is the stamp of a binding that has not been invalidated.
    grixBindingInfo_[numGrixBindings_] = {grixHostCounter_, 0};
    ++numGrixBindings_;
    added = true;
  }
  return added;
}

// Needs grixLock_. The old slots are dropped by setting the count to 0, and the additional port
// count has to be read before any host is added, because AddGrixHostBindingsLocked loops over it.
void CidCache::BuildGrixBindingsLocked(const std::vector<GrixHostEntry> &hosts) {
  numGrixBindings_ = 0;
  grixHostCounter_ = 0;
  numAdditionalPorts_ = GetNumAdditionalPorts();
  for (auto &info : grixBindingInfo_) info = GrixBindingInfo();
  for (const GrixHostEntry &host : hosts) {
    if (host.addresses.empty()) continue;
    if (numGrixBindings_ >= kGrixTabSz) break;
    // The counter moves on after a host that gave at least one binding, so hosts without one leave
    // no gap in the indexes.
    if (AddGrixHostBindingsLocked(host, false)) ++grixHostCounter_;
  }
  curGrix_ = 0;
  // The value -1 means that no master has been picked yet; GetGrixBinding then starts from the
  // current slot.
  masterGrixIdx_ = -1;
  ShuffleGrixBindingsLocked(0, numGrixBindings_);
}

void CidCache::InitGrixBindings(const std::vector<GrixHostEntry> &hosts) {
  std::lock_guard<std::mutex> lock(grixLock_);
  // The configured hosts are kept apart from the table because GetClientClass later compares a
  // server's list with them, even after the table has been rebuilt from such a list.
  grixHosts_ = hosts;
  BuildGrixBindingsLocked(hosts);
  // Remembering the file's time now means that the first check rereads the file only if it has
  // changed since.
  grixConfMtime_ = ClusterConfMtime();
}

// Shuffles slots first to first + count - 1 and leaves the others in place, which lets
// UpdateGrixInfoLocked mix the reachable and unreachable groups separately. With first 2 and count
// 3, slot 4 is swapped with one of 2 to 4, then slot 3 with one of 2 to 3. Needs grixLock_.
void CidCache::ShuffleGrixBindingsLocked(int first, int count) {
  if (!GetCidCacheSettings().shuffleGrixBindings.load() || count < 2) return;
  std::minstd_rand generator(NowSeconds() + 1);
  for (int i = count - 1; i >= 1; --i) {
    const int j = static_cast<int>(generator() % static_cast<unsigned>(i + 1));
    std::swap(grixBindings_[first + i], grixBindings_[first + j]);
    // Both arrays get the same swap, since slot i of one describes slot i of the other. Otherwise
    // a failure would invalidate the wrong host.
    std::swap(grixBindingInfo_[first + i], grixBindingInfo_[first + j]);
  }
}

// Takes no lock itself, so the caller holds grixLock_. The master slot is copied from the current
// one on first use and from then on moves independently, so a failing master does not shift
// ordinary requests.
RpcBinding *CidCache::GetGrixBinding(bool master) {
  if (numGrixBindings_ == 0) return nullptr;
  if (master) {
    if (masterGrixIdx_ < 0) masterGrixIdx_ = curGrix_;
    return grixBindings_[masterGrixIdx_];
  }
  return grixBindings_[curGrix_];
}

// Needs grixLock_. Setting rereadingGrixInfo_ before returning true claims the reread while the
// lock is still held, so other threads see it as under way; RereadGrixInfo clears the flag. The
// check time is stored whatever the outcome, which spaces out the checks in GetGrixBindingChecked.
bool CidCache::ShouldRereadGrixInfoLocked(bool intervalTest) {
  const uint32_t now = NowSeconds();
  lastGrixConfCheck_ = now;
  const int64_t mtime = ClusterConfMtime();
  if (mtime != grixConfMtime_) {
    rereadingGrixInfo_ = true;
    // Stored as soon as the change is seen, so one edit of the file triggers one reread even if
    // that reread finds nothing new.
    grixConfMtime_ = mtime;
    TESK_TRACE(Cidcache, Debug, "GRIX conf file was modified, should read GRIX info");
    return true;
  }
  if (intervalTest && static_cast<uint32_t>(lastGrixReread_ + kGrixRereadIntervalSeconds) < now) {
    rereadingGrixInfo_ = true;
    TESK_TRACE(Cidcache, Debug, "grixRereadInterval timedout, should read GRIX info");
    return true;
  }
  return false;
}

// Binds the hosts of the clusters file that the table lacks and asks each
// new host (its first new binding) for the location servers' list; a host
// that answers joins the table, and its list rebuilds the table. True when
// a binding was added.
bool CidCache::RereadGrixInfo() {
  const uint32_t start = NowSeconds();
  // Every way out has to clear rereadingGrixInfo_, or later rereads would be held off. Paths that
  // have added no binding do it through finish, and the others through release further down. The
  // stamp is the start time, so the interval does not grow with the time spent on the servers.
  auto finish = [&](bool result) {
    std::lock_guard<std::mutex> lock(grixLock_);
    rereadingGrixInfo_ = false;
    lastGrixReread_ = start;
    return result;
  };
  int portsPerHost = 1;
  {
    // The lock is taken for short reads and not across the whole function, because the requests
    // below can be slow and other threads need the table meanwhile. It also means the table can
    // change between two of these sections.
    std::lock_guard<std::mutex> lock(grixLock_);
    portsPerHost = numAdditionalPorts_ + 1;
  }
  std::string path = options_.clusterConfPath;
  if (path.empty()) {
    char buffer[4096];
    if (GetClusterConfPath(buffer, sizeof buffer) == 0) path = buffer;
  }
  TESK_TRACE(Cidcache, Debug, "Rereading GRIX conf file");
  std::vector<GrixHostEntry> hosts;
  bool found = false;
  fs::ClusterConfParser parser(path.c_str());
  while (const fs::ClusterConfEntry *entry = parser.GetNextEntry()) {
    if (!entry->GetClusterName() || clusterName_ != entry->GetClusterName()) continue;
    if (!entry->GetGrixHosts() || entry->GetGrixHosts()->empty()) {
      TESK_TRACE(Cidcache, Error, "GRIX conf file has invalid entry for cluster %s",
                 clusterName_.c_str());
      continue;
    }
    AppendGrixHosts(*entry, &hosts);
    found = true;
    break;
  }
  if (!found) {
    TESK_TRACE(Cidcache, Error, "GRIX conf file doesn't have entry for the cluster %s",
               clusterName_.c_str());
    return finish(false);
  }
  struct NewBinding {
    RpcBinding *binding;
    int host;
  };
  std::vector<NewBinding> fresh;
  int newHost = 0;
  for (const GrixHostEntry &host : hosts) {
    // More candidates than the table has slots could not be stored, so collecting stops at that
    // number, tested before each host.
    if (fresh.size() >= static_cast<size_t>(kGrixTabSz)) break;
    bool gaveNew = false;
    for (int k = 0; k < portsPerHost && host.port + k <= 65535; ++k) {
      GrixHostEntry port = host;
      port.port = static_cast<uint16_t>(host.port + k);
      RpcBinding *binding = host.addresses.empty() ? nullptr : GrixBindingForHost(port);
      if (!binding) {
        char ip[kIpTextSize] = "Invalid IP";
        if (!host.addresses.empty()) host.addresses[0].Format(ip, sizeof ip);
        TESK_TRACE(Cidcache, Debug, "Binding to IP %s port %u is NULL", ip, unsigned(host.port));
        continue;
      }
      bool known = false;
      {
        std::lock_guard<std::mutex> lock(grixLock_);
        known = std::find(grixBindings_.begin(), grixBindings_.begin() + numGrixBindings_,
                          binding) != grixBindings_.begin() + numGrixBindings_;
      }
      if (known) {
        char peer[kPeerTextSize];
        GrixPeerText(binding, peer, sizeof peer);
        TESK_TRACE(Cidcache, Debug, "GRIX %s already exists in GRIX info", peer);
        continue;
      }
      fresh.push_back({binding, newHost});
      gaveNew = true;
    }
    // Numbers the hosts that gave a new binding, from 0 without gaps. Several ports of one host
    // share its number, and the request loop uses that to recognise them.
    if (gaveNew) ++newHost;
  }
  if (fresh.empty()) {
    TESK_TRACE(Cidcache, Debug, "No new GRIXs found, not updating GRIXs info");
    return finish(false);
  }
  TESK_TRACE(Cidcache, Debug, "Found %d new GRIXs", static_cast<int>(fresh.size()));
  fs::grix::ContainerRootLookupRequest request;
  request.set_clustername(clusterName_);
  request.set_needgrixinfo(true);
  request.add_versions(ClusterDefaults().text18());
  request.set_flag9(true);
  GTrace *trace = CurrentTrace();
  const bool profile = trace && trace->Enabled(TraceModule::ProfileRpc, TraceLevel::Debug);
  bool added = false;
  int lastHost = -1;
  for (const NewBinding &candidate : fresh) {
    // The ports of one host stand next to each other in fresh, so comparing with the previous
    // number is enough to ask each host once. Its other ports are not added here; they can enter
    // through the list the server returns.
    if (candidate.host == lastHost) continue;
    lastHost = candidate.host;
    char peer[kPeerTextSize];
    GrixPeerText(candidate.binding, peer, sizeof peer);
    fs::grix::ContainerRootLookupResponse reply;
    const uint64_t startMs = profile ? NowMillis() : 0;
    const int e = candidate.binding->SendRequest(fs::GrixProgramId, 5, &request, &reply);
    if (profile) {
      TESK_TRACE(
          ProfileRpc, Debug,
          "Profile: GrixRpcDone: server %s took %ld msec for ProgId: %u ProcId: %u error %d ", peer,
          static_cast<long>(NowMillis() - startMs), unsigned(fs::GrixProgramId), 5u, e);
    }
    if (e != 0) {
      TESK_TRACE(Cidcache, Error, "Failed to reach new GRIX %s, error %s(%lld)", peer,
                 ApiCommonErrorString(e), static_cast<long long>(e));
      continue;
    }
    TESK_TRACE(Cidcache, Debug, "Received Grix Ips from %s", peer);
    std::unique_lock<std::mutex> lock(grixLock_);
    // Ends the work for one candidate with the lock still held: the flag and the stamp change
    // together with the table, and then the lock is released before the next request goes out.
    auto release = [&]() {
      rereadingGrixInfo_ = false;
      lastGrixReread_ = start;
      lock.unlock();
    };
    if (numGrixBindings_ >= kGrixTabSz) {
      release();
      break;
    }
    grixBindings_[numGrixBindings_] = candidate.binding;
    // Continues from the indexes the last build gave out. With three hosts numbered 0 to 2 the
    // counter is 3, so new host 1 gets index 4 and a failure there does not invalidate the earlier
    // three.
    grixBindingInfo_[numGrixBindings_] = {candidate.host + grixHostCounter_, 0};
    ++numGrixBindings_;
    // Both choices start over because the table has changed. The reset also means that
    // UpdateGrixInfoLocked, called below, finds no old slots before the current one and moves no
    // server to the end.
    curGrix_ = 0;
    masterGrixIdx_ = -1;
    added = true;
    // A server that answers with an error was still reached, so its binding stays in the table,
    // and the next new host is asked for the list.
    if (reply.status() != 0) {
      TESK_TRACE(Cidcache, Error, "ContainerLookup failed to GRIX: %s, error %s(%lld)", peer,
                 ApiCommonErrorString(reply.status()), static_cast<long long>(reply.status()));
      release();
      continue;
    }
    if (reply.grixaddrs_size() > 0) {
      UpdateGrixInfoLocked(reply, addressKinds_.load());
      release();
      TESK_TRACE(Cidcache, Debug, "Updated GRIXs info for the cluster %s", clusterName_.c_str());
      // The list has replaced the whole table, so the remaining candidates are no longer needed.
      break;
    }
    release();
  }
  // The flag was already cleared by release when the binding was added, so finish is not needed on
  // this path.
  if (added) return true;
  TESK_TRACE(Cidcache, Debug, "None of the new GRIXs are reachable, not updating GRIXs info");
  return finish(false);
}

// Testing and setting the flag under one lock lets a single caller through when several arrive
// together. The reread then runs on the calling thread, which waits for its requests, and the lock
// is dropped first because RereadGrixInfo takes it again and std::mutex is not recursive.
void CidCache::StartRereadIfIdle() {
  {
    std::lock_guard<std::mutex> lock(grixLock_);
    if (rereadingGrixInfo_) return;
    rereadingGrixInfo_ = true;
  }
  RereadGrixInfo();
}

RpcBinding *CidCache::GetGrixBindingChecked(bool master) {
  bool reread = false;
  RpcBinding *binding;
  {
    std::lock_guard<std::mutex> lock(grixLock_);
    binding = GetGrixBinding(master);
    const uint32_t now = NowSeconds();
    // The file is looked at when the interval since the last check has passed, or at once when
    // there is no binding. During a reread by another thread just the check time moves on, and the
    // caller goes ahead with the binding it has.
    if (!IsKvStoreClient() &&
        (static_cast<uint32_t>(lastGrixConfCheck_ + kGrixRereadIntervalSeconds) < now ||
         !binding)) {
      if (rereadingGrixInfo_) {
        lastGrixConfCheck_ = now;
      } else {
        reread = ShouldRereadGrixInfoLocked(false);
      }
    }
  }
  if (reread) {
    TESK_TRACE(Cidcache, Debug, "GRIX conf file was modified, re-reading GRIX info");
    // A reread that added something may have replaced the table, so the binding is picked again;
    // otherwise the one chosen before remains in use.
    if (RereadGrixInfo()) {
      std::lock_guard<std::mutex> lock(grixLock_);
      binding = GetGrixBinding(master);
    }
  }
  return binding;
}

// A failure on one port is taken as a failure of the host: all slots with its index get the same
// stamp, so the walk in AdvanceGrixIndex passes over its additional ports too. Needs grixLock_.
void CidCache::InvalidateGrixHostLocked(int slot) {
  const int32_t host = grixBindingInfo_[slot].hostIndex;
  const uint64_t now = NowMillis();
  for (int i = 0; i < numGrixBindings_; ++i) {
    if (grixBindingInfo_[i].hostIndex != host) continue;
    grixBindingInfo_[i].invalTimeMs = now;
    char peer[kPeerTextSize];
    GrixPeerText(grixBindings_[i], peer, sizeof peer);
    TESK_TRACE(Cidcache, Debug, "Invalidating GRIX binding: %s", peer);
  }
}

// Moves the current or master slot past a failed binding and returns true when no usable server is
// left. *reread is written in that case alone, so callers set it to false beforehand.
bool CidCache::AdvanceGrixIndex(RpcBinding *failed, int *numTries, bool master, bool invalidate,
                                bool *reread) {
  bool noValid;
  {
    std::lock_guard<std::mutex> lock(grixLock_);
    int idx = master ? (masterGrixIdx_ < 0 ? curGrix_ : masterGrixIdx_) : curGrix_;
    int examined = 0;
    // If the slot no longer holds the failed binding, another thread has already moved on or the
    // table was rebuilt. The index then stays, so that two threads failing on one server do not
    // skip the next one.
    if (numGrixBindings_ > 0 && failed == grixBindings_[idx]) {
      if (invalidate) InvalidateGrixHostLocked(idx);
      const uint64_t now = NowMillis();
      // The walk starts after the failed slot and comes back to it last: with three slots and idx
      // 1 it looks at 2, 0 and 1. If all are invalid, idx ends where it began and examined equals
      // the table size.
      for (int walked = 0; walked < numGrixBindings_; ++walked) {
        idx = (idx + 1) % numGrixBindings_;
        const uint64_t stamp = grixBindingInfo_[idx].invalTimeMs;
        char peer[kPeerTextSize];
        GrixPeerText(grixBindings_[idx], peer, sizeof peer);
        // A stamp counts for kGrixInvalidationMs and then lapses by itself, so a host that failed
        // earlier is tried again without anything having to reset it.
        if ((stamp != 0 && now - stamp < kGrixInvalidationMs) || !grixBindings_[idx]) {
          TESK_TRACE(Cidcache, Debug, "GRIX binding: %s is invalid ", peer);
          ++examined;
          continue;
        }
        TESK_TRACE(Cidcache, Debug, "Found valid grix binding: %s", peer);
        break;
      }
    }
    ++*numTries;
    // Two limits apply. With three bindings the seventh move gives up even if slots look valid,
    // which bounds servers that fail without being invalidated. An empty table gives up at once,
    // because examined and the count are both 0.
    noValid = *numTries > 2 * numGrixBindings_ || examined == numGrixBindings_;
    if (noValid) {
      TESK_TRACE(Cidcache, Debug, "No valid grix binding is found");
      *reread = !rereadingGrixInfo_ && ShouldRereadGrixInfoLocked(true);
    }
    if (master) masterGrixIdx_ = idx;
    else curGrix_ = idx;
  }
  return noValid;
}

bool CidCache::MoveToNextGrixWithoutPause(RpcBinding *failed, int *numTries, bool master,
                                          bool invalidate) {
  if (IsKvStoreClient()) return true;
  bool reread = false;
  return AdvanceGrixIndex(failed, numTries, master, invalidate, &reread);
}

bool CidCache::MoveToNextGrix(RpcBinding *failed, int *numTries, bool master, bool invalidate) {
  // Returns true without touching the table or the try count, so such a client is told at once
  // that there is no other server to move to.
  if (IsKvStoreClient()) return true;
  bool reread = false;
  const bool noValid = AdvanceGrixIndex(failed, numTries, master, invalidate, &reread);
  if (reread && RereadGrixInfo()) {
    // The try count is cut to the table size, which is below the limit of twice that size. A count
    // of 7 with a table grown to 4 becomes 4, leaving the new servers a fair number of tries
    // before the limit of 8 is passed.
    std::lock_guard<std::mutex> lock(grixLock_);
    *numTries = std::min(numGrixBindings_.load(), *numTries);
    return false;
  }
  if (!noValid) return false;
  std::unique_lock<std::mutex> lock(grixLock_);
  for (int i = 0; i < numGrixBindings_; ++i) {
    char peer[kPeerTextSize];
    GrixPeerText(grixBindings_[i], peer, sizeof peer);
    TESK_TRACE(Cidcache, Error, "%s at GRIX index: %d InvalTime: %llu", peer, i,
               static_cast<unsigned long long>(grixBindingInfo_[i].invalTimeMs));
  }
  TESK_TRACE(Cidcache, Error, "MoveToNextGrix: No valid GRIX entries, sleep 5 seconds");
  // RefreshGrixInfo sends requests of its own, and their failures can lead the refreshing thread
  // back here. Waiting would then block it on a flag that it alone clears, so it pauses and
  // returns.
  if (grixRefreshing_ && grixRefresher_ == std::this_thread::get_id()) {
    lock.unlock();
    SleepMillis(kNoGrixBindingPauseMs);
    return true;
  }
  while (grixRefreshing_) grixRefreshDone_.wait(lock);
  // Tested after the wait, so threads that waited through a successful refresh see its fresh time
  // and do not repeat it. One refresh thus serves all the threads that ran out of servers
  // together.
  if (NowMillis() - lastGrixRefreshMs_ > kGrixRefreshThrottleMs) {
    grixRefreshing_ = true;
    grixRefresher_ = std::this_thread::get_id();
    // RefreshGrixInfo takes grixLock_ itself, so the lock has to be released around it;
    // grixRefreshing_ keeps other threads from starting a second refresh in the meantime.
    lock.unlock();
    const int rc = RefreshGrixInfo();
    lock.lock();
    grixRefreshing_ = false;
    grixRefresher_ = std::thread::id();
    if (rc == 0) {
      // Only success moves the throttle time and wakes all waiters, who then have nothing left to
      // do. After a failure the time stays as it was, so the one waiter woken can pass the test
      // and try the refresh itself.
      lastGrixRefreshMs_ = NowMillis();
      grixRefreshDone_.notify_all();
    } else {
      grixRefreshDone_.notify_one();
    }
  }
  lock.unlock();
  // Reached with or without a refresh, so a caller that retries in a loop is slowed down while no
  // server works. The lock is released first so that the pause does not hold up other threads.
  SleepMillis(kNoGrixBindingPauseMs);
  return true;
}

// Tells by which kind of address this client was configured to reach the servers: 1 for internal,
// 2 for external, 3 for both. It reads grixHosts_, so the caller holds grixLock_, as
// RefreshGrixInfo does.
int CidCache::GetClientClass(const fs::grix::ContainerRootLookupResponse &reply) {
  static const char kFunction[] = "tesk::fs::CidCache::GetClientClass";
  // Whether an address and port is one of the cluster's configured
  // location-server hosts.
  auto configured = [&](const IpAddr &address, uint32_t port) {
    for (const GrixHostEntry &host : grixHosts_) {
      // Address and port both have to match, so a listed address on another port does not count as
      // configured.
      if (host.port != port) continue;
      for (const IpAddr &known : host.addresses) {
        if (known == address) return true;
      }
    }
    return false;
  };
  auto matches = [&](const fs::IPPort &node, bool internal) {
    bool found = false;
    for (int32_t ip : node.ips()) {
      // The older list holds IPv4 addresses as signed integers; the cast restores the unsigned
      // value. Addresses in message form are handled in the loop after this one.
      const IpAddr address(static_cast<uint32_t>(ip));
      char text[kIpTextSize];
      address.Format(text, sizeof text);
      if (internal) {
        TESK_TRACE(Cidcache, Info, "%s ip %s(internal ipv4) port %d ", kFunction, text,
                   int(node.port()));
      } else {
        TESK_TRACE(Cidcache, Info, "%s ip %s (external ipv4) port %d ", kFunction, text,
                   int(node.port()));
      }
      found = found || configured(address, node.port());
    }
    for (const fs::IpAddrMsg &message : node.ipaddrs()) {
      IpAddr address;
      address.FromIpAddrMsg(message);
      char text[kIpTextSize];
      address.Format(text, sizeof text);
      const int family = address.IsIpv6() ? 6 : 4;
      if (internal) {
        TESK_TRACE(Cidcache, Info, "%s: ip %s (internal ipv%d) port %d ", kFunction, text, family,
                   int(node.port()));
      } else {
        TESK_TRACE(Cidcache, Info, "%s: ip %s (external ipv%d) port %d ", kFunction, text, family,
                   int(node.port()));
      }
      found = found || configured(address, node.port());
    }
    return found;
  };
  int kinds = 0;
  for (const fs::IPPort &node : reply.grixaddrs()) {
    if (matches(node, true)) kinds |= 1;
  }
  for (const fs::IPPort &node : reply.extgrixaddrs()) {
    if (matches(node, false)) kinds |= 2;
  }
  // If nothing in the reply matches the configured hosts, the internal addresses are used. A
  // result of 0 would make UpdateGrixInfoLocked collect no records.
  return kinds == 0 ? 1 : kinds;
}

namespace {

// Gives one record per port, all with the same addresses and host index, and the default port
// last: additional ports 7001 and 7002 with port 7000 yield 7001, 7002, 7000. External nodes yield
// the default port alone. The unreachable argument changes the traces and nothing else.
void AddNodeRecords(const fs::IPPort &node, bool internal, int32_t hostIndex,
                    std::vector<GrixNodeRecord> *records, bool unreachable = false) {
  GrixNodeRecord record;
  for (int32_t ip : node.ips()) record.addresses.push_back(IpAddr(static_cast<uint32_t>(ip)));
  for (const fs::IpAddrMsg &message : node.ipaddrs()) {
    IpAddr address;
    address.FromIpAddrMsg(message);
    if (address.IsValid()) record.addresses.push_back(address);
  }
  // The same limit of 16 that GrixBindingForHost applies when it fills a request.
  if (record.addresses.size() > 16) record.addresses.resize(16);
  record.hostIndex = hostIndex;
  if (internal) {
    for (int32_t port : node.list3()) {
      if (unreachable) {
        TESK_TRACE(Cidcache, Debug, "Additional Unreachable GRIX Port received:%d ", int(port));
      } else {
        TESK_TRACE(Cidcache, Debug, "Additional GRIX Port received:%d ", int(port));
      }
      record.port = static_cast<uint16_t>(port);
      records->push_back(record);
    }
    if (unreachable) {
      TESK_TRACE(Cidcache, Debug, "GRIX Unreachable Default Port received:%d ", int(node.port()));
    } else {
      TESK_TRACE(Cidcache, Debug, "GRIX Default Port received:%d ", int(node.port()));
    }
  }
  record.port = static_cast<uint16_t>(node.port());
  records->push_back(record);
}

int CountRecords(const google::protobuf::RepeatedPtrField<fs::IPPort> &list, int n) {
  int count = 0;
  // Counts as AddNodeRecords does for an internal node: one record for the default port and one
  // for each additional port. An unreachable server with two additional ports therefore counts as
  // 3.
  for (int i = 0; i < n && i < list.size(); ++i) count += 1 + list.Get(i).list3_size();
  return count;
}

}  // namespace

// Rebuilds the table from the location server's list: reachable servers
// first (those this client found failing at their end), then the
// unreachable ones, which are also remembered in the user's file. The
// result is that of the file's update (0 when nothing was written).
int CidCache::UpdateGrixInfoLocked(const fs::grix::ContainerRootLookupResponse &reply, int kinds) {
  // The caller holds grixLock_. The new table is put together in locals and copied over the
  // members near the end, so the early returns for an empty result leave the old bindings in use.
  std::vector<GrixNodeRecord> records;
  int unreachableCount = 0;
  int32_t host = 0;
  const int internalReachable =
      std::max(0, reply.grixaddrs_size() - reply.unreachablegrixaddrs_size());
  const int externalReachable =
      std::max(0, reply.extgrixaddrs_size() - reply.unreachableextgrixaddrs_size());
  const bool internal = (kinds & 1) != 0;
  const bool external = (kinds & 2) != 0;
  if (internal && !external) {
    for (const fs::IPPort &node : reply.grixaddrs()) AddNodeRecords(node, true, host++, &records);
    unreachableCount =
        CountRecords(reply.unreachablegrixaddrs(), reply.unreachablegrixaddrs_size());
  } else if (external && !internal) {
    for (const fs::IPPort &node : reply.extgrixaddrs())
      AddNodeRecords(node, false, host++, &records);
    unreachableCount = reply.unreachableextgrixaddrs_size();
  } else if (internal && external) {
    // With both kinds in use the groups have to be interleaved: internal then external reachable
    // ones, followed by the unreachable ones of each. Appending whole lists would put unreachable
    // internal servers before reachable external ones and break the split by position made below.
    for (int i = 0; i < internalReachable; ++i)
      AddNodeRecords(reply.grixaddrs(i), true, host++, &records);
    for (int i = 0; i < externalReachable; ++i)
      AddNodeRecords(reply.extgrixaddrs(i), false, host++, &records);
    for (int i = internalReachable; i < reply.grixaddrs_size(); ++i) {
      AddNodeRecords(reply.grixaddrs(i), true, host++, &records, true);
    }
    for (int i = externalReachable; i < reply.extgrixaddrs_size(); ++i)
      AddNodeRecords(reply.extgrixaddrs(i), false, host++, &records);
    unreachableCount =
        CountRecords(reply.unreachablegrixaddrs(), reply.unreachablegrixaddrs_size()) +
        reply.unreachableextgrixaddrs_size();
  }
  if (records.empty()) return 0;
  if (records.size() > static_cast<size_t>(kGrixTabSz)) records.resize(kGrixTabSz);
  // Cluster commands go to the same nodes, one entry per node.
  std::vector<std::vector<IpAddr>> nodes;
  for (size_t i = 0; i < records.size(); ++i) {
    // The records of one node are adjacent, so a change of host index marks a new node. A server
    // with three ports gives three records and one node.
    if (i == 0 || records[i].hostIndex != records[i - 1].hostIndex) {
      nodes.push_back(records[i].addresses);
    }
  }
  if (client_ != nullptr) client_->SetHostStatsServers(nodes);
  const int count = static_cast<int>(records.size());
  unreachableCount = std::min(unreachableCount, count);
  int additionalPorts = 0;
  for (const fs::IPPort &node : reply.grixaddrs()) {
    if (node.list3_size() == 0) continue;
    additionalPorts = node.list3_size();
    break;
  }
  // Taken before the table is overwritten, so that the server in use can be put back in front
  // after the shuffle.
  RpcBinding *previous = GetGrixBinding(false);
  std::array<RpcBinding *, kGrixTabSz> bindings{};
  std::array<GrixBindingInfo, kGrixTabSz> info{};
  std::array<int, kGrixTabSz> recordOf{};
  int made = 0;
  int reachable = 0;
  for (int i = 0; i < count; ++i) {
    // Reachability follows from position: of 7 records with 3 unreachable, 0 to 3 are valid and 4
    // to 6 are not.
    records[i].valid = i < count - unreachableCount;
    GrixHostEntry entry;
    entry.addresses = records[i].addresses;
    entry.port = records[i].port;
    for (size_t a = 0; a < entry.addresses.size(); ++a) {
      char ip[kIpTextSize];
      entry.addresses[a].Format(ip, sizeof ip);
      TESK_TRACE(Cidcache, Debug, "copyGrixIPsFromMaster: grix ip[%d]:%s", static_cast<int>(a), ip);
    }
    RpcBinding *binding = GrixBindingForHost(entry);
    if (!binding) continue;
    char peer[kPeerTextSize];
    GrixPeerText(binding, peer, sizeof peer);
    TESK_TRACE(Cidcache, Debug, "Received %s grix ip from grix: %s",
               records[i].valid ? "valid" : "invalid", peer);
    // Records without a binding leave no hole. As valid records come first, the first `reachable`
    // slots hold exactly the valid ones, and recordOf leads from a slot back to its record.
    bindings[made] = binding;
    info[made] = {records[i].hostIndex, 0};
    recordOf[made] = i;
    ++made;
    if (records[i].valid) ++reachable;
  }
  if (made == 0) return 0;
  // Servers this client moved past (the old slots before the current one)
  // go last among the reachable ones and count as unreachable in the file.
  int lastFree = reachable - 1;
  // Suppose the old table was A B C D with the current slot at 2, and all four are listed again in
  // that order. A is swapped with D, then B with C, giving D C B A; lastFree drops from 3 to 1,
  // and the two servers that were passed now stand last. A swap keeps both groups packed without
  // shifting the rest.
  for (int old = 0; old < curGrix_ && old < numGrixBindings_ && lastFree >= 0; ++old) {
    for (int s = 0; s <= lastFree; ++s) {
      if (bindings[s] != grixBindings_[old]) continue;
      std::swap(bindings[s], bindings[lastFree]);
      std::swap(info[s], info[lastFree]);
      std::swap(recordOf[s], recordOf[lastFree]);
      records[recordOf[lastFree]].valid = false;
      --lastFree;
      break;
    }
  }
  const int moved = reachable - 1 - lastFree;
  // Has to run after the loop above, which marks the passed servers invalid, and before
  // numGrixBindings_ is replaced, since the test is on the old count. When the table was empty
  // until now, nothing is written.
  const int persisted =
      numGrixBindings_ != 0 ? PersistUnreachableGrixsLocked(records, additionalPorts) : 0;
  grixBindings_ = bindings;
  grixBindingInfo_ = info;
  numGrixBindings_ = made;
  grixHostCounter_ = static_cast<uint16_t>(host);
  curGrix_ = 0;
  masterGrixIdx_ = -1;
  // Shuffled in groups so that the order between them survives. In the example above reachable is
  // 4 and moved is 2: slots 0 and 1 are mixed, the passed servers in 2 and 3 stay put, and the
  // second call mixes what follows from slot 4.
  ShuffleGrixBindingsLocked(0, reachable - moved);
  ShuffleGrixBindingsLocked(reachable, made - reachable);
  if (GetCidCacheSettings().shuffleGrixBindings.load()) {
    // Brings the server used until now back to slot 0, so that a refresh alone does not send this
    // client elsewhere. If it is no longer among the reachable ones, the shuffled order stands.
    for (int i = 0; i < reachable; ++i) {
      if (grixBindings_[i] != previous) continue;
      std::swap(grixBindings_[0], grixBindings_[i]);
      std::swap(grixBindingInfo_[0], grixBindingInfo_[i]);
      break;
    }
  } else {
    TESK_TRACE(Cidcache, Debug, "Shuffling grix bindings disabled");
  }
  TESK_TRACE(Cidcache, Debug, "Total GRIX bindings:%u active:%u unreachable:%u", unsigned(made),
             unsigned(reachable), unsigned(made - reachable));
  GTrace *trace = CurrentTrace();
  if (trace && trace->Enabled(TraceModule::Cidcache, TraceLevel::Debug)) {
    for (int i = 0; i < made; ++i) {
      char peer[kPeerTextSize];
      GrixPeerText(grixBindings_[i], peer, sizeof peer);
      TESK_TRACE(Cidcache, Debug, "GRIX binding[%u]: %s", unsigned(i), peer);
    }
  }
  return persisted;
}

int CidCache::RefreshGrixInfo() {
  fs::grix::ContainerRootLookupRequest request;
  request.set_volname(ClusterDefaults().clusterrootvolume());
  AddCredentials(request.mutable_creds());
  request.set_clustername(clusterName_);
  request.set_needgrixinfo(true);
  request.add_versions(ClusterDefaults().text18());
  request.set_flag9(true);
  fs::grix::ContainerRootLookupResponse reply;
  RpcBinding *used = nullptr;
  const int result = SendReqToGrixWithErrorHandling(
      fs::GrixProgramId, 5, request, &reply, false, &used,
      [](const google::protobuf::MessageLite &m) {
        return static_cast<const fs::grix::ContainerRootLookupResponse &>(m).status();
      });
  // Both have to be tested, because the request loop returns 0 for an answer that itself carries
  // an error status.
  if (result != 0 || reply.status() != 0) return result != 0 ? result : reply.status();
  // A reply without internal addresses leaves the table as it is. It still counts as success for
  // MoveToNextGrix, so the throttle applies before the next refresh.
  if (reply.grixaddrs_size() == 0) return 0;
  // Taken after the request, whose own choice of a binding needs grixLock_, and held across both
  // calls below so that the class and the table are worked out from the same state.
  std::lock_guard<std::mutex> lock(grixLock_);
  return UpdateGrixInfoLocked(reply, GetClientClass(reply));
}

}  // namespace tesk
