// The listing of a table's replicas and indexes (procedure 64), the index
// list of an open table, and the replication statistics of a table's
// volume gathered container by container (procedure 65) on the
// writer/flusher threads.
#include <memory>
#include <vector>

#include "fs/client/fenn_client.h"
#include "fs/data/flush_queue.h"
#include "grix.pb.h"
#include "platform/api_common_error_string.h"
#include "platform/trace.h"
#include "table/admin/admin_call.h"
#include "table/open_tables.h"
#include "table/replication/replica_stats_merge.h"
#include "table/replication/replication_rpc.h"
#include "table/table_handle.h"
#include "table/rpc/table_rpc.h"
#include "table/replication/volume_containers.h"
#include "table/admin/waited_admin_work.h"

namespace tesk {

namespace {

constexpr int kStatsFlusherThreads = 4;

using Ull = unsigned long long;

// The uid of the calling thread's requests: 0 with `*uid`, or the error.
int CallerUid(FennClient *client, fs::CredentialsMsg *creds, uint32_t *uid) {
  // The credentials are filled straight into the request's message, so the call that yields the
  // uid for the cache lookup also makes the request ready to send.
  const int error = client->AddCredentials(creds, nullptr, nullptr, nullptr);
  if (error == 0) *uid = creds->uid();
  return error;
}

// One procedure-64 ask into `response`.
int SendReplicaList(FennClient *client, const PlainFid &table,
                    const fs::TableReplicaListRequest &request,
                    fs::TableReplicaListResponse *response) {
  AdminCallOptions options;
  options.mirror = MirrorRule::kReadAnyReplica;
  return RunAdminCall(client, table, kTableReplicaListProc, request, response, options);
}

// One container's statistics call, run by a writer/flusher thread.
class StatsWork : public WaitedAdminWork {
 public:
  // The work keeps its own request, reply and activity, so works running side by side share only
  // the client. The queue is given a bare pointer, so the object must stay alive until WaitDone
  // has returned.
  StatsWork(FennClient *client, const PlainFid &table, uint32_t cid)
      : client_(client), table_(table), cid_(cid) {}
  // Called by the gathering thread before the work is queued; with creds present,
  // GetTableReplicationStatsOnCid does not ask for them again on the flusher thread.
  int FillCredentials() {
    return client_->AddCredentials(request_.mutable_creds(), nullptr, nullptr, nullptr);
  }
  // The outcome travels in result_, not in the return value, which is 0 even when the call failed.
  int32_t Flush(void **) override {
    result_ = GetTableReplicationStatsOnCid(client_, table_, cid_, &request_, &response_,
                                            &activity_);
    return 0;  // the call logs its own failure
  }
  const fs::TableActivity &activity() const { return activity_; }

