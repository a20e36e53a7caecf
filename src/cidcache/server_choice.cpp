// Which server of a container a request uses, and how a server's failure
// flows back into the cache (and to the location server).
#include <algorithm>
#include <cstdio>

#include "cidcache/cid_cache_types.h"
#include "cidcache/grix_backoff.h"
#include "platform/api_common_error_string.h"
#include "platform/trace.h"
#include "rpc/binding/rpc_binding.h"
#include "wire/cluster_defaults.h"

namespace tesk {

namespace {

constexpr int64_t kRecentFailureSeconds = 60;

}  // namespace

RpcBinding *CidCache::RowBindingFor(uint16_t rowIndex, uint32_t cid) {
  ServerRow &row = rows_[rowIndex];
  if (row.numBindings_ <= 0) return nullptr;
  uint32_t key;
  const uint32_t hash = static_cast<uint32_t>(localAddressHash_);
  switch (GetCidCacheSettings().rpcServerSelectFuncType.load()) {
    case 1: key = cid; break;
    case 2: key = cid + 2 * randomValue_; break;
    case 3: key = ++row.rrCounter_ + hash; break;
    default: key = cid + 2 * hash; break;
  }
  return row.rpcBinding_[key % static_cast<uint32_t>(row.numBindings_)];
}

uint32_t CidCache::BindingSpreadOffset() const {
  switch (GetCidCacheSettings().rpcServerSelectFuncType.load()) {
    case 1: return 0;
    case 2: return randomValue_;
    default: return static_cast<uint32_t>(localAddressHash_);
  }
}

bool CidCache::HasRecentFailure(const Entry &entry, int position, int64_t now) const {
  return now != 0 && entry.has(Entry::kHasFailTimes) && entry.failTime_[position] != 0 &&
         now - entry.failTime_[position] < kRecentFailureSeconds;
}

uint16_t CidCache::ChooseServer(Entry *entry, bool isUpd) {
  const int64_t now = entry->has(Entry::kHasFailTimes) ? NowSeconds() : 0;
  if (entry->has(Entry::kOnMasterFailover)) {
    int p = 0;
    for (int i = 0; i < entry->numServers_; ++i) {
      if (entry->serverIdx_[i] == entry->masterIdx_) {
        p = i;
        break;
      }
    }
    const uint32_t age = NowSeconds() - entry->fillTime_;
    if (age >= GetCidCacheSettings().masterStickySeconds.load() ||
        HasRecentFailure(*entry, p, now)) {
      TESK_TRACE(Cidcache, Debug, "Reset onMasterFailover for cid: %llu",
                 static_cast<unsigned long long>(entry->cid_));
      entry->flags_ &= ~Entry::kOnMasterFailover;
      NoteChangeLocked();
    } else {
      return RowUsableLocked(entry->masterIdx_) ? entry->masterIdx_ : 0;
    }
  }
  if (!isUpd) {
    for (int i = 0; i < entry->numServers_; ++i) {
      if (RowUsableLocked(entry->serverIdx_[i]) && !HasRecentFailure(*entry, i, now)) {
        return entry->serverIdx_[i];
      }
    }
  }
  return RowUsableLocked(entry->masterIdx_) ? entry->masterIdx_ : 0;
}

// No server of `entry` could serve this try. An update whose master is
// known reports the master as failed and retries soon; otherwise the entry
// is dropped so the next try asks the location server again, after a
// back-off that grows with the try count (never a hard one when failing fast).
void CidCache::WaitBeforeRetry(Entry *entry, uint32_t cid, bool isUpd, int tries, bool failFast,
                               std::unique_lock<std::mutex> *lock) {
  if (isUpd && entry->masterIdx_ != 0) {
    const uint16_t master = entry->masterIdx_;
    RpcBinding *binding = RowBindingFor(master, cid);
    AppendToLru(entry);
    lock->unlock();
    ReportNodeFailure(cid, binding, master);
    GrixRandomBackoff(100, 500);
    return;
  }
  RemoveAndDeleteUnlocked(entry);
  lock->unlock();
  GrixBackoff(((tries - 1) % 15) + 1, failFast ? false : HardMountNow());
}

RpcBinding *CidCache::GetBinding(uint32_t cid, bool isUpd, int *serverRow, int *error,
                                 bool failFast) {
  TESK_TRACE(Cidcache, Debug, "GetBinding: for cid %lld isUpd %lld", static_cast<long long>(cid),
             static_cast<long long>(isUpd));
  if (NumGrixBindings() == 0 && !IsKvStoreClient()) {
    TESK_TRACE(Cidcache, Error, "GetBinding failed, numGrixBindings_ is 0");
    *error = 1;
    SleepMillis(kNoGrixBindingPauseMs);
    StartRereadIfIdle();
    return nullptr;
  }
  if (cid == 0) {
    TESK_TRACE(Cidcache, Error, "GetBinding failed, req for invalid cid 0");
    *error = 22;
    return nullptr;
  }
  if (const uint32_t rw = GetRWCid(cid)) cid = rw;
  RpcBinding *hit = nullptr;
  if (FindHit(cid, isUpd, serverRow, &hit)) {
    *error = 0;
    return hit;
  }
  for (int n = 0;;) {
    if ((failFast || !HardMountNow()) && n >= 3) {
      *error = 19;
      return nullptr;
    }
    ++n;
    std::unique_lock<std::mutex> lock;
    Entry *entry = AllocateAndFillEntry(cid, isUpd, &lock, error, false, failFast);
    if (!entry) {
      TESK_TRACE(Cidcache, Error,
                 "GetBinding failed, could not allocate entry for cid %llu, in cidcache",
                 static_cast<unsigned long long>(cid));
      return nullptr;
    }
    uint16_t h;
    const int32_t forced = GetCidCacheSettings().serverIndex.load();
    if (forced != -1) {
      if (forced < 0 || forced >= entry->numServers_) {
        TESK_TRACE(Cidcache, Error, "ServerIndex %d is invalid Number of servers %d", forced,
                   entry->numServers_);
        AppendToLru(entry);
        *error = 22;
        return nullptr;
      }
      h = entry->serverIdx_[forced];
      if (!RowUsableLocked(h)) {
        TESK_TRACE(Cidcache, Error, "Server with index: %d is not alive", forced);
        AppendToLru(entry);
        *error = 19;
        return nullptr;
      }
    } else {
      h = ChooseServer(entry, isUpd);
      if (h == 0 && failFast && entry->masterIdx_ != 0 && rows_[entry->masterIdx_].valid_ != 0) {
        h = entry->masterIdx_;
      }
    }
    if (h != 0) {
      RpcBinding *binding = RowBindingFor(h, cid);
      if (forced == -1) PublishHitLocked(entry);
      AppendToLru(entry);
      if (serverRow) *serverRow = h;
      *error = 0;
      return binding;
    }
    WaitBeforeRetry(entry, cid, isUpd, n, failFast, &lock);
  }
}

// Same try limit and back-off as GetBinding: a container whose servers are
// all gone ends with 19 instead of spinning.
RpcBinding *const *CidCache::GetAllBindings(uint32_t cid, bool isUpd, int *count, int *error) {
  if (cid == 0) {
    TESK_TRACE(Cidcache, Error, "GetAllBindings failed, req for invalid cid 0");
    *error = 22;
    return nullptr;
  }
  for (int n = 0;;) {
    if (!HardMountNow() && n >= 3) {
      *error = 19;
      return nullptr;
    }
    ++n;
    std::unique_lock<std::mutex> lock;
    Entry *entry = AllocateAndFillEntry(cid, isUpd, &lock, error, false, false);
    if (!entry) {
      TESK_TRACE(Cidcache, Error,
                 "GetAllBindings failed, could not allocate entry for cid %llu, in cidcache",
                 static_cast<unsigned long long>(cid));
      return nullptr;
    }
    const uint16_t h = ChooseServer(entry, isUpd);
    if (h != 0) {
      *count = rows_[h].numBindings_;
      AppendToLru(entry);
      *error = 0;
      return rows_[h].rpcBinding_;
    }
    WaitBeforeRetry(entry, cid, isUpd, n, false, &lock);
  }
}

RpcBinding *CidCache::GetBindingAt(int row) {
  std::lock_guard<std::mutex> lock(cacheLock_);
  if (row <= 0 || row >= static_cast<int>(rows_.size())) {
    TESK_TRACE(Cidcache, Error, "GetBindingAt called with idx %d number of servers is %d-%d", row,
               static_cast<int>(rows_.size()), static_cast<int>(rows_.size()));
    return nullptr;
  }
  return rows_[row].numBindings_ > 0 ? rows_[row].rpcBinding_[0] : nullptr;
}

int CidCache::NumUsableServers(uint32_t cid) {
  std::lock_guard<std::mutex> lock(cacheLock_);
  Entry *entry = LookupEntryLocked(cid);
  if (!entry) return 0;
  const int64_t now = entry->has(Entry::kHasFailTimes) ? NowSeconds() : 0;
  int usable = 0;
  for (int i = 0; i < entry->numServers_; ++i) {
    if (RowUsableLocked(entry->serverIdx_[i]) && !HasRecentFailure(*entry, i, now)) ++usable;
  }
  return usable;
}

bool CidCache::ShouldDropEntry(Entry *entry, bool isUpd, int row) {
  if (entry->numServers_ == 0) return true;
  if (isUpd && (!RowUsableLocked(entry->masterIdx_) || entry->masterIdx_ == row)) return true;
  if (entry->has(Entry::kHasFailTimes)) {
    for (int i = 0; i < entry->numServers_; ++i) {
      if (entry->failTime_[i] == 0 && RowUsableLocked(entry->serverIdx_[i])) return false;
    }
    return true;
  }
  return false;
}

int CidCache::RemoveServer(uint32_t cid, RpcBinding *, bool isUpd, int row) {
  TESK_TRACE(Cidcache, Debug, "RemoveServer: cid %u isUpd %d serverId %d", cid,
             static_cast<int>(isUpd), row);
  std::lock_guard<std::mutex> lock(cacheLock_);
  Entry *entry = FindInBucketLocked(cid);
  if (!entry) return 0;
  if (!entry->has(Entry::kValid) || entry->has(Entry::kEnodev)) return entry->numServers_;
  int position = -1;
  for (int i = 0; i < entry->numServers_; ++i) {
    if (entry->serverIdx_[i] == row) {
      position = i;
      break;
    }
  }
  if (position < 0) return entry->numServers_;
  for (int i = position; i + 1 < entry->numServers_; ++i) {
    entry->serverIdx_[i] = entry->serverIdx_[i + 1];
    entry->failTime_[i] = entry->failTime_[i + 1];
  }
  entry->failTime_[entry->numServers_ - 1] = 0;
  --entry->numServers_;
  NoteChangeLocked();
  if (row > 0 && row < static_cast<int>(rows_.size()) && rows_[row].deadTime_ == 0) {
    rows_[row].deadTime_ = NowSeconds();
  }
  entriesChanged_.store(true);
  if (ShouldDropEntry(entry, isUpd, row)) {
    UnlinkFromLru(entry);
    RemoveAndDeleteUnlocked(entry);
    return 0;
  }
  return entry->numServers_;
}

void CidCache::HandleEnodevForCid(uint32_t cid, RpcBinding *, bool isUpd, int row) {
  TESK_TRACE(Cidcache, Debug, "HandleEnodevForCid: serverId %d cid %u isUpd %d", row, cid,
             static_cast<int>(isUpd));
  std::lock_guard<std::mutex> lock(cacheLock_);
  if (IsSnapshotCid(cid)) RemoveSnapMapEntry(cid);
  Entry *entry = LookupEntryLocked(cid);
  if (!entry || !entry->has(Entry::kValid) || entry->has(Entry::kEnodev)) return;
  entriesChanged_.store(true);
  for (int i = 0; i < entry->numServers_; ++i) {
    if (entry->serverIdx_[i] != row) continue;
    entry->failTime_[i] = NowSeconds();
    NoteChangeLocked();
    if (ShouldDropEntry(entry, isUpd, row)) {
      UnlinkFromLru(entry);
      RemoveAndDeleteUnlocked(entry);
    } else {
      entry->flags_ |= Entry::kHasFailTimes;
    }
    return;
  }
}

int CidCache::ReportNodeFailure(uint32_t cid, RpcBinding *failed, int row) {
  // A binding whose last address was taken out (another identity answered
  // there) still names it first.
  if (!failed || !failed->address(0).IsValid()) {
    TESK_TRACE(Cidcache, Error, "ReportNodeFailure failed, GetPeer error for cid: %llu",
               static_cast<unsigned long long>(cid));
    return -1;
  }
  const IpAddr address = failed->address(0);
  fs::grix::ContainerOnFileServerFailRequest request;
  request.set_cid(static_cast<int32_t>(cid));
  address.ToIPAddress(request.mutable_fileserver());
  request.mutable_fileserver()->set_port(failed->port());
  AddCredentials(request.mutable_creds());
  request.set_iptype(GetIpType());
  request.set_flag33(true);
  {
    std::lock_guard<std::mutex> lock(cacheLock_);
    if (row > 0 && row < static_cast<int>(rows_.size())) request.set_serverid(rows_[row].serverId_);
  }
  int c = 0;
  int tryAgainAnswers = 0;
  int result = 0;
  fs::grix::ContainerOnFileServerFailResponse reply;
  for (;;) {
    RpcBinding *used = nullptr;
    const int e = SendToGrix(fs::GrixProgramId, 8, request, &reply, true, &used);
    if (IsTicketError(e)) {
      TESK_TRACE(Cidcache, Error,
                 "ReportNodeFailure RPC failed since there is %s to reach GRIX. Use tesklogin to "
                 "obtain a ticket and retry",
                 TicketErrorName(e));
      result = e;
      break;
    }
    if (e != 0 || reply.status() == kGrixNotMaster) {
      const int r = e != 0 ? e : kGrixNotMaster;
      TESK_TRACE(Cidcache, Error, "ReportNodeFailure failed, error  %s(%lld) for cid %llu",
                 ApiCommonErrorString(r), static_cast<long long>(r),
                 static_cast<unsigned long long>(cid));
      const bool exhausted = MoveToNextGrix(used, &c, true, r != kGrixNotMaster);
      if (exhausted && !HardMountNow()) {
        result = kGrixTryAgain;
        break;
      }
      if (r != kGrixNotMaster && (HardMountNow() || !exhausted)) {
        SleepMillis(static_cast<uint64_t>(GrixFastBackoff(exhausted, c, HardMountNow())) * 1000);
      }
      continue;
    }
    if (reply.status() == kGrixRetry) {
      if (!GetCidCacheSettings().softMount.load()) hardMount_.store(true);
      ++c;
      // A master that keeps asking to retry is not waited on for ever.
      if ((!HardMountNow() && c == 3) || ++tryAgainAnswers >= kMaxTryAgainAnswers) {
        result = kGrixRetry;
        break;
      }
      GrixBackoff(c, HardMountNow());
      continue;
    }
    if (reply.status() == kGrixTryAgain) {
      if (reply.has_container() && reply.container().has_mserver()) {
        InsertEntry(cid, reply.container(), false, false, nullptr, true, false, true,
                    "ReportNodeFailure(EAGAIN)");
      }
      std::lock_guard<std::mutex> lock(cacheLock_);
      const int failedRow = RowOfBindingLocked(failed);
      if (failedRow > 0 && rows_[failedRow].valid_ != 0) rows_[failedRow].deadTime_ = 0;
      NoteChangeLocked();
      return 0;
    }
    if (reply.status() == 0) {
      if (reply.has_container()) {
        RemoveServer(cid, failed, true, row);
        InsertEntry(cid, reply.container(), false, false, nullptr, true, false, true,
                    "ReportNodeFailure");
      } else {
        TESK_TRACE(Cidcache, Error, "ReportNodeFailure: cid: %llu, no container info from grix",
                   static_cast<unsigned long long>(cid));
      }
      return 0;
    }
    result = reply.status();
    break;
  }
  TESK_TRACE(Cidcache, Error,
             "ReportNodeFailure failed to GRIX, error %s(%lld),Could not allocate new master for "
             "cid %llu",
             ApiCommonErrorString(result), static_cast<long long>(result),
             static_cast<unsigned long long>(cid));
  return result;
}

}  // namespace tesk
