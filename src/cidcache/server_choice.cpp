// Which server of a container a request uses, and how a server's failure
// flows back into the cache (and to the location server).
#include <algorithm>
#include <cstdio>

#include "cidcache/cid_cache_types.h"
#include "cidcache/grix_backoff.h"
#include "cidcache/grix_peer_text.h"
#include "cidcache/grix_request_rules.h"
#include "platform/api_common_error_string.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "rpc/binding/rpc_binding.h"
#include "wire/cluster_defaults.h"

namespace tesk {

namespace {

// How long a noted failure keeps a server out of the choice for reads.
constexpr int64_t kRecentFailureSeconds = 60;
constexpr int kFirstServerRows = 8;
constexpr int kServerRowsGrowth = 32;

}  // namespace

// Spreads the load over a row's bindings: the configured function makes a key, and its remainder
// by the number of bindings is the index. By default, cid 10 with hash 3 and 4 bindings gives 10 +
// 6 = 16, so binding 0; cid 11 gives binding 1. The early return for a row without bindings also
// keeps the remainder from dividing by zero. Unsigned overflow of the key just wraps.
RpcBinding *CidCache::RowBindingFor(uint16_t rowIndex, uint32_t cid) {
  ServerRow &row = rows_[rowIndex];
  if (row.numBindings_ <= 0) return nullptr;
  uint32_t key;
  const uint32_t hash = static_cast<uint32_t>(localAddressHash_);
  switch (GetCidCacheSettings().rpcServerSelectFuncType.load()) {
    case 1: key = cid; break;
    case 2: key = cid + 2 * randomValue_; break;
    // Leaves the cid out and steps through the bindings call by call; the other modes give the
    // same binding for the same cid while their inputs stay the same.
    case 3: key = ++row.rrCounter_ + hash; break;
    default: key = cid + 2 * hash; break;
  }
  return row.rpcBinding_[key % static_cast<uint32_t>(row.numBindings_)];
}

// The client's own part of the key in RowBindingFor under the same setting, without the doubling:
// 0 where the cid alone counts, otherwise the random value or the address hash. Mode 3 falls under
// the default.
uint32_t CidCache::BindingSpreadOffset() const {
  switch (GetCidCacheSettings().rpcServerSelectFuncType.load()) {
    case 1: return 0;
    case 2: return randomValue_;
    default: return static_cast<uint32_t>(localAddressHash_);
  }
}

int CidCache::ServerTableSizeLocked() const {
  // Rows are allocated 8 at first, then 32 more whenever all are in use.
  const int used = static_cast<int>(rows_.size());
  // Rounds the rows beyond the first 8 up to whole steps of 32: 9 rows in use give 8 + 32 = 40,
  // and so do 40; 41 give 72.
  return used <= kFirstServerRows
             ? kFirstServerRows
             : kFirstServerRows + (used - kFirstServerRows + kServerRowsGrowth - 1) /
                                      kServerRowsGrowth * kServerRowsGrowth;
}

// Takes the position in the entry's server list, not a row index. Callers pass now as 0 when the
// entry has no fail times, which saves reading the clock. A fail time of 0 means none was noted. A
// failure at 1000 is recent through 1059 and no longer at 1060.
bool CidCache::HasRecentFailure(const Entry &entry, int position, int64_t now) const {
  return now != 0 && entry.has(Entry::kHasFailTimes) && entry.failTime_[position] != 0 &&
         now - entry.failTime_[position] < kRecentFailureSeconds;
}

// Returns a row index, or 0 when no server will do, so row 0 can't stand for a server. Reads take
// the first listed server that is usable and has not failed recently, and fall back to the master;
// updates go straight to the master. That last fallback doesn't look at recent failures. Runs
// under the lock that AllocateAndFillEntry hands to the callers, as it may change the entry's
// flags.
uint16_t CidCache::ChooseServer(Entry *entry, bool isUpd) {
  const int64_t now = entry->has(Entry::kHasFailTimes) ? NowSeconds() : 0;
  if (entry->has(Entry::kOnMasterFailover)) {
    // Fail times are kept by position, so the master's place in the list is needed for the check
    // below.
    int p = 0;
    for (int i = 0; i < entry->numServers_; ++i) {
      if (entry->serverIdx_[i] == entry->masterIdx_) {
        p = i;
        break;
      }
    }
    const uint32_t age = NowSeconds() - entry->fillTime_;
    // Sticking to the master ends when the entry is old enough or the master failed within the
    // last minute. The flag is then cleared and the normal choice below decides.
    if (age >= GetCidCacheSettings().masterStickySeconds.load() ||
        HasRecentFailure(*entry, p, now)) {
      TESK_TRACE(Cidcache, Debug, "Reset onMasterFailover for cid: %llu",
                 static_cast<unsigned long long>(entry->cid_));
      entry->flags_ &= ~Entry::kOnMasterFailover;
      NoteChangeLocked();
    } else {
      if (entry->masterIdx_ != 0) {
        // Taken whatever the level: in round-robin mode it moves the row on.
        RpcBinding *master = RowBindingFor(entry->masterIdx_, entry->cid_);
        GTrace *trace = CurrentTrace();
        if (trace && trace->Enabled(TraceModule::Cidcache, TraceLevel::Debug)) {
          char peer[kPeerTextSize];
          GrixPeerText(master, peer, sizeof peer);
          TESK_TRACE(Cidcache, Debug, "OnMasterFailover set for cid: %u stick to master: %s",
                     entry->cid_, peer);
        }
      } else {
        TESK_TRACE(Cidcache, Debug, "OnMasterFailover set for cid: %u stick to master",
                   entry->cid_);
      }
      // While the entry sticks, reads go to the master too, and an unusable master gives 0 rather
      // than another server.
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
                               std::unique_lock<std::mutex> *lock, const char *function) {
  // Master and binding are read while the lock is held, since the entry may change or vanish once
  // it is released.
  if (isUpd && entry->masterIdx_ != 0) {
    const uint16_t master = entry->masterIdx_;
    RpcBinding *binding = RowBindingFor(master, cid);
    AppendToLru(entry);
    // ReportNodeFailure takes cacheLock_ itself and makes a remote call, so the lock has to be
    // given up first.
    lock->unlock();
    ReportNodeFailure(cid, binding, master);
    LoggedGrixRandomBackoff(function, __LINE__, 100, 500);
    return;
  }
  RemoveAndDeleteUnlocked(entry);
  lock->unlock();
  // The back-off step runs from 1 to 15 and starts over: try 1 gives 1, try 15 gives 15, try 16
  // gives 1 again.
  LoggedGrixBackoff(function, __LINE__, ((tries - 1) % 15) + 1, failFast ? false : HardMountNow());
}

RpcBinding *CidCache::GetBinding(uint32_t cid, bool isUpd, int *serverRow, int *error,
                                 bool failFast) {
  TESK_TRACE(Cidcache, Debug, "GetBinding: for cid %lld isUpd %lld", static_cast<long long>(cid),
             static_cast<long long>(isUpd));
  // The pause keeps a caller that retries at once from spinning while there is no location server
  // to ask.
  if (NumGrixBindings() == 0 && !IsKvStoreClient()) {
    TESK_TRACE(Cidcache, Error, "GetBinding failed, numGrixBindings_ is 0");
    *error = 1;
    SleepMillis(kNoGrixBindingPauseMs);
    StartRereadIfIdle();
    return nullptr;
  }
  if (cid == 0) {
    TESK_TRACE(Cidcache, Error, "GetBinding failed, req for invalid cid 0");
    *error = kInvalid;
    return nullptr;
  }
  // A nonzero answer replaces the cid for all that follows: lookup, spreading over bindings and
  // traces.
  if (const uint32_t rw = GetRWCid(cid)) cid = rw;
  RpcBinding *hit = nullptr;
  // The quick way, tried before an entry is filled or the lock below is taken; PublishHitLocked
  // further down feeds it.
  if (FindHit(cid, isUpd, serverRow, &hit)) {
    LogBindingUsed(hit, cid);
    *error = 0;
    return hit;
  }
  for (int n = 0;;) {
    // n counts the tries already made, so three fail before kNoDevice is returned. With a hard
    // mount and no failFast the loop has no limit. The mount mode is asked for anew in each round,
    // so a change reaches a caller that is already waiting.
    if ((failFast || !HardMountNow()) && n >= 3) {
      *error = kNoDevice;
      return nullptr;
    }
    ++n;
    // Declared inside the loop, so each try has its own lock and every return releases it. Once an
    // entry is obtained, each path either puts it back with AppendToLru or deletes it in
    // WaitBeforeRetry.
    std::unique_lock<std::mutex> lock;
    Entry *entry = AllocateAndFillEntry(cid, isUpd, &lock, error, false, failFast);
    // AllocateAndFillEntry was given error and reports the cause itself; there is no retry here.
    if (!entry) {
      TESK_TRACE(Cidcache, Error,
                 "GetBinding failed, could not allocate entry for cid %llu, in cidcache",
                 static_cast<unsigned long long>(cid));
      return nullptr;
    }
    uint16_t h;
    // A value other than -1 forces one server by its position in the entry's list, not by row.
    // With 3 servers, 0 to 2 are valid. If the forced server can't be used the call fails and no
    // other one is tried.
    const int32_t forced = GetCidCacheSettings().serverIndex.load();
    if (forced != -1) {
      if (forced < 0 || forced >= entry->numServers_) {
        TESK_TRACE(Cidcache, Error, "ServerIndex %d is invalid Number of servers %d", forced,
                   entry->numServers_);
        AppendToLru(entry);
        *error = kInvalid;
        return nullptr;
      }
      h = entry->serverIdx_[forced];
      if (!RowUsableLocked(h)) {
        TESK_TRACE(Cidcache, Error, "Server with index: %d is not alive", forced);
        AppendToLru(entry);
        *error = kNoDevice;
        return nullptr;
      }
      TESK_TRACE(Cidcache, Debug, "Index in server tab is: %d", int(h));
    } else {
      h = ChooseServer(entry, isUpd);
      // ChooseServer has already turned the master down as not usable. A caller that fails fast
      // would rather try it than wait, so here a valid row is enough.
      if (h == 0 && failFast) {
        TESK_TRACE(Cidcache, Debug, "No server found! Trying master %u",
                   unsigned(entry->masterIdx_));
        if (entry->masterIdx_ != 0 && rows_[entry->masterIdx_].valid_ != 0) h = entry->masterIdx_;
      }
    }
    if (h != 0) {
      RpcBinding *binding = RowBindingFor(h, cid);
      // A forced server says nothing about the entry's normal choice, so it isn't published for
      // FindHit.
      if (forced == -1) PublishHitLocked(entry);
      AppendToLru(entry);
      // The row goes back to the caller because RemoveServer, HandleEnodevForCid and
      // ReportNodeFailure need it to name the failed server.
      if (serverRow) *serverRow = h;
      LogBindingUsed(binding, cid);
      *error = 0;
      return binding;
    }
    WaitBeforeRetry(entry, cid, isUpd, n, failFast, &lock, "tesk::fs::CidCache::GetBinding");
  }
}

// Same try limit and back-off as GetBinding: a container whose servers are
// all gone ends with 19 instead of spinning.
RpcBinding *const *CidCache::GetAllBindings(uint32_t cid, bool isUpd, int *count, int *error) {
  TESK_TRACE(Cidcache, Debug, "GetAllBindings: for cid %lld isUpd %lld",
             static_cast<long long>(cid), static_cast<long long>(isUpd));
  if (cid == 0) {
    TESK_TRACE(Cidcache, Error, "GetAllBindings failed, req for invalid cid 0");
    *error = kInvalid;
    return nullptr;
  }
  for (int n = 0;;) {
    if (!HardMountNow() && n >= 3) {
      *error = kNoDevice;
      return nullptr;
    }
    ++n;
    std::unique_lock<std::mutex> lock;
    // The cid is used as given, and each call goes through the entry: the read-write mapping,
    // FindHit and the forced index are steps of GetBinding that this method doesn't take.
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
      // Points into the row itself, not to a copy, so it holds only as long as the row stays in
      // place. All bindings of the chosen server are handed out, with no spreading by
      // RowBindingFor.
      return rows_[h].rpcBinding_;
    }
    WaitBeforeRetry(entry, cid, isUpd, n, false, &lock, "tesk::fs::CidCache::GetAllBindings");
  }
}

// Returns the row's first binding without any spreading. Row 0 is refused like an index past the
// end, since 0 means no server elsewhere.
RpcBinding *CidCache::GetBindingAt(int row) {
  std::lock_guard<std::mutex> lock(cacheLock_);
  if (row <= 0 || row >= static_cast<int>(rows_.size())) {
    TESK_TRACE(Cidcache, Error, "GetBindingAt called with idx %d number of servers is %d-%d", row,
               static_cast<int>(rows_.size()), ServerTableSizeLocked());
    return nullptr;
  }
  return rows_[row].numBindings_ > 0 ? rows_[row].rpcBinding_[0] : nullptr;
}

// Counts by the same test ChooseServer uses for reads. Because that method can still fall back to
// the master, 0 here doesn't mean GetBinding must fail. A cid without an entry gives 0 as well.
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

// Tells whether an entry has lost its use after row failed. For an update, that is so when the
// master is unusable or is the failed row itself. With fail times present, one usable server
// without a noted failure is enough to keep the entry; any fail time counts here, however old,
// unlike in HasRecentFailure.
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

// Takes a failed server out of the entry and returns how many are left; 0 also stands for no entry
// or one that was dropped. Entries that are not valid or carry kEnodev are left as they are.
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
  // serverIdx_ and failTime_ run in parallel and must shift together. Removing 7 from 5, 7, 9
  // leaves 5, 9, and the freed last fail time is cleared so that it can't pass to a later server.
  for (int i = position; i + 1 < entry->numServers_; ++i) {
    entry->serverIdx_[i] = entry->serverIdx_[i + 1];
    entry->failTime_[i] = entry->failTime_[i + 1];
  }
  entry->failTime_[entry->numServers_ - 1] = 0;
  --entry->numServers_;
  NoteChangeLocked();
  // Marks the whole row dead, not just its place in this entry. The first time is kept if it is
  // already marked; ReportNodeFailure sets it back to 0 when the server turns out to be alive.
  if (row > 0 && row < static_cast<int>(rows_.size()) && rows_[row].deadTime_ == 0) {
    rows_[row].deadTime_ = NowSeconds();
  }
  entriesChanged_.store(true);
  if (ShouldDropEntry(entry, isUpd, row)) {
    // Unlinking comes first so that the LRU list doesn't hold on to a deleted entry.
    UnlinkFromLru(entry);
    RemoveAndDeleteUnlocked(entry);
    return 0;
  }
  return entry->numServers_;
}

// Milder than RemoveServer: the server stays in the list with a fail time, so reads of this
// container avoid it for a minute and may then return to it. The row isn't marked dead, which
// leaves other containers' use of the server alone.
void CidCache::HandleEnodevForCid(uint32_t cid, RpcBinding *binding, bool isUpd, int row) {
  char peer[kPeerTextSize];
  GrixPeerText(binding, peer, sizeof peer);
  TESK_TRACE(Cidcache, Debug, "HandleEnodevForCid: Server %s serverId %d cid %u isUpd %d", peer,
             row, cid, static_cast<int>(isUpd));
  std::lock_guard<std::mutex> lock(cacheLock_);
  // Done before the lookup, so the snapshot mapping goes even when there is no entry.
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
      TESK_TRACE(Cidcache, Debug,
                 "HandleEnodevForCid: removed cacheentry Server %s serverId %d cid %u", peer, row,
                 cid);
    } else {
      // The flag makes HasRecentFailure look at the fail time noted above. It is set after
      // ShouldDropEntry has run, so the first failure of a read leaves the entry in place.
      entry->flags_ |= Entry::kHasFailTimes;
      TESK_TRACE(Cidcache, Debug,
                 "HandleEnodevForCid: set ENODEV in cacheentry, Server %s serverId %d cid %u", peer,
                 row, cid);
    }
    return;
  }
}

