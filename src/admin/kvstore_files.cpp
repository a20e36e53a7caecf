/*
 * Creates key-value stores under a parent directory, and reads, scans and changes their pairs
 * through the file server of the container. CreateKvstore, KvMultiop and the shared helper
 * RunKvRead each make one RunAdminCall, handing it the request, the reply and a function that
 * reads the status. LookupKV and ScanKVBatch go through that helper, which fills in the
 * credentials first. ScanKV instead runs its own loop of binding, request and verdict, so that one
 * retry budget covers all batches; each reply's cookie becomes the start key of the next request.
 */
#include "admin/kvstore_files.h"

#include "admin/admin_call.h"
#include "admin/admin_support.h"
#include "cidcache/grix_backoff.h"
#include "cidcache/grix_peer_text.h"
#include "fs/client/client_locations.h"
#include "fs/client/reply_policy.h"
#include "fs/client/rpc_counters.h"
#include "fs/inode/file_attr.h"
#include "fs/kvstore_rules.h"
#include "fs/ops/namespace_client.h"
#include "hdfs/hdfs_handles.h"
#include "platform/api_common_error_string.h"
#include "platform/clock_lease.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "rpc/binding/rpc_binding.h"

namespace tesk {

namespace {

constexpr uint16_t kCreateKvstoreProc = 32;
constexpr uint16_t kKvMultiopProc = 33;
constexpr uint16_t kKvstoreLookupProc = 34;
constexpr uint16_t kKvstoreScanProc = 35;
constexpr uint16_t kFileServerProgram = 28;
// This error and the next end ScanKV at once, however many tries are left.
constexpr int kNotServed = kKeyExpired;
constexpr int kNoTicket = kTicketMissing;
// Limits for a whole ScanKV, not for one batch: the hard mount gets 10 tries, the soft one 3.
constexpr int kHardMountTries = 10;
constexpr int kSoftMountTries = 3;

// A scan batch's status, a batch cut short (28) read as a good one.
int ScanBatchStatus(const google::protobuf::MessageLite &reply) {
  // The cast is unchecked, so this function may be passed only with calls whose reply is a
  // KvstoreScanResponse.
  const int status = static_cast<const fs::KvstoreScanResponse &>(reply).status();
  return status == kScanPageCutShort ? 0 : status;
}

// One lookup or scan batch: credentials, the loop, the lines around it.
template <typename Reply>
int RunKvRead(FennClient *client, const char *operation, const char *procName,
              uint16_t procedure, const fs::FidMsg &fid, google::protobuf::MessageLite *request,
              fs::CredentialsMsg *creds, Reply *reply, const RequestLine &line,
              AdminStatusOf statusOf = AdminReplyStatus<Reply>) {
  TESK_TRACE(Client, Debug, "-- Enter %s for fid %llu.%llu.%llu", operation,
             TESK_FID_MSG_ARGS(fid));
  // `creds` must point into `request`: it is filled here, before the send, and goes out as part of
  // it. A failure returns before anything is sent.
  if (const int error = client->AddCredentials(creds, nullptr, nullptr, nullptr)) return error;
  const int error = RunAdminCall(client, procName, procedure, AdminShape(fid, false), request,
                                 reply, statusOf, line);
  if (error != 0) {
    TESK_TRACE(Client, Error, "%s failed with error %s(%lld) for fid %llu.%llu.%llu", operation,
               ApiCommonErrorString(error), static_cast<long long>(error),
               TESK_FID_MSG_ARGS(fid));
  } else {
    TESK_TRACE(Client, Debug, "%s: success", operation);
  }
  return error;
}

}  // namespace

// `child` is written only when the reply carries one; otherwise it keeps what the caller had in
// it. An unknown key type is refused up front, which makes the later cast to FSKeyType valid.
int CreateKvstore(FennClient *client, const fs::FidMsg &parent, const char *name,
                  const FileAttr &attr, fs::FidMsg *child) {
  if (client == nullptr || name == nullptr || child == nullptr ||
      !fs::FSKeyType_IsValid(attr.keyType)) {
    return kInvalid;
  }
  fs::CreateKvstoreRequest request;
  fs::CreateKvstoreResponse reply;
  request.set_name(name);
  *request.mutable_parent() = parent;
  fs::SetattrMsg *sattr = request.mutable_sattr();
  sattr->set_mode(attr.mode);
  const DefaultIdentity own = client->Identity();
  // The client's own ids are the starting values. They must be set before AddCredentials, which is
  // given `sattr` to change; set afterwards, they would undo its owner.
  sattr->set_uid(own.uid);
  sattr->set_gid(own.gid);
  // Key type 0 is sent as an absent field, not as an explicit 0.
  if (attr.keyType != 0) sattr->set_keytype(static_cast<fs::FSKeyType>(attr.keyType));
  const int64_t nanos = LeasedRealtimeNanos();
  const uint64_t seconds = static_cast<uint64_t>(nanos / 1'000'000'000);
  // The rest of the second in units of 0.1 ms, from 0 to 9999: 5,123,456,789 ns gives 5 seconds
  // and 123,456,789 / 100,000 = 1234.
  const uint64_t hundredsOfMicros = static_cast<uint64_t>(nanos % 1'000'000'000 / 100'000);
  sattr->mutable_mtime()->set_seconds(static_cast<uint32_t>(seconds));
  sattr->mutable_mtime()->set_tenthmillis(static_cast<uint32_t>(hundredsOfMicros));
  TESK_TRACE(Client, Debug, "sec = %llu husec = %llu", static_cast<unsigned long long>(seconds),
             static_cast<unsigned long long>(hundredsOfMicros));
  // The owner becomes the effective user's.
  if (const int error = client->AddCredentials(request.mutable_creds(), nullptr, sattr, nullptr)) {
    return error;
  }
  const int error = RunAdminCall(
      client, "CreateKvstoreProc", kCreateKvstoreProc, AdminShape(parent, true), &request, &reply,
      AdminReplyStatus<fs::CreateKvstoreResponse>, [&](RequestLineUse use) {
        TESK_REQUEST_LINE(use, "CreateKvstoreProc pfid %llu.%llu.%llu file %s",
                          TESK_FID_MSG_ARGS(parent), name);
      });
  TESK_TRACE(Client, Debug, "CreateKvstore: File %s, resp status %lld", name,
             static_cast<long long>(error));
  if (!reply.has_child()) return error;
  HdfsClient *parts = HdfsClientOf(client);
  // Enters the new name in the directory-entry cache, under the uid that AddCredentials put into
  // the request. A client without HDFS parts, or with that cache off, skips this and still gets
  // its child.
  if (parts != nullptr && !client->direntCacheDisabled()) {
    parts->Ops().caches().UpdateDirentCacheIfEnabled(ToPlainFid(parent), name,
                                                     ToPlainFid(reply.child()),
                                                     DirentKind::kPlain, request.creds().uid());
  }
  *child = reply.child();
  TESK_TRACE(Client, Debug, "CreateKvstore: File %s, resp fid %llu.%llu.%llu", name,
             TESK_FID_MSG_ARGS(reply.child()));
  return error;
}

int LookupKV(FennClient *client, const fs::FidMsg &fid, const fs::KvStoreKey &key,
             fs::KvstoreLookupResponse *reply) {
  if (client == nullptr || reply == nullptr) return kInvalid;
  fs::KvstoreLookupRequest request;
  *request.mutable_fid() = fid;
  *request.mutable_key() = key;
  return RunKvRead(client, "LookupKV", "KvstoreLookupProc", kKvstoreLookupProc, fid, &request,
                   request.mutable_creds(), reply, [&](RequestLineUse use) {
                     TESK_REQUEST_LINE(use, "KvstoreLookupProc fid %llu.%llu.%llu",
                                       TESK_FID_MSG_ARGS(fid));
                   });
}

// Reads one batch and leaves the paging to the caller, who looks at hasmore in the reply and
// passes its cookie as the next `start`. A null `end` leaves the end key out of the request.
int ScanKVBatch(FennClient *client, const fs::FidMsg &fid, const fs::KvStoreKey &start,
                const fs::KvStoreKey *end, fs::KvstoreScanResponse *reply) {
  if (client == nullptr || reply == nullptr) return kInvalid;
  fs::KvstoreScanRequest request;
  *request.mutable_fid() = fid;
  *request.mutable_startkey() = start;
  if (end != nullptr) *request.mutable_endkey() = *end;
  // A batch the server cut short (28) is a good batch; the caller reads
  // the status from the reply.
  return RunKvRead(client, "ScanKVBatch", "KvstoreScanProc", kKvstoreScanProc, fid, &request,
                   request.mutable_creds(), reply,
                   [&](RequestLineUse use) {
                     TESK_REQUEST_LINE(use, "KvstoreScanProc fid %llu.%llu.%llu",
                                       TESK_FID_MSG_ARGS(fid));
                   },
                   ScanBatchStatus);
}

// Sends the caller's request as it was handed in and adds no credentials itself. Like
// CreateKvstore it passes true to AdminShape, where the lookup and the scan batch pass false.
int KvMultiop(FennClient *client, const fs::FidMsg &fid, fs::KvStoreMultiopRequest *request,
              fs::KvStoreMultiopResponse *reply) {
  if (client == nullptr || request == nullptr || reply == nullptr) return kInvalid;
  return RunAdminCall(client, "KvMultiopProc", kKvMultiopProc, AdminShape(fid, true), request,
                      reply, AdminReplyStatus<fs::KvStoreMultiopResponse>,
                      [&](RequestLineUse use) {
                        TESK_REQUEST_LINE(use, "KvMultiopProc for FID :%llu.%llu.%llu",
                                          TESK_FID_MSG_ARGS(fid));
                      });
}

// Collects batches into `out` until the server has no more or the limit is reached. `out` is
// emptied first, but a failure part way leaves the pairs of the batches already read, so the
// result counts as complete only when 0 is returned.
int ScanKV(FennClient *client, const fs::FidMsg &fid, const char *name,
           const fs::KvStoreKey *start, const fs::KvStoreKey *end, int maxPairs, bool flag,
           fs::KvList *out) {
  if (client == nullptr || out == nullptr) return kInvalid;
  // Only a maximum above 0 limits the scan.
  const size_t limit = maxPairs > 0 ? static_cast<size_t>(maxPairs) : 0;
  out->Clear();
  const char *file = name != nullptr ? name : "";
  fs::CredentialsMsg creds;
  if (const int error = client->AddCredentials(&creds, nullptr, nullptr, nullptr)) return error;
  fs::KvstoreScanRequest request;
  FillKvScanRequest(fid, start, end, true, flag, creds, &request);
  // One budget of tries for the whole scan, its batches included.
  RetryBudget budget;
  // Kept outside the loop so that the index GetBinding works with carries over from one try to the
  // next.
  int serverIndex = 0;
  const int tries = client->locations()->HardMount() ? kHardMountTries : kSoftMountTries;
  for (;;) {
    int bindError = 0;
    // Batches are read from the container's master; the reply policy
    // treats them as reads.
    RpcBinding *binding =
        client->locations()->GetBinding(fid.cid(), true, &serverIndex, &bindError, false);
    // Having no server to ask ends the scan here, without going through the retry decision below.
    if (binding == nullptr) {
      TESK_TRACE(Client, Error, "Scan failed on kvstore %s, no server found for cid %llu", file,
                 static_cast<unsigned long long>(fid.cid()));
      return -bindError;
    }
    // Paired with the RpcCounterDec after the send; a return placed between the two would leave
    // the counter too high.
    RpcCounterInc(kFileServerProgram, kKvstoreScanProc);
    const bool profile = ProfileRpcOn();
    const int64_t started = profile ? static_cast<int64_t>(NowMillis()) : 0;
    // A fresh reply for each try, so nothing from a failed or earlier batch can be mistaken for
    // this one's.
    fs::KvstoreScanResponse reply;
    const int rpcError =
        binding->SendRequest(kFileServerProgram, kKvstoreScanProc, &request, &reply);
    if (profile) {
      char server[kPeerTextSize];
      GrixPeerText(binding, server, sizeof server);
      TESK_TRACE(ProfileRpc, Debug,
                 "Profile: KvstoreScanProc to server %s, name %s fid %llu.%llu.%llu took %ld msec "
                 "err %d",
                 server, file, TESK_FID_MSG_ARGS(fid),
                 static_cast<long>(static_cast<int64_t>(NowMillis()) - started), rpcError);
    }
    RpcCounterDec(kFileServerProgram, kKvstoreScanProc);
    // Stays 0 when the RPC itself failed or the batch was cut short, so HandleRpcReply sees a
    // nonzero status only for a real refusal by the server.
    int status = 0;
    if (rpcError != 0) {
      TESK_TRACE(Client, Error, "KvstoreScan RPC failed with an error %lld",
                 static_cast<long long>(rpcError));
    } else if (reply.status() == kScanPageCutShort) {
      reply.set_status(0);  // a batch cut short is a good batch
    } else if ((status = reply.status()) != 0) {
      TESK_TRACE(Client, Error, "Kvstore rpc status is non zero %lld",
                 static_cast<long long>(status));
    }
    const int result = client->HandleRpcReply(rpcError, status, kFileServerProgram,
                                              kKvstoreScanProc, binding, serverIndex, fid, false,
                                              budget, false, nullptr);
    if (result == kNotServed || result == kNoTicket) return result;
    if (result != 0) {
      // The start key has not moved, so the retry asks for the same batch, and none of its pairs
      // were appended yet. Good batches do not reset the budget here: on a hard mount a failure
      // with numTries at 9 is tried again, at 10 it is returned.
      if (budget.numTries < tries) continue;
      return result;
    }
    bool more = false;
    AppendScanPage(reply, limit, out, &more);
    // A limit of 0 means none, so it must not count as reached. With a limit of 100, 60 collected
    // pairs let the scan go on, and 100 end it even if the server has more.
    const bool limitReached = limit != 0 && static_cast<size_t>(out->kvmsgs_size()) >= limit;
    if (!reply.hasmore() || limitReached) return 0;
    // Without a cookie the next batch would start over at the first key.
    if (!reply.has_cookie()) {
      TESK_TRACE(Client, Error, "Scan failed on kvstore %s, reply has more without a cookie",
                 file);
      return kEio;
    }
    *request.mutable_startkey() = reply.cookie();
  }
}

}  // namespace tesk