 private:
  FennClient *client_;
  PlainFid table_;
  uint32_t cid_;
  fs::TableReplicaStatsRequest request_;
  fs::TableReplicaStatsResponse response_;
  fs::TableActivity activity_;
};

}  // namespace

int ListTableReplicas(FennClient *client, const PlainFid &table, TableHandle *open,
                      const ReplicaListOptions &options, fs::TableReplicaListResponse *response) {
  // Replica lists never touch the cache, so they do not take this path. This pass returns before
  // the first trace, so the enter and exit lines come from the inner call alone.
  if (open == nullptr && options.indexes) {
    // Index lists use the cache of the client's open table, when it has one.
    int result = 0;
    WithTableHandle(client, table, [&](TableHandle *handle) {
      result = ListTableReplicas(client, table, handle, options, response);
    });
    return result;
  }
  const Ull c = table.cid, i = table.cinum, u = table.uniq;
  const bool indexes = options.indexes;
  if (indexes) {
    TESK_TRACE(Client, Debug, "-- Enter ListTableIndexes -- table %llu.%llu.%llu", c, i, u);
  } else {
    TESK_TRACE(Client, Debug, "-- Enter ListTableReplicas -- table %llu.%llu.%llu", c, i, u);
  }
  TESK_TRACE(Client, Debug, "wantStats is %d, getSindexes is %d, refreshNow is %d",
             (int)options.wantStats, (int)indexes, (int)options.refreshNow);
  fs::TableReplicaListRequest request;
  ToFidMsg(table, request.mutable_tablefid());
  uint32_t uid = 0;
  // Comes before the cache lookup because the uid is part of its key. On failure neither the cache
  // nor the server is asked, and the error goes to the failure trace below.
  int result = CallerUid(client, request.mutable_creds(), &uid);
  bool fromCache = false;
  // A hit needs the caller's uid and the open table's current schema version; it skips both the
  // call and the success step below.
  if (result == 0 && indexes && !options.wantStats && open != nullptr &&
      open->indexInfo.Get(uid, open->schemaVersion(), response)) {
    TESK_TRACE(Client, Debug,
               "TableIndexList: index info was obtained from the cache successfully");
    fromCache = true;
  } else if (result == 0) {
    if (indexes) {
      TESK_TRACE(Client, Debug, "Sending TableIndexList RPC for table %llu.%llu.%llu", c, i, u);
    } else {
      TESK_TRACE(Client, Debug, "Sending TableReplicaList RPC for table %llu.%llu.%llu", c, i, u);
    }
    if (options.wantStats) request.set_wantstats(true);
    request.set_getsindexes(indexes);
    request.set_listflag(options.listFlag);
    request.set_tableversion(options.schemaVersion);
    request.set_sindexversion(fs::SIndexInfo::v6dot1);
    request.set_listflag2(options.listFlag2);
    result = SendReplicaList(client, table, request, response);
  }
  if (result == 0 && !fromCache) {
    if (indexes) {
      TESK_TRACE(Client, Debug, "TableIndexList: RPC successful");
      if (open != nullptr) open->indexInfo.Update(uid, open->schemaVersion(), *response);
    } else {
      TESK_TRACE(Client, Debug, "TableReplicaList: RPC successful");
    }
    // Without wantStats, refreshNow has no effect. For a mirror or snapshot container the
    // gathering is left out and the listing still succeeds with the statuses the server sent.
    if (options.wantStats && options.refreshNow &&
        !client->locations()->IsMirrorOrSnapshotCid(table.cid)) {
      fs::TableActivity activity;
      const int stats = GetTableReplicationStats(client, table, &activity);
      if (stats == 0) {
        TakeFreshStatuses(activity.replicastats(), response->mutable_replicastats());
      } else {
        if (indexes) {
          TESK_TRACE(Client, Error, "GetTableIndexStats failed, error %s(%lld)",
                     ApiCommonErrorString(stats), (long long)stats);
        } else {
          TESK_TRACE(Client, Error, "GetTableReplicationStats failed, error %s(%lld)",
                     ApiCommonErrorString(stats), (long long)stats);
        }
        // A failed gathering fails the whole listing, although the response already holds the
        // server's list; a caller must go by the result and not by a filled response.
        result = stats;
      }
    }
  } else if (result != 0) {
    if (indexes) {
      TESK_TRACE(Client, Error, "ListTableIndexes failed, error %s(%lld)",
                 ApiCommonErrorString(result), (long long)result);
    } else {
      TESK_TRACE(Client, Error, "ListTableReplicas failed, error %s(%lld)",
                 ApiCommonErrorString(result), (long long)result);
    }
  }
  if (indexes) {
    TESK_TRACE(Client, Debug, "-- Exit ListTableIndexes table %llu.%llu.%llu", c, i, u);
  } else {
    TESK_TRACE(Client, Debug, "-- Exit ListTableReplicas table %llu.%llu.%llu", c, i, u);
  }
  return result;
}

int GetTableIndexList(FennClient *client, TableHandle *table,
                      fs::TableReplicaListResponse *response) {
  fs::TableReplicaListRequest request;
  request.set_getsindexes(true);
  request.set_listflag(true);
  request.set_sindexversion(fs::SIndexInfo::v6dot1);
  uint32_t uid = 0;
  if (const int error = CallerUid(client, request.mutable_creds(), &uid)) return error;
  if (table->indexInfo.Get(uid, table->schemaVersion(), response)) return 0;
  bool refreshed = false;
  // Runs at most twice. When the first ask fails, the schema is refreshed and the cache is tried
  // at the version then current; the second ask carries that version, and its error is final. The
  // fid and version are therefore set inside the loop, the rest of the request once above.
  for (;;) {
    ToFidMsg(table->fid(), request.mutable_tablefid());
    request.set_tableversion(table->schemaVersion());
    const int result = SendReplicaList(client, table->fid(), request, response);
    if (result == 0) return 0;
    if (refreshed) return result;
    refreshed = true;
    if (const int error = table->info().UpdateSchema(client)) return error;
    if (table->indexInfo.Get(uid, table->schemaVersion(), response)) return 0;
  }
}

int GetTableReplicationStats(FennClient *client, const PlainFid &table,
                             fs::TableActivity *activity) {
  const Ull c = table.cid, i = table.cinum, u = table.uniq;
  TESK_TRACE(Client, Debug, "-- Enter GetTableReplicationStats -- table %llu.%llu.%llu", c, i, u);
  FlushQueue &queue = FlushQueue::Instance();
  queue.StartFlusherThreadsOnce(kStatsFlusherThreads);
  uint32_t start = 0;
  int result = 0;
  for (;;) {
    fs::grix::VolumeContainersMapResponse page;
    result = ListVolumeContainerPage(client, table.cid, start, &page, "GetTableReplicationStats");
    if (result != 0) break;
    // Newest first, the order in which they are waited for.
    std::vector<std::unique_ptr<StatsWork>> works;
    for (const fs::grix::ContainerInfo &info : page.containers()) {
      const uint32_t cid = static_cast<uint32_t>(info.cid());
      // The table's own container gets no work, so a volume with no other container gives 0 and
      // leaves `activity` as it came.
      if (cid == table.cid) continue;
      auto work = std::make_unique<StatsWork>(client, table, cid);
      if (const int error = work->FillCredentials()) {
        // This work is not queued, so no thread will finish it; the error is set by hand so that
        // the wait below gets an answer for it as for the others.
        work->SetResult(error);
      } else {
        queue.Enqueue(work.get());
      }
      works.insert(works.begin(), std::move(work));
    }
    for (auto &work : works) {
      const int one = work->WaitDone();
      // After a failure the remaining works are still waited for, because flusher threads may be
      // using them and `works` frees them at the end of the round. The first error in waiting
      // order is kept: with containers 10, 11 and 12 on the page, 12 is waited for first, so its
      // error wins over one from 10. Reports merged before the failure stay in `activity`.
      if (result != 0) continue;
      if (one != 0) {
        result = one;
      } else {
        MergeReplicaStatuses(work->activity().replicastats(), activity->mutable_replicastats());
      }
    }
    // The empty-page test also guards the index of the last container below, which would be -1.
    if (result != 0 || !page.hasmorecontainers() || page.containers_size() == 0) break;
    const uint32_t last = static_cast<uint32_t>(page.containers(page.containers_size() - 1).cid());
    // A page that does not move the walk forward ends it.
    if (last + 1 <= start) break;
    // A page ending in container 2100 makes the next one start at 2101. For the largest 32-bit id
    // the sum wraps to 0, which the test above takes as no progress.
    start = last + 1;
  }
  TESK_TRACE(Client, Debug, "-- Exit GetTableReplicationStats -- table %llu.%llu.%llu", c, i, u);
  return result;
}

int GetTableReplicationStatsOnCid(FennClient *client, const PlainFid &table, uint32_t cid,
                                  fs::TableReplicaStatsRequest *request,
                                  fs::TableReplicaStatsResponse *response,
                                  fs::TableActivity *activity) {
  const Ull c = table.cid, i = table.cinum, u = table.uniq;
  TESK_TRACE(Client, Debug,
             "-- Enter GetTableReplicationStatsOnCid -- table %llu.%llu.%llu cid %llu", c, i, u,
             (Ull)cid);
  // The call is addressed to the container being asked, with zeros for the rest of the fid; the
  // table itself travels in the request.
  const PlainFid target{cid, 0, 0};
  ToFidMsg(table, request->mutable_tablefid());
  request->set_cid(cid);
  int result = 0;
  // mutable_creds marks the field present even when filling it fails, so a request whose fill
  // failed would pass this test and be sent. GetTableReplicationStats does not queue such a work.
  if (!request->has_creds()) {
    result = client->AddCredentials(request->mutable_creds(), nullptr, nullptr, nullptr);
  }
  if (result == 0) {
    AdminCallOptions options;
    options.mirror = MirrorRule::kReadAnyReplica;
    result = RunAdminCall(client, target, kTableReplicaStatsProc, *request, response, options);
  }
  // On success `activity` is overwritten, not merged: a reply without a report clears it. On
  // failure it stays untouched.
  if (result == 0) {
    TESK_TRACE(Client, Debug, "TableReplicaStatsProc: success");
    *activity = response->has_treport() ? response->treport() : fs::TableActivity();
  } else {
    TESK_TRACE(Client, Error, "TableReplicaStatsProc failed error %s(%lld) on cid %lld",
               ApiCommonErrorString(result), (long long)result, (long long)cid);
  }
  TESK_TRACE(Client, Debug,
             "-- Exit GetTableReplicationStatsOnCid -- table %llu.%llu.%llu cid %llu", c, i, u,
             (Ull)cid);
  return result;
}

}  // namespace tesk
