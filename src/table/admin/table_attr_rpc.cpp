// A table's attributes and schema: read, change, the attributes an open
// needs, and the schema refresh of one tablet or of every tablet.
#include <map>
#include <memory>
#include <mutex>

#include "fs/client/fenn_client.h"
#include "fs/data/flush_queue.h"
#include "platform/api_common_error_string.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "table/admin/admin_call.h"
#include "table/table_handle.h"
#include "table/rpc/table_rpc.h"
#include "table/admin/waited_admin_work.h"
#include "wire/extended_error.h"

namespace tesk {

namespace {

constexpr uint16_t kSchemaRefreshProc = 17;
constexpr uint16_t kGetTableSchemaProc = 22;
constexpr uint16_t kAttrModifyProc = 23;
constexpr uint16_t kGetTableOpenAttrsProc = 24;
// In the reply to an attribute change this error number means that the table type cannot be
// changed any more. ModifyTableAttr tests for it by this name.
constexpr int kTableTypeFixed = kOwnerDead;
// Tablets asked for in one lookup, which also sets how many refreshes RefreshSchemaOnAllTablets
// queues before it waits for them.
constexpr uint32_t kTabletsPerBatch = 1000;
constexpr int kRefreshFlusherThreads = 4;

// Guards the map behind FlagsByClient. Take it before calling that function and hold it for as
// long as the reference or an iterator is in use.
std::mutex flagsLock;
std::map<const FennClient *, TableSchemaFlags> &FlagsByClient() {
  // Allocated on first use and never deleted, so the map stays usable for code that still runs
  // during static destruction.
  static auto *flags = new std::map<const FennClient *, TableSchemaFlags>();
  return *flags;
}

// One tablet's schema refresh, run by a writer/flusher thread.
class RefreshWork : public WaitedAdminWork {
 public:
  // The tablet id is copied, but the client is only pointed to and must outlive the work. Request
  // and reply are members because the flusher thread uses them after the queueing code has moved
  // on.
  RefreshWork(FennClient *client, const PlainFid &tablet, uint64_t version)
      : client_(client), tablet_(tablet), version_(version) {}
  // Must succeed before the work is queued: SchemaRefresh sends the request with whatever
  // credentials it already holds and adds none itself.
  int FillCredentials() {
    return client_->AddCredentials(request_.mutable_creds(), nullptr, nullptr, nullptr);
  }
  int32_t Flush(void **) override {
    // Stored for WaitDone, which returns it once the queue has released the entry. The write needs
    // no lock of its own, since Release sets done_ under the mutex afterwards and the waiter reads
    // result_ only after seeing that.
    result_ = SchemaRefresh(client_, tablet_, version_, &request_, &response_);
    return 0;  // failures are logged by the refresh itself
  }

