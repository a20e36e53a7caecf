// Inspection and nudges for the client-debug program: an entry and its
// servers, the location-server list, an entry made to count as expired, a
// server row invalidated. Nothing here talks to the network.
#include <sys/stat.h>

#include "cidcache/cid_cache_types.h"
#include "cidcache/grix_backoff.h"
#include "platform/error_numbers.h"
#include "rpc/binding/rpc_binding.h"
#include "wire/client_debug_rules.h"

namespace tesk {

namespace {

// Status words of the debug replies: zero for done, the cache's no-entry number when the container
// or row asked for isn't there.
constexpr int32_t kDebugDone = 0;
constexpr int32_t kDebugNotFound = kNoEntry;

// The binding's current peer: the connected address (read back from the
// socket when its family was not known), else the first listed.
template <typename Info>
void FillPeer(Info *info, RpcBinding *binding) {
  // A row without a binding is a normal case and leaves the peer fields unset.
  if (!binding) return;
  IpAddr address;
  uint16_t port = 0;
  // The address is filled in only when CurrentPeer succeeds, whereas the port is set either way
  // and starts from 0.
  if (binding->CurrentPeer(&address, &port)) address.ToIpAddrMsg(info->mutable_address());
  info->set_port(port);
}

}  // namespace

// The caller holds cacheLock_, since rows_ is read here. Row 0 stands for "no server", so for it,
// or for an index past the table, only the index itself is reported.
void CidCache::FillServerEntryInfoLocked(fs::ServerEntryInfo *info, uint16_t row) {
  info->set_index(row);
  if (row == 0 || row >= rows_.size()) return;
  const ServerRow &server = rows_[row];
  info->set_valid(server.valid_ != 0 ? 1 : 0);
  info->set_count(server.numBindings_);
  // The first binding stands for the whole row, however many it has.
  FillPeer(info, server.numBindings_ > 0 ? server.rpcBinding_[0] : nullptr);
}

// Looks only at what is cached: a missing container is reported as not found and never fetched.
void CidCache::GetCidInfo(uint32_t cid, fs::GetCidInfoResponse *reply) {
  std::lock_guard<std::mutex> lock(cacheLock_);
  Entry *entry = FindInBucketLocked(cid);  // an expired entry is reported too
  if (!entry) {
    reply->set_status(kDebugNotFound);
    return;
  }
  reply->set_status(kDebugDone);
  reply->set_cid(cid);
  reply->set_entryflag(entry->has(Entry::kValid) ? 1 : 0);
  reply->set_refreshword(entry->fillTime_);
  // Index 0 means the entry has no known master, so masterinfo is then left out of the reply.
  if (entry->masterIdx_ != 0)
    FillServerEntryInfoLocked(reply->mutable_masterinfo(), entry->masterIdx_);
  for (int i = 0; i < entry->numServers_; ++i) {
    FillServerEntryInfoLocked(reply->add_servers(), entry->serverIdx_[i]);
  }
}

void CidCache::RefreshCid(uint32_t cid, fs::ClientDebugResponse *reply) {
  std::lock_guard<std::mutex> lock(cacheLock_);
  Entry *entry = FindInBucketLocked(cid);
  if (!entry) {
    reply->set_status(kDebugNotFound);
    return;
  }
  // Zero makes the entry look as old as possible, so it counts as expired at its next use. Nothing
  // is fetched here, and with expirySeconds at 0 entries don't expire at all.
  entry->fillTime_ = 0;
  NoteChangeLocked();
  reply->set_status(kDebugDone);
}

void CidCache::SetServerInvalid(int64_t row, fs::ClientDebugResponse *reply) {
  std::lock_guard<std::mutex> lock(cacheLock_);
  // A row that is already invalid is answered as not found, so invalidServerCount_ rises only when
  // a row really changes from valid to invalid. InvalidateServerRowsLocked keeps the same rule.
  if (!IsSelectableServerIndex(static_cast<uint32_t>(row), rows_.size()) ||
      rows_[row].valid_ == 0) {
    reply->set_status(kDebugNotFound);
    return;
  }
  invalidServerCount_.fetch_add(1);
  rows_[row].valid_ = 0;
  NoteChangeLocked();
  reply->set_status(kDebugDone);
}

// The caller holds grixLock_ and passes a row below numGrixBindings_; the index is not checked
// again here.
void CidCache::FillGrixEntryInfoLocked(fs::GrixEntryInfo *info, int row) {
  const uint64_t invalidated = grixBindingInfo_[row].invalTimeMs;
  info->set_index(row);
  info->set_lasttime(invalidated);
  // Set only for a stale row, so a reader takes the missing field as not stale.
  if (IsStaleGrixRow(invalidated, NowMillis())) info->set_stale(1);
  FillPeer(info, grixBindings_[row]);
}

void CidCache::GetGrixInfo(int64_t row, fs::GetGrixInfoResponse *reply) {
  reply->set_status(kDebugDone);
  std::lock_guard<std::mutex> lock(grixLock_);
  const int count = numGrixBindings_.load();
  size_t one = 0;
  // The selection rule decides between no row, one row and the whole list, and writes `one` for
  // use in the single-row case.
  switch (SelectGrixRows(static_cast<int32_t>(row), static_cast<size_t>(count), &one)) {
    case GrixRowSelection::kNone:
      reply->set_status(kDebugNotFound);
      return;
    case GrixRowSelection::kOne:
      FillGrixEntryInfoLocked(reply->add_grixinfos(), static_cast<int>(one));
      return;
    case GrixRowSelection::kAll:
      break;
  }
  // A negative index means no master is known, so mastergrixinfo stays unset.
  if (masterGrixIdx_ >= 0 && masterGrixIdx_ < count) {
    FillGrixEntryInfoLocked(reply->mutable_mastergrixinfo(), masterGrixIdx_);
  }
  // Row 0 is not reported separately as the current one, but it still appears in the full list
  // below.
  if (curGrix_ != 0 && curGrix_ < count)
    FillGrixEntryInfoLocked(reply->mutable_curgrixinfo(), curGrix_);
  for (int i = 0; i < count; ++i) FillGrixEntryInfoLocked(reply->add_grixinfos(), i);
}

// Gives 0 when no path is set or the file can't be examined; the time remembered from the last
// success is then left unchanged.
int64_t CidCache::GetUnreachableFileMtime() {
  struct stat st;
  if (unreachableGrixFile_.empty() || stat(unreachableGrixFile_.c_str(), &st) != 0) return 0;
  unreachableFileMtime_ = static_cast<int64_t>(st.st_mtime);
  return unreachableFileMtime_;
}

// Sends the file's last change time along with the command, or 0 when there is no such file.
void CidCache::FillWriteGrixInfoCommand(fs::clustermetrics::ExecuteCommandRequest *request) {
  request->set_commandid(fs::clustermetrics::WRITE_GRIX_INFO_TO_FILE);
  AddCredentials(request->mutable_creds());
  request->set_value4(static_cast<uint64_t>(GetUnreachableFileMtime()));
}

}  // namespace tesk
