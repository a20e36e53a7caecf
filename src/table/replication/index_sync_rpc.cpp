// Whether a table's secondary indexes have caught up with a put, and the
// replicated time of one tablet (procedure 122) for the index sync-state
// tracker.
#include "fs/client/fenn_client.h"
#include "platform/api_common_error_string.h"
#include "platform/trace.h"
#include "table/rpc/access_error_text.h"
#include "table/replication/index_sync_rule.h"
#include "table/replication/replication_rpc.h"
#include "table/rpc/table_call.h"
#include "table/table_handle.h"

namespace tesk {

// Asks for the table's index statistics and lets DecideIndexSync compare each index's lrpts with
// putTime. For putTime 5000 and indexes at 5200 and 4700, only the second lags, so synced is false
// and waitMs is 300; a lag of 60000 would give the cap, 10000. Both outputs are written only when
// the listing succeeds.
int HaveIndexesSynced(FennClient *client, TableHandle *table, int64_t putTime, bool *synced,
                      int64_t *waitMs) {
  TESK_TRACE(Client, Debug, " -- Enter HaveIndexesSynced -- table %s", table->pathText());
  ReplicaListOptions options;
  options.wantStats = true;
  options.indexes = true;
  options.schemaVersion = table->schemaVersion();
  fs::TableReplicaListResponse listing;
  const int result = ListTableReplicas(client, table->fid(), table, options, &listing);
  if (result != 0) {
    TESK_TRACE(Client, Error, "ListTableReplicas failed err: %d", result);
    return result;
  }
  // These lines log the same values the decision below is made from, so a logged wait can be
  // worked out again from the trace.
  TESK_TRACE(Client, Debug, "PUT TS: %ld", (long)putTime);
  for (const fs::TableReplicaStatus &index : listing.replicastats()) {
    TESK_TRACE(Client, Debug, "lrpts: %ld", (long)index.lrpts());
  }
  const IndexSyncState state = DecideIndexSync(putTime, listing.replicastats());
  *synced = state.synced;
  *waitMs = state.waitMs;
  if (state.synced) {
    TESK_TRACE(Client, Debug, "all indexes synced");
  } else {
    // The narrowing cast loses nothing, because an unsynced state has a wait between 1 and
    // kMaxIndexWaitMs.
    TESK_TRACE(Client, Debug, "some indexes lagging %dms", (int)state.waitMs);
  }
  TESK_TRACE(Client, Debug, " -- Exit HaveIndexesSynced -- table %s", table->pathText());
  return 0;
}

// The tablet to ask is taken from the request, so the caller must have set tabletfid before
// calling. A null table is allowed for in the log text, where its path shows as "(nil)".
int DBCheckTabletSyncStateRPC(FennClient *client, TableHandle *table,
                              fs::TabletBucketReplTimeRequest *request,
                              fs::TabletBucketReplTimeResponse *response) {
  const char *path = table != nullptr ? table->pathText() : "(nil)";
  const PlainFid tablet = ToPlainFid(request->tabletfid());
  TableCallRules rules;
  rules.form = TableCallForm::kRow;  // no usable test, no slow-call line
  rules.procedure = kTabletBucketReplTimeProc;
  rules.mirror = MirrorRule::kReadAnyReplica;
  rules.endOnStale = true;
  rules.passTable = false;
  TableCall call;
  FillTableCall(&call, client, table, tablet, request, response,
                ReplyStatusOf<fs::TabletBucketReplTimeResponse>);
  SetRpcNoServerLine(&call, kTableProgram, kTabletBucketReplTimeProc, false);
  const int result = RunTableCall(rules, &call);
  // Key-out-of-range and stale results go back to the caller without an Error line; they still
  // show in the Debug exit line. The error text is built only for the other failures, and is kept
  // in a named string so that its characters outlive the trace call.
  if (result != 0 && result != kTableKeyOutOfRange && result != kTableStale) {
    const std::string text = TableAccessErrorText(table, request->creds().uid(), result, nullptr);
    TESK_TRACE(Client, Error,
               "DBCheckTabletSyncStateRPC failed for table %s, error = %s, pfid %llu.%llu.%llu",
               path, text.c_str(), (unsigned long long)tablet.cid,
               (unsigned long long)tablet.cinum, (unsigned long long)tablet.uniq);
  }
  TESK_TRACE(Client, Debug, "-- Exit DBCheckTabletSyncStateRPC -- table %s, error = %s(%lld)",
             path, ApiCommonErrorString(result), (long long)result);
  return result;
}

}  // namespace tesk
