// Which tablet holds a key, runs of tablets from a key, and a tablet's
// partition split keys.
#include "fs/client/client_locations.h"
#include "fs/client/client_settings.h"
#include "fs/client/fenn_client.h"
#include "platform/api_common_error_string.h"
#include "platform/clock_lease.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "table/admin/admin_call.h"
#include "table/key_log_text.h"
#include "table/rpc/table_call.h"
#include "table/table_handle.h"
#include "table/rpc/table_rpc.h"

namespace tesk {

namespace {

constexpr uint16_t kTabletLookupProc = 21;
constexpr uint16_t kPartitionSplitsProc = 107;
constexpr int kNoTablet = kNoEntry;
constexpr int kBadReply = kInvalid;

// LookupPartitionRPC accepts a null table, and a %s argument must not be null.
const char *PathOf(const TableHandle *table) { return table ? table->pathText() : "(nil)"; }

// Common sender of LookupTablet and GetTabletsRPC; the table must not be null. The request goes to
// the container of the table, not of a tablet, and is not sent at all if the credentials cannot be
// added.
int LookupRun(FennClient *client, TableHandle *table, std::string_view key, uint32_t count,
              fs::TabletLookupResponse *response) {
  fs::TabletLookupRequest request;
  ToFidMsg(table->fid(), request.mutable_table());
  request.set_key(key.data(), key.size());
  if (const int error =
          client->AddCredentials(request.mutable_creds(), nullptr, nullptr, nullptr)) {
    return error;
  }
  // A count of 0 leaves the field unset, so the server decides how many tablets to name.
  if (count > 0) request.set_maxtablets(count);
  request.set_metaversion(table->schemaVersion());
  AdminCallOptions options;
  options.startUpdate = false;
  return RunAdminCall(client, table->fid(), kTabletLookupProc, request, response, options);
}

// Copies the strings, so the entry outlives the reply. Split keys and cursor are not touched.
void FillEntry(const fs::TabletDesc &desc, TabletEntry *entry) {
  entry->startKey = desc.startkey();
  entry->endKey = desc.endkey();
  entry->fid = ToPlainFid(desc.fid());
  entry->hasTimeRange = desc.has_tolvantimerange();
  // Without a time range the protobuf getter yields a default message, so the stamps take default
  // values; hasTimeRange tells whether they mean anything.
  entry->minStamp = desc.tolvantimerange().minstamp();
  entry->maxStamp = desc.tolvantimerange().maxstamp();
}

}  // namespace

// The entry is already filled when the range is refused, so callers must go by the result. Start
// "m" with end "c" or "m" gives kBadReply; start "m" with an empty end gives 0.
int ReadTabletLookupReply(const fs::TabletLookupResponse &reply, TabletEntry *entry) {
  // A good reply must name the tablet; nothing is cached without one.
  if (reply.tablets_size() == 0) return kNoTablet;
  FillEntry(reply.tablets(0), entry);
  return entry->RangeIsOrdered() ? 0 : kBadReply;
}

// `entry` is both input and output: it is replaced only when every step succeeds, and without
// `withPartitions` its old split keys live on in the new value. The table must not be null.
int LookupTablet(FennClient *client, TableHandle *table, std::string_view key,
                 TabletEntry *entry, bool withPartitions) {
  const int32_t threshold = Settings().slowOpsThresholdMs.load();
  const int64_t start = threshold > 0 ? LeasedMonotonicNanos() : 0;
  const KeyLogText keyText(key);
  const PlainFid &t = table->fid();
  TESK_TRACE(Client, Debug,
             " -- Enter LookupTablet RPC key=[%s], table name=%s, table fid = %llu.%llu.%llu",
             keyText.c_str(), table->pathText(), (unsigned long long)t.cid,
             (unsigned long long)t.cinum, (unsigned long long)t.uniq);
  fs::TabletLookupResponse response;
  TESK_TRACE(Client, Debug, " -- Enter LookupTablet RPC key=[%s], table name=%s, send rpc",
             keyText.c_str(), table->pathText());
  int result = LookupRun(client, table, key, 0, &response);
  TESK_TRACE(Client, Debug, " -- Enter LookupTablet RPC key=[%s], table name=%s, rpc done",
             keyText.c_str(), table->pathText());
  // Built aside so that a refused reply or a failed partition look-up leaves the caller's entry as
  // it was.
  TabletEntry found;
  if (result == 0) result = ReadTabletLookupReply(response, &found);
  if (result != 0) {
    TESK_TRACE(Client, Error,
               "LookupTabletRPC failed for key=[%s], table name=%s, table fid = %llu.%llu.%llu",
               keyText.c_str(), table->pathText(), (unsigned long long)t.cid,
               (unsigned long long)t.cinum, (unsigned long long)t.uniq);
    TESK_TRACE(Client, Error, " -> error %s(%lld)", ApiCommonErrorString(result),
               (long long)result);
  } else {
    const fs::TabletDesc &desc = response.tablets(0);
    // Recorded before the partition look-up below, whose request goes to this same container. The
    // mapping stays even if that look-up fails.
    if (desc.has_rwcid()) client->locations()->AddSnapMapEntry(found.fid.cid, desc.rwcid());
    if (threshold > 0) {
      // Measured before the partition look-up, which times and logs itself, so its duration is not
      // counted twice.
      const long long ms = ElapsedMs(start, LeasedMonotonicNanos());
      if (ms >= threshold) {
        TESK_TRACE(Client, Error,
                   "LookupTablet RPC for table %s tablet %llu.%llu.%llu took %lld ms",
                   table->pathText(), (unsigned long long)found.fid.cid,
                   (unsigned long long)found.fid.cinum, (unsigned long long)found.fid.uniq, ms);
      }
    }
    if (withPartitions) {
      // Needs found.fid, which the reply has just filled. An error here fails the whole look-up,
      // although the tablet itself was found.
      result = LookupPartitionRPC(client, table, &found);
    } else {
      // The reply carries no split keys, so the ones already known move over with their cursor;
      // otherwise the assignment below would wipe them. Taking them out of the entry is possible
      // because result is 0 on this path and the entry is certain to be assigned.
      found.splitKeys = std::move(entry->splitKeys);
      found.splitCursor = entry->splitCursor;
    }
    if (result == 0) *entry = std::move(found);
  }
  TESK_TRACE(Client, Debug,
             " -- Exit LookupTablet -- RPC key=[%s], table name=%s, table fid = %llu.%llu.%llu, "
             "error = %lld",
             keyText.c_str(), table->pathText(), (unsigned long long)t.cid,
             (unsigned long long)t.cinum, (unsigned long long)t.uniq, (long long)result);
  return result;
}

// Hands the reply over as it came: unlike LookupTablet it checks neither for an empty list nor for
// the order of the ranges, so a caller that wants those checks must make them itself.
int GetTabletsRPC(FennClient *client, TableHandle *table, std::string_view startKey,
                  uint32_t count, fs::TabletLookupResponse *response) {
  const KeyLogText keyText(startKey);
  const PlainFid &t = table->fid();
  TESK_TRACE(Client, Debug,
             " -- Enter GetTablets RPC key=[%s], table name=%s, table fid = %llu.%llu.%llu",
             keyText.c_str(), table->pathText(), (unsigned long long)t.cid,
             (unsigned long long)t.cinum, (unsigned long long)t.uniq);
  const int result = LookupRun(client, table, startKey, count, response);
  if (result == 0) {
    for (const fs::TabletDesc &desc : response->tablets()) {
      if (!desc.has_rwcid()) break;
      client->locations()->AddSnapMapEntry(desc.fid().cid(), desc.rwcid());
    }
  } else {
    TESK_TRACE(Client, Error,
               "GetTabletsRPC failed for key=[%s], table name=%s, table fid = %llu.%llu.%llu, "
               "error = %lld",
               keyText.c_str(), table->pathText(), (unsigned long long)t.cid,
               (unsigned long long)t.cinum, (unsigned long long)t.uniq, (long long)result);
  }
  TESK_TRACE(Client, Debug,
             " -- Exit GetTablets RPC key=[%s], table name=%s, table fid = %llu.%llu.%llu, "
             "error = %lld",
             keyText.c_str(), table->pathText(), (unsigned long long)t.cid,
             (unsigned long long)t.cinum, (unsigned long long)t.uniq, (long long)result);
  return result;
}

// Reads only the file id of `entry`, which must be set beforehand, and replaces only its split
// keys and cursor; on failure both stay as they were. The table serves the log lines alone and may
// be null.
int LookupPartitionRPC(FennClient *client, TableHandle *table, TabletEntry *entry) {
  const int32_t threshold = Settings().slowOpsThresholdMs.load();
  const int64_t start = threshold > 0 ? LeasedMonotonicNanos() : 0;
  const PlainFid tablet = entry->fid;
  TESK_TRACE(Client, Debug,
             " -- Enter LookupPartitionRPC : table name=%s, tablet fid = %llu.%llu.%llu",
             PathOf(table), (unsigned long long)tablet.cid, (unsigned long long)tablet.cinum,
             (unsigned long long)tablet.uniq);
  fs::GetPartitionSplitsRequest request;
  fs::GetPartitionSplitsResponse response;
  int result = client->AddCredentials(request.mutable_creds(), nullptr, nullptr, nullptr);
  if (result == 0) {
    ToFidMsg(tablet, request.mutable_tablet());
    AdminCallOptions options;
    // Split keys are only read, so a tablet in a mirror or snapshot container, which has no
    // master, can be answered by a replica.
    options.mirror = MirrorRule::kReadAnyReplica;
    result = RunAdminCall(client, tablet, kPartitionSplitsProc, request, &response, options);
  }
  if (result == 0) {
    // The cursor is an index into the old list and must restart with the new one. A reply without
    // splits still gives 0 and leaves the list empty, and FindPartitionEnd must not be called on
    // such an entry.
    entry->splitKeys.assign(response.splits().begin(), response.splits().end());
    entry->splitCursor = 0;
  } else {
    TESK_TRACE(
        Client, Error,
        "LookupPartitionRPC failed for table name=%s, tablet fid = %llu.%llu.%llu, error = %lld",
        PathOf(table), (unsigned long long)tablet.cid, (unsigned long long)tablet.cinum,
        (unsigned long long)tablet.uniq, (long long)result);
  }
  // A zero file id stands in for a null table in the exit line.
  const PlainFid own = table ? table->fid() : PlainFid{};
  TESK_TRACE(Client, Debug,
             " -- Exit LookupPartitionRPC table name=%s table fid = %llu.%llu.%llu, error = %lld",
             PathOf(table), (unsigned long long)own.cid, (unsigned long long)own.cinum,
             (unsigned long long)own.uniq, (long long)result);
  // Only successful look-ups are reported as slow; a failed one has already logged its error.
  if (result == 0 && threshold > 0) {
    const long long ms = ElapsedMs(start, LeasedMonotonicNanos());
    if (ms >= threshold) {
      TESK_TRACE(Client, Error,
                 "LookupPartition RPC for table %s  tablet %llu.%llu.%llutook %lld ms",
                 PathOf(table), (unsigned long long)tablet.cid, (unsigned long long)tablet.cinum,
                 (unsigned long long)tablet.uniq, ms);
    }
  }
  return result;
}

}  // namespace tesk