void CidCache::LogBindingUsed(RpcBinding *binding, uint32_t cid) {
  GTrace *trace = CurrentTrace();
  if (!trace || !trace->Enabled(TraceModule::Cidcache, TraceLevel::Debug)) return;
  char peer[kPeerTextSize];
  GrixPeerText(binding, peer, sizeof peer);
  TESK_TRACE(Cidcache, Debug, "binding: %s is being used for cid:%u", peer, cid);
}

// Tells the location server that a server failed for this container and puts the answer into the
// cache. Returns 0 once an answer has been handled, whether it names a new master or says to try
// again, -1 when the binding has no peer address, and otherwise the error of the credentials or
// the call. Call it without cacheLock_, which is taken here and in RemoveServer.
int CidCache::ReportNodeFailure(uint32_t cid, RpcBinding *failed, int row) {
  static const char kFunction[] = "tesk::fs::CidCache::ReportNodeFailure";
  // A binding whose last address was taken out (another identity answered
  // there) still names it.
  IpAddr address;
  uint16_t port = 0;
  if (!failed || !failed->CurrentPeer(&address, &port)) {
    TESK_TRACE(Cidcache, Error, "ReportNodeFailure failed, GetPeer error for cid: %llu",
               static_cast<unsigned long long>(cid));
    return -1;
  }
  char server[kPeerTextSize];
  GrixPeerText(failed, server, sizeof server);
  TESK_TRACE(Cidcache, Debug, "%s: server: %s for cid: %u", kFunction, server, cid);
  fs::grix::ContainerOnFileServerFailRequest request;
  request.set_cid(static_cast<int32_t>(cid));
  address.ToIPAddress(request.mutable_fileserver());
  request.mutable_fileserver()->set_port(port);
  if (const int e = AddCredentials(request.mutable_creds())) return e;
  request.set_serverid(failed->peer_id());
  request.set_iptype(GetIpType());
  request.set_flag33(true);
  // Shown in the traces below when no request was sent; rules.sent replaces it with the peer of
  // the latest try.
  char grix[kPeerTextSize] = "INVALID IP:PORT";
  bool answered = false;
  GrixRequestRules rules(kFunction, "ReportNodeFailure RPC",
                         fs::grix::ContainerOnFileServerFailProc,
                         StatusOfReply<fs::grix::ContainerOnFileServerFailResponse>);
  rules.master = true;
  rules.retryAnswer = RetryAnswer::kCountedToThird;
  rules.boundedAtMaster = true;
  rules.exhaustedIsTryAgain = true;
  rules.notMaster = NotMaster::kAsError;
  rules.sent = [&](const GrixTry &t) { snprintf(grix, sizeof grix, "%s", t.peer); };
  rules.failed = [&](const GrixTry &t) {
    // An error of the call itself goes before the status in the reply.
    const int r = t.error != 0 ? t.error : t.status;
    TESK_TRACE(Cidcache, Error,
               "ReportNodeFailure failed for server: %s GRIX: %s with error %lld for cid %llu",
               server, t.peer, static_cast<long long>(r), static_cast<unsigned long long>(cid));
    TESK_TRACE(Cidcache, Error,
               "ReportNodeFailure failed for server: %s, error  %s(%lld) for cid %llu", server,
               ApiCommonErrorString(r), static_cast<long long>(r),
               static_cast<unsigned long long>(cid));
  };
  rules.retried = [&](const GrixTry &t) {
    TESK_TRACE(Cidcache, Debug,
               "ReportNodeFailure failed for server: %s GRIX %s, error: ESRCH for cid: %llu",
               server, t.peer, static_cast<unsigned long long>(cid));
  };
  // Separates a result that came with a reply from one that CallGrix reached without it; reply is
  // read only when this is set.
  rules.answered = [&](const GrixTry &) { answered = true; };
  fs::grix::ContainerOnFileServerFailResponse reply;
  const int result = CallGrix(rules, request, &reply);
  // The location server doesn't give up the failed server yet: its dead mark is taken back and the
  // caller may try it again.
  if (answered && result == kGrixTryAgain) {
    const bool hasContainer = reply.has_container();
    RpcBinding *master[kMaxServerBindings] = {};
    int made = 0;
    if (hasContainer && reply.container().has_mserver()) {
      // The bindings themselves aren't used here; their number shows whether the named master has
      // addresses to reach it by, and only then is the record inserted.
      made = GetBindingTo(cid, reply.container().mserver(), master);
    }
    if (made > 0) {
      InsertEntry(cid, reply.container(), false, false, nullptr, true, false, true,
                  "ReportNodeFailure(EAGAIN)");
    } else {
      TESK_TRACE(Cidcache, Info, "ReportNodeFailure: invalid cinfo.mserver received");
      LogServerBuckets(cid, reply.container().mserver());
    }
    TESK_TRACE(Cidcache, Debug, "ReportNodeFailure: received EAGAIN marking %s alive has cinfo %d",
               server, static_cast<int>(hasContainer));
    std::lock_guard<std::mutex> lock(cacheLock_);
    // The row is looked up by binding under the lock, rather than trusting the row argument, since
    // the lock was free during the call.
    const int failedRow = RowOfBindingLocked(failed);
    if (failedRow > 0 && rows_[failedRow].valid_ != 0) rows_[failedRow].deadTime_ = 0;
    NoteChangeLocked();
    return 0;
  }
  if (answered && result == 0) {
    if (reply.has_container()) {
      // Must come before InsertEntry; the other way round it would work on the new entry for the
      // same cid. Passing true for isUpd makes the old entry go if the failed server was its
      // master.
      RemoveServer(cid, failed, true, row);
      RpcBinding *master[kMaxServerBindings] = {};
      const int made = reply.container().has_mserver()
                           ? GetBindingTo(cid, reply.container().mserver(), master)
                           : 0;
      // Here the count only decides which trace is written; the new record is inserted in both
      // cases.
      if (made > 0) {
        char newMaster[kPeerTextSize];
        GrixPeerText(master[0], newMaster, sizeof newMaster);
        TESK_TRACE(Cidcache, Debug, "ReportNodeFailure of server: %s to GRIX: %s for cid:%llu",
                   server, grix, static_cast<unsigned long long>(cid));
        TESK_TRACE(Cidcache, Debug, "ReportNodeFailure: allocated new master: %s for cid:%llu",
                   newMaster, static_cast<unsigned long long>(cid));
      } else {
        TESK_TRACE(Cidcache, Debug,
                   "ReportNodeFailure: server: %s, GRIX: %s cid :%llu, cannot parse new master",
                   server, grix, static_cast<unsigned long long>(cid));
      }
      InsertEntry(cid, reply.container(), false, false, nullptr, true, false, true,
                  "ReportNodeFailure");
    } else {
      TESK_TRACE(Cidcache, Error,
                 "ReportNodeFailure: cid: %llu, server: %s, GRIX: %s, no container info from grix",
                 static_cast<unsigned long long>(cid), server, grix);
    }
    return 0;
  }
  TESK_TRACE(
      Cidcache, Error,
      "ReportNodeFailure failed to GRIX: %s, error %s(%lld),Could not allocate new master for "
      "cid %llu",
      grix, ApiCommonErrorString(result), static_cast<long long>(result),
      static_cast<unsigned long long>(cid));
  return result;
}

}  // namespace tesk
