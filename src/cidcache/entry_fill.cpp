// Filling entries: the miss path (a container lookup at the location
// server), container information handed over by other requests, and the
// placement of each replica server in a shared server row.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "cidcache/cid_cache_types.h"
#include "cidcache/grix_backoff.h"
#include "cidcache/grix_peer_text.h"
#include "cidcache/grix_request_rules.h"
#include "cidcache/server_buckets.h"
#include "cidcache/topology_order.h"
#include "platform/api_common_error_string.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "rpc/binding/rpc_binding.h"
#include "wire/container_record.h"

namespace tesk {

// Checks a record before an entry is created for it. One server with an address is enough;
// PopulateEntry skips those without any.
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

// The caller holds cacheLock_. Rows are marked, not erased, because entries refer to them by index
// and removing one would shift the others.
void CidCache::InvalidateServerRowsLocked(RpcBinding *const *bindings, int count) {
  for (int i = 0; i < count; ++i) {
    const int row = RowOfBindingLocked(bindings[i]);
    // Skipping rows that are already invalid keeps the count right: two bindings of the same row
    // raise it once, not twice.
    if (row <= 0 || row >= static_cast<int>(rows_.size()) || rows_[row].valid_ == 0) continue;
    // Row 1 of a key-value-store client is never invalidated, matching the exception in
    // PlaceServerLocked.
    if (IsKvStoreClient() && row == 1) continue;
    // fetch_add returns the value before the addition, hence the extra 1 for the trace.
    const int now = invalidServerCount_.fetch_add(1) + 1;
    rows_[row].valid_ = 0;
    NoteChangeLocked();
    char peer[kPeerTextSize];
    GrixPeerText(bindings[i], peer, sizeof peer);
    TESK_TRACE(Cidcache, Debug, "Invalidate serverIdx %d %s as we got new serverInfo", row, peer);
    TESK_TRACE(Cidcache, Debug, "Now invalidServerCount %d", now);
  }
}

namespace {

// Bindings are compared by pointer, and a single one in common is enough; order and count don't
// matter here.
bool RowHoldsAny(const RpcBinding *const *rowBindings, int rowCount, RpcBinding *const *bindings,
                 int count) {
  for (int b = 0; b < rowCount; ++b) {
    for (int n = 0; n < count; ++n) {
      if (rowBindings[b] == bindings[n]) return true;
    }
  }
  return false;
}

}  // namespace

// The row of a server whose bindings are `bindings`: the row the first
// binding remembers, else a valid row that holds one of them (replaced
// when checkPorts finds another binding set), else a new row.
uint16_t CidCache::PlaceServerLocked(const fs::Server &server, RpcBinding *const *bindings,
                                     int count, const std::string &hostName, bool checkPorts,
                                     const char *callerName) {
  const char *host = hostName.empty() ? "(nil)" : hostName.c_str();
  // Reads bindings[0] at once, so `count` must be at least 1; PopulateEntry passes over servers
  // for which it got no binding.
  int found = RowOfBindingLocked(bindings[0]);
  // The remembered row is only a hint. It may have been invalidated since, or hold other bindings,
  // so both are checked before it is used.
  if (found > 0 && found < static_cast<int>(rows_.size()) && rows_[found].valid_ != 0 &&
      RowHoldsAny(rows_[found].rpcBinding_, rows_[found].numBindings_, bindings, count)) {
    TESK_TRACE(Cidcache, Debug, "PopulateEntry: Matched binding %p with index %lld and host IP %s",
               static_cast<void *>(bindings[0]), static_cast<long long>(found), host);
  } else {
    char peer[kPeerTextSize];
    GrixPeerText(bindings[0], peer, sizeof peer);
    TESK_TRACE(Cidcache, Info,
               "PopulateEntry: Mismatch of server index %d of binding %p,for peer %s", found,
               static_cast<void *>(bindings[0]), peer);
    found = 0;
    // Starts at 1 because row 0 means "no server". Invalid rows are passed over, so a replaced
    // server can't be matched to its old row again.
    for (size_t r = 1; r < rows_.size(); ++r) {
      if (rows_[r].valid_ != 0 &&
          RowHoldsAny(rows_[r].rpcBinding_, rows_[r].numBindings_, bindings, count)) {
        found = static_cast<int>(r);
        TESK_TRACE(Cidcache, Debug, "PopulateEntry: Found binding %p with index %d and host IP %s",
                   static_cast<void *>(bindings[0]), found, host);
        break;
      }
    }
  }
  if (found > 0) {
    ServerRow &row = rows_[found];
    // Count and order must both agree: a row with bindings A, B differs from a server that now has
    // B, A.
    bool same = row.numBindings_ == count;
    for (int b = 0; same && b < count; ++b) same = row.rpcBinding_[b] == bindings[b];
    // Without checkPorts an overlapping row is reused and its own binding list stays as it is,
    // even if the server's set differs.
    if (!checkPorts || same || (IsKvStoreClient() && found == 1)) {
      // A server sent without a name keeps the one the row already has.
      if (!hostName.empty()) row.hostName_ = hostName;
      row.serverId_ = server.serverid();
      // Points each of the server's bindings at this row, so that the next lookup succeeds through
      // the hint and needs no search.
      for (int b = 0; b < count; ++b) bindingRow_[bindings[b]] = static_cast<uint16_t>(found);
      return static_cast<uint16_t>(found);
    }
    // Marks the valid rows these bindings remember and then falls through to a new row. Entries
    // that still hold an old index find the row invalid instead of silently getting another
    // server's bindings.
    InvalidateServerRowsLocked(bindings, count);
  }
  // Row numbers are stored in 16 bits, so the highest one handed out is 0xfffe. A full table gives
  // 0, which the caller treats as no row and skips the server.
  if (rows_.size() >= 0xffff) return 0;
  rows_.emplace_back();
  const uint16_t index = static_cast<uint16_t>(rows_.size() - 1);
  ServerRow &row = rows_.back();
  row.hostName_ = hostName;
  row.serverId_ = server.serverid();
  for (int b = 0; b < count; ++b) {
    RpcBinding *binding = bindings[b];
    TESK_TRACE(
        Cidcache, Info,
        "PopulateEntry(%s): Adding binding %p with server index %lld for peer with %lld IPs:",
        callerName ? callerName : "(nil)", static_cast<void *>(binding),
        static_cast<long long>(index), static_cast<long long>(binding->address_count()));
    for (int a = 0; a < binding->address_count(); ++a) {
      char ip[kIpTextSize];
      binding->address(a).Format(ip, sizeof ip);
      TESK_TRACE(Cidcache, Info, "PopulateEntry: binding <%p> IP address: %s",
                 static_cast<void *>(binding), ip);
    }
    row.rpcBinding_[b] = binding;
    // Moves the binding over to the new row; without it the hint would go on naming the replaced
    // one.
    bindingRow_[binding] = index;
  }
  row.numBindings_ = count;
  return index;
}

// Fills an entry, new or cached, from container information; the caller holds cacheLock_. It does
// not set kValid: if numServers_ is 0 afterwards the caller must drop the entry, otherwise mark a
// new one valid and wake its waiters.
void CidCache::PopulateEntry(Entry *entry, const fs::grix::ContainerInfo &received,
                             const char *srcCluster, bool checkPorts, const char *callerName) {
  static const char kFunction[] = "tesk::fs::CidCache::PopulateEntry";
  const uint32_t cid = entry->cid_;
  // Both flags are cleared as well as set, because on a refill the entry still has those of its
  // earlier fill.
  if (IsSnapshotContainer(received)) entry->flags_ |= Entry::kIsSnapshot;
  else entry->flags_ &= ~Entry::kIsSnapshot;
  if (IsMirrorContainer(received)) {
    entry->flags_ |= Entry::kIsMirror;
    TESK_TRACE(Cidcache, Debug, "PopulateEntry: cid %llu, isMirror 1, mirrorcid %llu",
               static_cast<unsigned long long>(cid),
               static_cast<unsigned long long>(static_cast<uint32_t>(received.mirrorcid())));
  } else {
    entry->flags_ &= ~Entry::kIsMirror;
  }
  // Works on a copy, since the server list is reordered below and `received` belongs to the
  // caller.
  fs::grix::ContainerInfo info(received);
  // A fixed serverIndex names a replica position, so sorting by topology would change which server
  // it means. The list then stays as received.
  if (GetCidCacheSettings().serverIndex.load() == -1) {
    OrderServersByTopology(&info, topology_);
    // Only the first kMaxEntryServers servers are kept, and a master listed beyond them would be
    // lost. If the limit is 10 and the master stands at position 11, it trades places with the
    // server at position 9.
    if (info.aservers_size() > kMaxEntryServers && info.has_mserver()) {
      for (int p = 0; p < info.aservers_size(); ++p) {
        if (info.aservers(p).serverid() != info.mserver().serverid()) continue;
        if (p >= kMaxEntryServers) {
          // The copy must be taken before the master overwrites that position.
          fs::Server displaced = info.aservers(kMaxEntryServers - 1);
          *info.mutable_aservers(kMaxEntryServers - 1) = info.mserver();
          *info.mutable_aservers(p) = displaced;
          TESK_TRACE(Cidcache, Debug,
                     "Master Server is swapped with last server present in Container Info list");
        }
        break;
      }
    }
  }
  const int n = info.aservers_size();
  // Counted after the sorting, because the loop below goes by position: servers from this count on
  // are filed as unreachable.
  const int reachable = ReachableServerCount(info);
  entry->volId_ = ContainerVolumeId(info);
  // Each list keeps the order of its servers, and they are joined at the end. With A remote, B
  // local, C remote and D unreachable, the entry's order becomes B, A, C, D.
  std::vector<uint16_t> local, remote, unreachable;
  const uint64_t now = NowSeconds();
  for (int i = 0; i < n && i < kMaxEntryServers; ++i) {
    const fs::Server &server = info.aservers(i);
    // One server without addresses doesn't spoil the record; the others are still placed.
    if (!ServerHasAddress(server)) {
      TESK_TRACE(Cidcache, Error, "ContainerInfo reported with a server with no ips for cid: %llu",
                 static_cast<unsigned long long>(cid));
      continue;
    }
    std::string hostName;
    for (const fs::IPAddress &address : server.ips()) {
      char ip[kIpTextSize];
      AddressOf(address).Format(ip, sizeof ip);
      TESK_TRACE(Cidcache, Debug, "%s: the received host IP %s for CID %u", kFunction, ip, cid);
      // The first address that carries a name gives the row its host name.
      if (hostName.empty() && !address.hostname().empty()) hostName = address.hostname();
    }
    TESK_TRACE(Cidcache, Debug,
               "cid %u serverid 0x%x ips_size %d secondaryports_size %d externalips_size %d", cid,
               static_cast<unsigned>(server.serverid()), server.ips_size(),
               server.secondaryports_size(), server.externalips_size());
    RpcBinding *bindings[kMaxServerBindings] = {};
    const int count = GetBindingTo(cid, server, bindings);
    // Without a binding the server can't be called, so it gets no row and no place in the entry.
    if (count == 0) continue;
    const uint16_t rowIndex =
        PlaceServerLocked(server, bindings, count, hostName, checkPorts, callerName);
    if (rowIndex == 0) continue;
    ServerRow &row = rows_[rowIndex];
    // Done before the reachability test, so an unreachable server's gateway is attached too.
    if (server.has_braskgwinfo()) AttachGatewayLocked(cid, rowIndex, server);
    // Unreachable servers stay in the entry as the last choice, but the dead mark of their row is
    // not lifted below.
    if (i >= reachable) {
      unreachable.push_back(rowIndex);
      continue;
    }
    // A server marked dead gets another chance after 300 seconds: marked at 1000, it is still dead
    // at 1299 and alive at 1300. The first comparison keeps the unsigned subtraction from wrapping
    // if the mark lies ahead of `now`. Rows are shared, so this applies to other entries with the
    // same server.
    if (row.deadTime_ != 0 && now >= row.deadTime_ && now - row.deadTime_ >= 300) {
      row.deadTime_ = 0;
      TESK_TRACE(Cidcache, Debug, "PopulateEntry: marking %s alive", row.hostName_.c_str());
    }
    if (bindings[0]->state() == RpcBinding::State::kLocal) local.push_back(rowIndex);
    else remote.push_back(rowIndex);
  }
  int placed = 0;
  // At most kMaxEntryServers indexes are written, because the loop above files each server in one
  // list at most.
  for (const auto *list : {&local, &remote, &unreachable}) {
    for (uint16_t row : *list) entry->serverIdx_[placed++] = row;
  }
  entry->numServers_ = static_cast<uint8_t>(placed);
  // Failure times noted before this fill don't carry over to the new server list, and the flag
  // that announces them goes with them.
  for (int64_t &time : entry->failTime_) time = 0;
  entry->flags_ &= ~Entry::kHasFailTimes;
  // One server is always tried: the master as it stood, else the first.
  if (placed > 0 && ChooseServer(entry, false) == 0) {
    // masterIdx_ is still that of the earlier fill here, as the new master is set further down. In
    // a new entry it is 0, so the first server is revived.
    const uint16_t revive = entry->masterIdx_ ? entry->masterIdx_ : entry->serverIdx_[0];
    if (revive < rows_.size()) rows_[revive].deadTime_ = 0;
  }
  TESK_TRACE(Cidcache, Debug,
             "PopulateEntry: for CID:%llu local:%lld remote:%lld unreachable:%lld ",
             static_cast<unsigned long long>(cid), static_cast<long long>(local.size()),
             static_cast<long long>(remote.size()), static_cast<long long>(unreachable.size()));
  GTrace *trace = CurrentTrace();
  // Tested once up front so that addresses are not formatted when the trace would drop them.
  if (trace && trace->Enabled(TraceModule::Cidcache, TraceLevel::Debug)) {
    for (int slot = 0; slot < placed; ++slot) {
      const ServerRow &row = rows_[entry->serverIdx_[slot]];
      RpcBinding *first = row.numBindings_ > 0 ? row.rpcBinding_[0] : nullptr;
      for (int a = 0; first && a < first->address_count(); ++a) {
        char ip[kIpTextSize];
        first->address(a).Format(ip, sizeof ip);
        TESK_TRACE(
            Cidcache, Debug,
            "PopulateEntry: for CID:%u server order:%d actual serverIdx:%u server Ip[%u]: %s", cid,
            slot, unsigned(entry->serverIdx_[slot]), unsigned(a), ip);
      }
    }
  }
  // Runs after the placing loop because it takes the row from the binding map that
  // PlaceServerLocked fills. If no binding can be had, the index is 0, meaning no master known.
  if (info.has_mserver()) {
    RpcBinding *bindings[kMaxServerBindings] = {};
    const int count = GetBindingTo(cid, info.mserver(), bindings);
    entry->masterIdx_ = count > 0 ? static_cast<uint16_t>(RowOfBindingLocked(bindings[0])) : 0;
  } else {
    TESK_TRACE(Cidcache, Error, "GRIX did not return master for the cid:%llu",
               static_cast<unsigned long long>(cid));
  }
  // A null source cluster leaves the name from an earlier fill in place.
  if (srcCluster) entry->srcCluster_ = srcCluster;
  // Expiry is counted from this moment, so a refill gives the entry a full new lifetime.
  entry->fillTime_ = NowSeconds();
  entriesChanged_.store(true);
  NoteChangeLocked();
}

// Asks the location server about one container. It works without touching the entry, so
// AllocateAndFillEntry can call it with cacheLock_ released. `info` is written only on success,
// when it has at least one server, and also a master if isUpd is set.
int CidCache::ContainerLookup(uint32_t cid, bool useMaster, bool isUpd, bool quiet,
                              fs::grix::ContainerInfo *info) {
  static const char kFunction[] = "tesk::fs::CidCache::AllocateAndFillEntry";
  fs::grix::ContainerLookupRequest request;
  request.add_cids(static_cast<int32_t>(cid));
  if (const int e = AddCredentials(request.mutable_creds())) return e;
  request.set_iptype(GetIpType());
  request.set_needbraskgw(useMaster);
  request.set_flag11(true);
  TESK_TRACE(Cidcache, Debug, "BGW:Requesting braskgw for cid: %d, need brask: %d",
             static_cast<int>(cid), static_cast<int>(options_.needBraskGw));
  // Stands in the traces until the first try copies its peer's text here; t.peer is used only
  // inside the callbacks.
  char grix[kPeerTextSize] = "INVALID IP:PORT";
  // Separates a status the server answered with from an error of the call itself; both come back
  // through the same number.
  bool answered = false;
  // An ERROR line, or a DEBUG one for a quiet caller.
  auto failure = [quiet, cid](const char *peer, int r) {
    if (quiet) {
      TESK_TRACE(Cidcache, Debug, "GRIX %s ContainerLookup RPC failed with error %s(%d) for cid %u",
                 peer, ApiCommonErrorString(r), r, cid);
    } else {
      TESK_TRACE(Cidcache, Error, "GRIX %s ContainerLookup RPC failed with error %s(%d) for cid %u",
                 peer, ApiCommonErrorString(r), r, cid);
    }
  };
  GrixRequestRules rules(kFunction, "ContainerLookup RPC", fs::grix::ContainerLookupProc,
                         StatusOfReply<fs::grix::ContainerLookupResponse>);
  rules.master = useMaster;
  rules.retryAnswer = RetryAnswer::kCountedFirst;
  rules.boundedAtMaster = true;
  rules.errorIsTryAgain = true;
  rules.sent = [&](const GrixTry &t) {
    snprintf(grix, sizeof grix, "%s", t.peer);
    TESK_TRACE(Cidcache, Debug, "Lookup proc to GRIX %s cid %u hardmnt %d return %d", t.peer, cid,
               static_cast<int>(hardMount_.load()), t.error);
  };
  rules.failed = [&](const GrixTry &t) { failure(t.peer, t.error); };
  rules.answered = [&](const GrixTry &) { answered = true; };
  fs::grix::ContainerLookupResponse reply;
  const int status = CallGrix(rules, request, &reply);
  // No server answered, so there is nothing to read in the reply and the call's own error is
  // passed on.
  if (!answered) return status;
  if (status == kGrixNoSuchContainer) {
    failure(grix, status);
    // Volume names that resolve to this container would go on leading callers to something the
    // server no longer knows, so they are dropped too.
    PurgeVolumeNamesForCid(cid);
    return kGrixNoSuchContainer;
  }
  if (status != 0) {
    TESK_TRACE(Cidcache, Error, "GRIX %s ContainerLookup RPC failed with error %s(%d) for cid %u",
               grix, ApiCommonErrorString(status), status, cid);
    return status;
  }
  const fs::grix::ContainerInfo *found =
      reply.containers_size() > 0 ? &reply.containers(0) : nullptr;
  // An update has to go to the master, so a record without one is useless to it, though a reader
  // could use the same record. The error is traced as 0 because the RPC itself succeeded.
  if (isUpd && (!found || !found->has_mserver())) {
    failure(grix, 0);
    return kNoDevice;
  }
  // A successful answer with no servers counts as a failure; it would otherwise lead to an entry
  // with nothing to call.
  if (!found || found->aservers_size() == 0) {
    if (quiet) {
      TESK_TRACE(Cidcache, Debug,
                 "ContainerLookup failed, grix returned empty list, no servers found for cid %u, "
                 "GRIX: %s",
                 cid, grix);
    } else {
      TESK_TRACE(Cidcache, Error,
                 "ContainerLookup failed, grix returned empty list, no servers found for cid %u, "
                 "GRIX: %s",
                 cid, grix);
    }
    return kNoDevice;
  }
  TESK_TRACE(Cidcache, Debug, "ContainerLookup: GRIX returned %llu servers for cid %llu",
             static_cast<unsigned long long>(found->aservers_size()),
             static_cast<unsigned long long>(cid));
  *info = *found;
  return 0;
}

// Returns the entry with `*lock` held, so the caller can read it and its rows before releasing. On
// failure it returns null with the lock released and the reason in `*error`. The loop runs a
// second time only when a cached entry lacks the master that an update needs.
CidCache::Entry *CidCache::AllocateAndFillEntry(uint32_t cid, bool isUpd,
                                                std::unique_lock<std::mutex> *lock, int *error,
                                                bool wantGateway, bool quiet) {
  for (int pass = 0;; ++pass) {
    TESK_TRACE(Cidcache, Debug, ">allocate and fill for cid %llu, isUpd %lld",
               static_cast<unsigned long long>(cid), static_cast<long long>(isUpd));
    bool isNew = false;
    // isNew makes this thread the one that fills the entry. Other threads asking for the same
    // container wait until it wakes them, so one lookup serves them all.
    Entry *entry = LockAndGetEntry(cid, &isNew, lock);
    if (!isNew) {
      // An entry without a master may still do for reads, but not for an update. It is removed so
      // that the next pass looks the container up again.
      if (isUpd && entry->masterIdx_ == 0) {
        RemoveAndDeleteUnlocked(entry);
        lock->unlock();
        // One retry only: another thread may have put in an entry without a master meanwhile, and
        // going on would repeat lookups for as long as the server names none.
        if (pass == 0) {
          TESK_TRACE(Cidcache, Debug,
                     "No master found for cid %llu in the cached centry, retry container lookup",
                     static_cast<unsigned long long>(cid));
          continue;
        }
        TESK_TRACE(Cidcache, Error, "No master found for cid %llu even after retry",
                   static_cast<unsigned long long>(cid));
        *error = kNoDevice;
        return nullptr;
      }
      *error = 0;
      return entry;
    }
    // The lookup may take long, and holding the lock would stop users of every other container.
    // The entry stays in the table, not yet valid, which reserves the fill for this thread.
    lock->unlock();
    fs::grix::ContainerInfo info;
    const int result =
        ContainerLookup(cid, wantGateway || options_.needBraskGw, isUpd, quiet, &info);
    lock->lock();
    if (result == 0) {
      PopulateEntry(entry, info, nullptr, true, "ContainerLookup");
      if (entry->numServers_ > 0) {
        // Set before the wake-up, so that a waiter finds a finished entry when it gets the lock.
        entry->flags_ |= Entry::kValid;
        WakeEntryWaiters(entry);
        *error = 0;
        return entry;
      }
      // Servers listed, none reachable through a binding: a failed fill,
      // never a valid entry that later callers would wait on.
      *error = kNoDevice;
    } else {
      *error = result;
    }
    // A failed fill leaves nothing behind, so the next request for this container starts a new
    // lookup.
    RemoveAndDeleteUnlocked(entry);
    lock->unlock();
    return nullptr;
  }
}

// Stores container information that came with another request, which saves a lookup. Returns the
// first binding of the master or of the first server, as useMaster asks, or null if the
// information can't be used or that server has no binding.
RpcBinding *CidCache::InsertEntry(uint32_t cid, const fs::grix::ContainerInfo &info,
                                  bool useMaster, bool isMirror, const char *srcCluster,
                                  bool onMasterFailover, bool onlyIfNew, bool checkPorts,
                                  const char *callerName) {
  if (!ValidateContainerInfo(cid, info, useMaster)) return nullptr;
  bool isNew = false;
  // Locked by LockAndGetEntry and released by its destructor on each return below.
  std::unique_lock<std::mutex> lock;
  Entry *entry = LockAndGetEntry(cid, &isNew, &lock);
  if (srcCluster) {
    TESK_TRACE(Cidcache, Debug, "Setting srcCluster %s, Cid %llu", srcCluster,
               static_cast<unsigned long long>(cid));
  }
  // With onlyIfNew an existing entry keeps its content, and the received information serves only
  // to create a missing one.
  if (!onlyIfNew || isNew) PopulateEntry(entry, info, srcCluster, checkPorts, callerName);
  // None of the listed servers could be placed, so the entry would have nothing to offer.
  if (entry->numServers_ == 0) {
    RemoveAndDeleteUnlocked(entry);
    return nullptr;
  }
  // Only a new entry still needs its valid mark, which must again come before the wake-up.
  if (isNew) {
    entry->flags_ |= Entry::kValid;
    WakeEntryWaiters(entry);
  }
  // The caller's word overrides the record's: PopulateEntry may just have set the flag from the
  // information, and a false isMirror clears it again.
  if (!isMirror) {
    entry->flags_ &= ~Entry::kIsMirror;
    TESK_TRACE(Cidcache, Debug, "ismirror unset for cid %llu",
               static_cast<unsigned long long>(cid));
  }
  // The flag is only ever set here; passing false leaves an earlier mark in place.
  if (onMasterFailover) {
    TESK_TRACE(Cidcache, Debug, "Setting OnMasterFailover for Cid: %llu",
               static_cast<unsigned long long>(cid));
    entry->flags_ |= Entry::kOnMasterFailover;
  }
  NoteChangeLocked();
  // A refill may have changed the order of servers, so the row is read from the entry now and not
  // from the information passed in. Row 0 gives a null result.
  const uint16_t row = useMaster ? entry->masterIdx_ : entry->serverIdx_[0];
  RpcBinding *result =
      row != 0 && row < rows_.size() && rows_[row].numBindings_ > 0 ? rows_[row].rpcBinding_[0]
                                                                     : nullptr;
  AppendToLru(entry);
  return result;
}

// Builds a record in which each address and port pair is a server of its own and the first one is
// also the master.
RpcBinding *CidCache::AddEntriesForCid(uint32_t cid, const std::vector<IpAddr> &addresses,
                                       const std::vector<uint16_t> &ports, bool useMaster,
                                       const char *callerName) {
  fs::grix::ContainerInfo info;
  // Pairs are formed by position and a surplus on either side is ignored: three addresses with two
  // ports give two servers.
  const size_t count = std::min(addresses.size(), ports.size());
  for (size_t i = 0; i < count; ++i) {
    fs::IPAddress *address = info.add_aservers()->add_ips();
    addresses[i].ToIPAddress(address);
    address->set_port(ports[i]);
    if (i == 0) *info.mutable_mserver() = info.aservers(0);
    char ip[kIpTextSize];
    addresses[i].Format(ip, sizeof ip);
    TESK_TRACE(Cidcache, Debug, "%s: ip %s port %u for cid %u",
               "tesk::fs::CidCache::AddEntriesForCid", ip, unsigned(ports[i]), cid);
  }
  if (!ValidateContainerInfo(cid, info, useMaster)) return nullptr;
  // Replaces the content of an existing entry, but with checkPorts false a known server's row
  // keeps the bindings it has.
  return InsertEntry(cid, info, useMaster, false, nullptr, false, false, false, callerName);
}

// Makes an entry from a single server that is both the only replica and the master. An entry
// already there is refilled.
RpcBinding *CidCache::AddEntryForCid(uint32_t cid, int32_t volumeId, const fs::Server &server,
                                     bool useMaster) {
  fs::grix::ContainerInfo info;
  info.set_volid(volumeId);
  fs::Server *only = info.add_aservers();
  *only->mutable_ips() = server.ips();
  *only->mutable_secondaryports() = server.secondaryports();
  *only->mutable_externalips() = server.externalips();
  *only->mutable_externalports() = server.externalports();
  *info.mutable_mserver() = *only;
  if (server.ips_size() > 0) {
    char ip[kIpTextSize];
    AddressOf(server.ips(0)).Format(ip, sizeof ip);
    TESK_TRACE(Cidcache, Debug, "%s: ip: %s port: %u for cid: %u",
               "tesk::fs::CidCache::AddEntryForCid", ip, unsigned(server.ips(0).port()), cid);
  }
  return InsertEntry(cid, info, useMaster, false, nullptr, false, false, false, "cidCacheInit");
}

int CidCache::GetServerHostsForCid(uint32_t cid, std::vector<std::string> *hostNames,
                                   std::vector<uint16_t> *ports, std::string *masterHost,
                                   uint16_t *masterPort) {
  // If GetRWCid knows a read-write container for this number, the hosts of that one are reported;
  // 0 means none, and the number stays as given.
  if (const uint32_t rw = GetRWCid(cid)) cid = rw;
  std::unique_lock<std::mutex> lock;
  int error = 0;
  // Asking for the master counts as an update, so a cached entry without a master is looked up
  // again.
  Entry *entry = AllocateAndFillEntry(cid, masterHost || masterPort, &lock, &error, false, false);
  // The lock is already released at this point. Errors leave this method negated, while
  // AllocateAndFillEntry gives them as positive numbers.
  if (!entry) return -error;
  // The two lists grow together, so a name and its port share an index. A row without a name is
  // left out of both, and one without bindings gets port 0.
  if (hostNames && ports) {
    for (int i = 0; i < entry->numServers_; ++i) {
      const ServerRow &row = rows_[entry->serverIdx_[i]];
      if (row.hostName_.empty()) continue;
      try {
        hostNames->push_back(row.hostName_);
      } catch (const std::bad_alloc &) {
        TESK_TRACE(Cidcache, Error, "Failed to allocate hostname %s for cid %llu", row.hostName_,
                   static_cast<unsigned long long>(cid));
        break;
      }
      ports->push_back(row.numBindings_ > 0 ? row.rpcBinding_[0]->port() : 0);
    }
  }
  // Without a known master row both outputs keep the caller's values, and the result is still 0.
  if (entry->masterIdx_ != 0) {
    const ServerRow &row = rows_[entry->masterIdx_];
    // A copy: a refill may replace the row's name while the caller holds it.
    if (masterHost && !row.hostName_.empty()) *masterHost = row.hostName_;
    if (masterPort && row.numBindings_ > 0) *masterPort = row.rpcBinding_[0]->port();
  }
  // Comes last, after the entry has been read, with the lock still held until the return.
  AppendToLru(entry);
  return 0;
}

// Gives the peers of the container exactly as numbered, without the read-write mapping of
// GetServerHostsForCid. Both lists are required, and new items are added behind what they already
// hold.
int CidCache::GetServerAddressesForCid(uint32_t cid, std::vector<IpAddr> *addresses,
                                       std::vector<uint16_t> *ports) {
  std::unique_lock<std::mutex> lock;
  int error = 0;
  Entry *entry = AllocateAndFillEntry(cid, false, &lock, &error, false, false);
  if (!entry) return -error;
  for (int i = 0; i < entry->numServers_; ++i) {
    const ServerRow &row = rows_[entry->serverIdx_[i]];
    // A row without bindings has no peer to report, so the lists can be shorter than the entry's
    // server count.
    if (row.numBindings_ == 0) continue;
    IpAddr address;
    uint16_t port = 0;
    row.rpcBinding_[0]->CurrentPeer(&address, &port);
    addresses->push_back(address);
    ports->push_back(port);
  }
  AppendToLru(entry);
  return 0;
}

}  // namespace tesk