 private:
  FennClient *client_;
  PlainFid tablet_;
  uint64_t version_;
  fs::SchemaRefreshRequest request_;
  fs::SchemaRefreshResponse response_;
};

}  // namespace

// Gives the flags saved by the last successful GetTableAttr of this client, whichever table that
// was for. Before the first success it returns a default TableSchemaFlags.
TableSchemaFlags LastSchemaFlags(FennClient *client) {
  std::lock_guard<std::mutex> lock(flagsLock);
  auto it = FlagsByClient().find(client);
  return it == FlagsByClient().end() ? TableSchemaFlags() : it->second;
}

// Reads the schema into the caller's response, which must not be null. With fullRequest set, the
// flag argument has no effect, because that branch sends a fixed set of request flags.
int GetTableAttr(FennClient *client, const PlainFid &table, int flag, bool fullRequest,
                 fs::GetTableSchemaResponse *response) {
  TESK_TRACE(Client, Debug, "-- Enter GetTableAttr -- table %llu.%llu.%llu",
             (unsigned long long)table.cid, (unsigned long long)table.cinum,
             (unsigned long long)table.uniq);
  fs::GetTableSchemaRequest request;
  ToFidMsg(table, request.mutable_table());
  int result = client->AddCredentials(request.mutable_creds(), nullptr, nullptr, nullptr);
  if (fullRequest) {
    request.set_flag3(false);
    request.set_flag4(true);
    request.set_flag5(false);
    request.set_flag6(true);
    request.set_flag7(false);
  } else {
    request.set_flag3(false);
    request.set_flag4(true);
    request.set_flag5(true);
    request.set_flag7(flag != 0);
  }
  // A credentials failure skips the call but still reaches the error trace and the exit trace
  // below.
  if (result == 0) {
    AdminCallOptions options;
    options.startUpdate = false;
    result = RunAdminCall(client, table, kGetTableSchemaProc, request, response, options);
  }
  if (result == 0) {
    TESK_TRACE(Client, Debug, "GetTableAttr: success");
    {
      // Saved per client for LastSchemaFlags, and only on success, so a failed read leaves the
      // earlier flags in place. The inner scope drops the lock before the rest of the function
      // runs.
      std::lock_guard<std::mutex> lock(flagsLock);
      FlagsByClient()[client] = TableSchemaFlags{response->flag22(), response->flag25()};
    }
    // Overwrites the table id in the reply with the one the caller asked for, so both are the same
    // after a success.
    ToFidMsg(table, response->mutable_tablefid());
  } else {
    TESK_TRACE(Client, Error, "GetTableAttr failed for table error %s(%lld) for fid %llu.%llu.%llu",
               ApiCommonErrorString(result), (long long)result, (unsigned long long)table.cid,
               (unsigned long long)table.cinum, (unsigned long long)table.uniq);
  }
  TESK_TRACE(Client, Debug, "-- Exit GetTableAttr -- table %llu.%llu.%llu",
             (unsigned long long)table.cid, (unsigned long long)table.cinum,
             (unsigned long long)table.uniq);
  return result;
}

// Null attr, bucketInfo or aces mean that the part is left out of the request. A nonzero result is
// either a plain error or, when the caller passed extended and the reply carries a nonzero
// extended code, that code.
int ModifyTableAttr(FennClient *client, const PlainFid &table, const fs::TableAttr *attr,
                    const fs::TableAces *aces, bool flag5, int policyOp, uint64_t *schemaVersion,
                    const fs::S3BucketVnInfo *bucketInfo, fs::ExtendedError *extended) {
  const auto c = (unsigned long long)table.cid, i = (unsigned long long)table.cinum,
             u = (unsigned long long)table.uniq;
  TESK_TRACE(Client, Debug, "-- Enter ModifyTableAttr -- table %llu.%llu.%llu", c, i, u);
  // Checked before the request is built, so an unknown operation is never sent and the later cast
  // to the enum gets a declared value.
  if (!fs::SecurityPolicyOperation_IsValid(policyOp)) {
    TESK_TRACE(Client, Error, "ModifyTableAttr failed, security policy operation %lld is not valid",
               (long long)policyOp);
    return kTableInvalid;
  }
  fs::AttrModifyRequest request;
  fs::AttrModifyResponse response;
  ToFidMsg(table, request.mutable_table());
  if (attr != nullptr) *request.mutable_attr() = *attr;
  if (bucketInfo != nullptr) *request.mutable_verifys3bucketvninfo() = *bucketInfo;
  // Access lists that are both empty are treated like a null pointer, and the request then has no
  // tableaces field at all.
  if (aces != nullptr && (aces->aces_size() > 0 || aces->list2_size() > 0)) {
    *request.mutable_tableaces() = *aces;
  }
  if (flag5) request.set_flag5(true);
  if (policyOp != fs::SPOP_NONE) {
    request.set_policyop(static_cast<fs::SecurityPolicyOperation>(policyOp));
  }
  int result = client->AddCredentials(request.mutable_creds(), nullptr, nullptr, nullptr);
  if (result == 0) {
    result = RunAdminCall(client, table, kAttrModifyProc, request, &response);
  }
  if (result == 0) {
    // Written only on success; after an error the caller's variable keeps its old value.
    if (schemaVersion != nullptr) *schemaVersion = response.schemaversion();
    TESK_TRACE(Client, Debug, "ModifyTableAttr success");
  } else if (result == kTableTypeFixed) {
    TESK_TRACE(Client, Error,
               "ModifyTableAttr failed, cannot change table type, it can be set only at table "
               "creation.\n error %s(%lld) for fid %llu.%llu.%llu",
               ApiCommonErrorString(result), (long long)result, c, i, u);
  } else if (response.has_eerror() && response.eerror().code() != 0 && extended != nullptr) {
    // The extended code replaces the plain result, so the caller must look at extended to know
    // which kind of number it holds. If the credentials failed, the reply is still empty and this
    // branch is not taken.
    result = response.eerror().code();
    *extended = response.eerror();
    TESK_TRACE(Client, Error,
               "ModifyTableAttr failed, extended error %s (%lld) for fid %llu.%llu.%llu",
               ExtendedErrorString(result), (long long)result, c, i, u);
  } else {
    TESK_TRACE(Client, Error, "ModifyTableAttr failed, error %s(%lld) for fid %llu.%llu.%llu",
               ApiCommonErrorString(result), (long long)result, c, i, u);
  }
  TESK_TRACE(Client, Debug, "-- Exit ModifyTableAttr -- table %llu.%llu.%llu", c, i, u);
  return result;
}

int FetchTableOpenAttrs(FennClient *client, const PlainFid &table, bool flag3, bool flag4,
                        fs::GetTableOpenAttrsResponse *response) {
  const auto c = (unsigned long long)table.cid, i = (unsigned long long)table.cinum,
             u = (unsigned long long)table.uniq;
  TESK_TRACE(Client, Debug, "-- Enter FetchTableOpenAttrs -- table %llu.%llu.%llu", c, i, u);
  fs::GetTableOpenAttrsRequest request;
  ToFidMsg(table, request.mutable_table());
  request.set_flag3(flag3);
  request.set_flag4(flag4);
  int result = client->AddCredentials(request.mutable_creds(), nullptr, nullptr, nullptr);
  if (result == 0) {
    AdminCallOptions options;
    // Opening a table only reads here, so a replica may answer in place of the master.
    options.mirror = MirrorRule::kReadAnyReplica;
    result = RunAdminCall(client, table, kGetTableOpenAttrsProc, request, response, options);
  }
  if (result == 0) {
    TESK_TRACE(Client, Debug, "FetchOpenTableAttrs: success for fid %llu.%llu.%llu", c, i, u);
  } else {
    TESK_TRACE(Client, Error, "FetchOpenTableAttrs failed for fid %llu.%llu.%llu", c, i, u);
  }
  TESK_TRACE(Client, Debug, "-- Exit FetchTableOpenAttrs -- table %llu.%llu.%llu", c, i, u);
  return result;
}

// The caller owns request and response and must have put credentials into the request already.
// Only the tablet id and the version are filled in here.
int SchemaRefresh(FennClient *client, const PlainFid &tablet, uint64_t version,
                  fs::SchemaRefreshRequest *request, fs::SchemaRefreshResponse *response) {
  const auto c = (unsigned long long)tablet.cid, i = (unsigned long long)tablet.cinum,
             u = (unsigned long long)tablet.uniq;
  TESK_TRACE(Client, Debug, "-- Enter SchemaRefresh -- region %llu.%llu.%llu", c, i, u);
  ToFidMsg(tablet, request->mutable_tablet());
  request->set_schemaversion(version);
  // A mirror or snapshot copy takes its schema from its source: without a
  // master there is nothing to refresh.
  AdminCallOptions options;
  options.mirror = MirrorRule::kEndWithZero;
  const int result =
      RunAdminCall(client, tablet, kSchemaRefreshProc, *request, response, options);
  if (result == 0) {
    TESK_TRACE(Client, Debug, "SchemaRefresh: success");
  } else {
    TESK_TRACE(Client, Error, "SchemaRefresh failed, error %s(%lld) for fid %llu.%llu.%llu",
               ApiCommonErrorString(result), (long long)result, c, i, u);
  }
  TESK_TRACE(Client, Debug, "-- Exit SchemaRefresh -- region %llu.%llu.%llu", c, i, u);
  return result;
}

// Walks the table in key order, one batch of tablets at a time, and waits for each batch before
// looking up the next. Nothing is returned: a failed refresh shows only in the trace, and a failed
// lookup ends the walk with the remaining tablets not visited.
void RefreshSchemaOnAllTablets(FennClient *client, TableHandle *table, uint64_t version) {
  TESK_TRACE(Client, Debug, "-- Enter RefreshSchemaOnAllTablets -- table %s", table->pathText());
  FlushQueue &queue = FlushQueue::Instance();
  queue.StartFlusherThreadsOnce(kRefreshFlusherThreads);
  std::string startKey;
  for (;;) {
    fs::TabletLookupResponse tablets;
    if (GetTabletsRPC(client, table, startKey, kTabletsPerBatch, &tablets) != 0 ||
        tablets.status() != 0 || tablets.tablets_size() == 0) {
      break;
    }
    std::vector<std::unique_ptr<RefreshWork>> batch;
    for (const fs::TabletDesc &desc : tablets.tablets()) {
      auto work = std::make_unique<RefreshWork>(client, ToPlainFid(desc.fid()), version);
      // Dropped before it reaches the queue, so nobody waits for it; waiting for an entry that is
      // never released would block forever.
      if (work->FillCredentials() != 0) continue;
      // The queue gets a raw pointer while batch keeps ownership. Moving the unique_ptr into the
      // vector leaves the object at the same address.
      queue.Enqueue(work.get());
      batch.push_back(std::move(work));
    }
    // Every entry must be released before batch goes out of scope, or a flusher thread would work
    // on freed memory. The order of waiting does not matter for that.
    for (auto it = batch.rbegin(); it != batch.rend(); ++it) (*it)->WaitDone();
    // The end key of the last tablet starts the next lookup: if the batch ends at "m", the next
    // one begins at "m".
    const std::string &end = tablets.tablets(tablets.tablets_size() - 1).endkey();
    // An empty end key marks the last tablet of the table. An end key that does not sort after the
    // current start would repeat the same lookup endlessly, so it also stops the loop.
    if (end.empty() || CompareKeys(end, startKey) <= 0) break;
    startKey = end;
  }
  TESK_TRACE(Client, Debug, "-- Exit RefreshSchemaOnAllTablets -- table %s", table->pathText());
}

}  // namespace tesk
