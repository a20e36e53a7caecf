/*
 * Carries one request to a server and brings the answer back to the caller's completion, as a
 * chain of callbacks that take the KrellCall as their data. A try goes through
 * GetBindingAndSendRequest, PostKrellReplyToWA, HandleServerRespFromKrell and SendRequestDone,
 * which either completes the call or goes back to the first step. The RPC thread only takes in the
 * reply; lookups, verdicts and retries run on call->slot, which orders access to the call's fields
 * without a lock. Calls to a service on this node take a shorter chain with no verdict and no
 * retry.
 */
#include "async/steps/krell_comm.h"

#include <atomic>

#include "async/steps/grix_comm.h"
#include "async/steps/reply_status.h"
#include "async/work_area.h"
#include "fileserver.pb.h"
#include "fs/bucket_relay.h"
#include "platform/check.h"
#include "platform/client_thread_pools.h"
#include "platform/clock_lease.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "rpc/binding/rpc_binding.h"

namespace tesk {

namespace {

// Procedure numbers have a meaning only together with their program: 124 is looked up under
// kDbServerProgram, the others under kFileServerProgram.
constexpr uint16_t kMkdirProc = 12;
constexpr uint16_t kRenameProc = 15;
constexpr uint16_t kS3BucketRenameProc = 407;
constexpr uint16_t kS3BucketDeleteFinishProc = 408;
constexpr uint16_t kCreatorContainerMapProc = 410;
constexpr uint16_t kCreatorContainerRevMapProc = 411;
constexpr uint16_t kOltRefreshStatsProc = 124;

constexpr int32_t kInvalidLocalService = kInvalid;
constexpr size_t kPeerTextBytes = 266;

// Relaxed order is enough, since the number guards no other data. It may change while calls are in
// flight, so a try reads it both when it starts and when it ends.
std::atomic<int32_t> g_slow_ops_threshold_ms{0};

void GetBindingAndSendRequest(void *data, int32_t value);
void SendRequestDone(void *data, int32_t result);

// Callers return right after this without touching `call` again, so the completion is free to
// reuse the work area.
void Complete(KrellCall *call, int32_t result) { call->completion(call->user_data, result); }

// On the RPC thread that received the reply (or the failure).
void PostKrellReplyToWA(void *data, int32_t result);

// The route's reply policy on a try's result; its back-off (a tiered
// file's, a busy server's) waits on this slot.
void JudgeTry(KrellCall *call, int32_t result) {
  int32_t delay_ms = 0;
  // The route advances `tries` and `uncounted` itself; nothing else here adds to them after the
  // call has started.
  const int verdict = call->route->HandleKrellRpcResult(
      call->program, call->procedure, call->binding, call->bind_tries, *call->fid, result,
      call->reply_status, call->is_update, &call->tries, &call->uncounted, call->max_tries,
      call->fail_fast, &delay_ms);
  if (delay_ms > 0) {
    // The verdict travels as the timer's value, so SendRequestDone sees the same number with or
    // without a wait: verdict 11 with a delay of 200 starts the next lookup about 200 ms later.
    AsyncScheduleTimer(static_cast<uint64_t>(delay_ms), SendRequestDone, call, verdict,
                       &call->header);
  } else {
    SendRequestDone(call, verdict);
  }
}

void HandleServerRespFromKrell(void *data, int32_t result) {
  auto *call = static_cast<KrellCall *>(data);
  TESK_STAMP_STEP(&call->header, kKrellCommSource);
  TESK_CHECK_TEXT(call->expect_reply != 0, "wa->expectReply");
  // The flag and the outstanding count are settled before the judging, because a verdict without
  // delay can start the next try from inside JudgeTry, and that try sets both again.
  call->expect_reply = 0;
  call->route->CountCall(kFileServerProgram, call->procedure, -1);
  const fs::FidMsg &fid = *call->fid;
  if (call->typed_request != nullptr) {
    TESK_TRACE(Client, Debug, "HandleServerRespFromKRELL %d:%d %u.%u.%u err %d", call->program,
               call->procedure, fid.cid(), fid.cinum(), fid.uniq(), result);
    if (call->after_try != nullptr) call->after_try(call->after_try_arg, call->binding, result);
    call->route->JudgeTypedTry(call, result);
    return;
  }
  TESK_TRACE(Client, Debug, "HandleServerRespFromKRELL %d:%d %u.%u.%u err %d status %d",
             call->program, call->procedure, fid.cid(), fid.cinum(), fid.uniq(), result,
             call->reply_status);
  JudgeTry(call, result);
}

void PostKrellReplyToWA(void *data, int32_t result) {
  auto *call = static_cast<KrellCall *>(data);
  // Typed calls skip this step: their status is read from the parsed message on the slot, in
  // JudgeTypedTry. After a transport failure reply_status keeps the 0 set when the try began.
  if (result == 0 && call->typed_request == nullptr) {
    const std::string &bytes = PassThroughBytes(call->reply);
    if (!bytes.empty()) {
      const auto *raw = reinterpret_cast<const uint8_t *>(bytes.data());
      const auto length = static_cast<int32_t>(bytes.size());
      // Runs on the RPC thread and before the verdict, so a reply that leads to a retry is copied
      // too. The receiver must accept several replies for one call, the last one counting.
      if (call->reply_copy != nullptr) call->reply_copy(length, raw, call->reply_copy_arg);
      call->reply_status = GetKrellReplyStatus(call->program, call->procedure, length, raw);
    } else {
      // An empty body carries no status, so a successful transport alone does not make the try a
      // success; the route's policy judges this value.
      call->reply_status = kReplyUnparsable;
    }
    TESK_TRACE(Client, Debug, "CopyKrellResponse %d:%d status %d", call->program,
               call->procedure, call->reply_status);
  }
  DispatchToCpu(call->slot, HandleServerRespFromKrell, call, result, 0, &call->header);
}

// Told the length of the reply's bulk data before it is read.
void KeepReplyDataLength(void *data, uint64_t pending, std::vector<iovec> *) {
  static_cast<KrellCall *>(data)->reply_data_length = pending;
}

void GetBindingAndSendRequest(void *data, int32_t value) {
  auto *call = static_cast<KrellCall *>(data);
  TESK_STAMP_STEP(&call->header, kKrellCommSource);
  // Set anew for each try, so that neither the flag nor the status of an earlier try reaches the
  // judging of this one.
  call->expect_reply = 1;
  call->reply_status = 0;
  const fs::FidMsg &fid = *call->fid;
  TESK_TRACE(Client, Debug, "GetBindingAndSendRequest  %d:%d %u.%u.%u err %d", call->program,
             call->procedure, fid.cid(), fid.cinum(), fid.uniq(), value);
  call->bind_tries = 0;
  int32_t error = 0;
  call->binding = call->route->GetBinding(fid.cid(), call->is_update, &call->bind_tries, &error);
  // A failed lookup ends the call at once, whatever tries are left. CountCall has not been raised
  // yet, so there is nothing to take back here. The negative sign tells the caller that no server
  // was reached: a lookup error of 5 arrives as -5.
  if (call->binding == nullptr) {
    TESK_TRACE(Client, Error,
               "SendRequest to server failed, no server found for fid %llu.%llu.%llu",
               static_cast<unsigned long long>(fid.cid()),
               static_cast<unsigned long long>(fid.cinum()),
               static_cast<unsigned long long>(fid.uniq()));
    call->expect_reply = 0;
    // A lookup that failed without saying why still fails the call.
    Complete(call, -(error != 0 ? error : kNoDevice));
    return;
  }
  // Zero marks a try that is not timed. Should the threshold be switched on while the try is in
  // flight, SendRequestDone still skips it instead of measuring from zero.
  call->start_nanos =
      g_slow_ops_threshold_ms.load(std::memory_order_relaxed) > 0 ? LeasedMonotonicNanos() : 0;
  call->route->CountCall(kFileServerProgram, call->procedure, 1);
  if (call->typed_request != nullptr) {
    // The reply message is shared by all tries of the call, so it is emptied before each one, as
    // is the length of its bulk data.
    call->typed_reply->Clear();
    call->reply_data_length = 0;
    if (call->before_try != nullptr) call->before_try(call->before_try_arg, call->tries);
    call->route->StartTypedTry(call);
    return;
  }
  call->reply.Clear();
  call->binding->SendRequest(call->program, call->procedure, &call->request, &call->reply, {},
                             {}, PostKrellReplyToWA, call);
}

// Removes the files of a done bucket rename from the fid-path cache: false
// when its request can not be read back.
bool ForgetRenamedFids(KrellCall *call) {
  // The fids are read from serialised bytes, so a typed request is serialised again here, while
  // the bytes form still holds what it sent.
  const std::string bytes = call->typed_request != nullptr
                                ? call->typed_request->SerializeAsString()
                                : PassThroughBytes(call->request);
  std::vector<fs::FidMsg> renamed;
  if (FidsOfRelayedRename(bytes, &renamed) != 0) return false;
  for (const fs::FidMsg &fid : renamed) call->route->ForgetFidPath(fid);
  return true;
}

void SendRequestDone(void *data, int32_t result) {
  auto *call = static_cast<KrellCall *>(data);
  TESK_STAMP_STEP(&call->header, kKrellCommSource);
  const fs::FidMsg &fid = *call->fid;
  char server[kPeerTextBytes] = "INVALID IP:PORT";
  // The server text is only for the traces; without a bound peer the placeholder stays.
  if (call->binding != nullptr && call->binding->table() != nullptr) {
    call->binding->FormatCurrentPeer(server, sizeof server);
  }
  if (result == 0 || result == kNoEntry) {
    TESK_TRACE(Client, Debug, "SendRequestDone %d:%d %u.%u.%u err %d %s", call->program,
               call->procedure, fid.cid(), fid.cinum(), fid.uniq(), result, server);
  } else {
    TESK_TRACE(Client, Error, "SendRequestDone %d:%d %u.%u.%u err %d %s", call->program,
               call->procedure, fid.cid(), fid.cinum(), fid.uniq(), result, server);
  }
  const int32_t threshold = g_slow_ops_threshold_ms.load(std::memory_order_relaxed);
  if (threshold > 0 && call->start_nanos != 0) {
    // Measures this try alone, including any back-off before its verdict was delivered. The
    // division drops fractions: 1999999 ns count as 1 ms and stay below a threshold of 2.
    const int64_t elapsed_ms = (LeasedMonotonicNanos() - call->start_nanos) / 1000000;
    if (elapsed_ms >= threshold) {
      TESK_TRACE(Client, Error, "RPC %d.%d took %d ms to server %s", kFileServerProgram,
                 call->procedure, static_cast<int>(elapsed_ms), server);
    }
  }
  // These three verdicts are final even with tries left, and reach the caller unchanged.
  if (result == kSymlinkLoop || result == kKeyExpired || result == kTicketMissing) {
    Complete(call, result);
    return;
  }
  // Must come before last_error is overwritten below. A fail-fast call whose first try ends in
  // kShutdown may try once more; a second kShutdown in a row ends it with kNoDevice, even with
  // tries left.
  if (call->fail_fast && result == kShutdown && call->last_error == kShutdown) {
    Complete(call, kNoDevice);
    return;
  }
  call->last_error = result;
  if (result != 0) {
    // With max_tries 3, a verdict that leaves `tries` at 1 or 2 leads to a new try, and one that
    // leaves it at 3 is handed to the caller. A retry the route did not count uses up nothing. The
    // binding is looked up afresh, so the route may choose another server.
    if (call->tries < call->max_tries) {
      call->binding = nullptr;
      GetBindingAndSendRequest(call, 0);
    } else {
      Complete(call, result);
    }
    return;
  }
  // The rename has succeeded on the server by now. Its files leave the path cache before the
  // completion runs, so a caller that goes on from there does not meet the old paths.
  if (call->procedure == kS3BucketRenameProc && call->program == kFileServerProgram &&
      !ForgetRenamedFids(call)) {
    Complete(call, kUndecodableRenameRequest);
    return;
  }
  Complete(call, 0);
}

// --- the road to a service on this node

void SendRequestToLocalServiceDone(void *data, int32_t result) {
  auto *call = static_cast<KrellCall *>(data);
  TESK_STAMP_STEP(&call->header, kKrellCommSource);
  call->route->CountCall(call->program, call->procedure, -1);
  TESK_TRACE(Client, Debug, "SendRequestToLocalServiceDone %d:%d err %d", call->program,
             call->procedure, result);
  Complete(call, result);
}

// On the RPC thread that received the reply (or the failure).
void PostLocalServiceReplyToWA(void *data, int32_t result) {
  // Unlike the file-server road, no status is read from the bytes, and an empty reply still
  // completes with 0; only the copy is left out.
  auto *call = static_cast<KrellCall *>(data);
  if (result == 0 && call->reply_copy != nullptr) {
    const std::string &bytes = PassThroughBytes(call->reply);
    if (!bytes.empty()) {
      call->reply_copy(static_cast<int32_t>(bytes.size()),
                       reinterpret_cast<const uint8_t *>(bytes.data()), call->reply_copy_arg);
    }
  }
  DispatchToCpu(call->slot, SendRequestToLocalServiceDone, call, result, 0, &call->header);
}

void GetLocalServiceBindingAndSendRequest(void *data, int32_t) {
  auto *call = static_cast<KrellCall *>(data);
  TESK_STAMP_STEP(&call->header, kKrellCommSource);
  TESK_TRACE(Client, Debug, "GetLocalServiceBindingAndSendRequest %d:%d wa %p", call->program,
             call->procedure, static_cast<void *>(call));
  int32_t error = 0;
  call->binding = call->route->GetLocalServiceBinding(call->program, call->local_port, &error);
  if (call->binding == nullptr) {
    // A lookup that gave no reason must not complete as a success. The error keeps its sign here,
    // whereas GetBindingAndSendRequest negates its own.
    if (error == 0) error = kInvalidLocalService;
    TESK_TRACE(Client, Error, "Failed to get local service binding for proc %d prog %d err: %d",
               call->procedure, call->program, error);
    Complete(call, error);
    return;
  }
  // Paired with the -1 in SendRequestToLocalServiceDone; the failed lookup above returns before
  // it, which keeps the count balanced.
  call->route->CountCall(call->program, call->procedure, 1);
  call->reply.Clear();
  call->binding->SendRequest(call->program, call->procedure, &call->request, &call->reply, {},
                             {}, PostLocalServiceReplyToWA, call);
}

}  // namespace

RpcBinding *KrellRoute::GetLocalServiceBinding(uint16_t, uint16_t, int32_t *error) {
  *error = kInvalidLocalService;
  return nullptr;
}

void KrellRoute::StartTypedTry(KrellCall *call) {
  // The reply comes back through PostKrellReplyToWA, which passes typed calls straight on to the
  // slot.
  call->binding->SendRequest(call->program, call->procedure, call->typed_request,
                             call->typed_reply, call->request_data, call->reply_buffers,
                             PostKrellReplyToWA, call, KeepReplyDataLength, call);
}

void KrellRoute::JudgeTypedTry(KrellCall *call, int32_t result) {
  // The reader is asked only after a good transport result, since a failed try may have left the
  // reply message empty.
  call->reply_status =
      result == 0 ? call->status_reader(call->program, call->procedure, *call->typed_reply) : 0;
  JudgeTry(call, result);
}

void KrellTypedTryEnded(KrellCall *call, int32_t result) {
  DispatchToCpu(call->slot, HandleServerRespFromKrell, call, result, 0, &call->header);
}

void KrellTypedTryJudged(KrellCall *call, int32_t verdict) { SendRequestDone(call, verdict); }

int KrellWorkSlotCount() {
  const uint32_t n = GetClientThreadPoolSettings().db_async_work_threads;
  if (n < 1) return 1;
  // Compared while still unsigned, so a huge setting is cut to 16 rather than turning negative in
  // the cast.
  return n > uint32_t(kMaxKrellWorkSlots) ? kMaxKrellWorkSlots : static_cast<int>(n);
}

int PickKrellWorkThread(uint32_t key) {
  // With 4 slots, cid 2050 and cinum 37 give key 2087, 2087 mod 4 is 3, and the call runs on slot
  // 9. A file keeps its slot only as long as the thread setting stays the same.
  return static_cast<int>(key % static_cast<uint32_t>(KrellWorkSlotCount())) + kFirstKrellWorkSlot;
}

// Consulted for the bytes form only; typed callers pass their own flag. A procedure missing from
// the list counts as a read and may be sent to a server other than the master.
bool KrellProcedureIsUpdate(uint16_t program, uint16_t procedure) {
  if (program == kFileServerProgram) {
    switch (procedure) {
      case kMkdirProc:
      case kRenameProc:
      case kS3BucketRenameProc:
      case kS3BucketDeleteFinishProc:
      case kCreatorContainerMapProc:
      case kCreatorContainerRevMapProc:
        return true;
      default:
        return false;
    }
  }
  return program == kDbServerProgram && procedure == kOltRefreshStatsProc;
}

void SetKrellSlowOpsThreshold(int32_t ms) {
  g_slow_ops_threshold_ms.store(ms, std::memory_order_relaxed);
}

int SendRequestToKrell(KrellCall *call, KrellRoute *route, const fs::FidMsg *fid,
                       uint16_t program, uint16_t procedure, const uint8_t *request_bytes,
                       int32_t request_length, ReplyCopy reply_copy, void *reply_copy_arg,
                       bool fail_fast, WorkItemCallback completion, void *user_data) {
  TESK_STAMP_STEP(&call->header, kKrellCommSource);
  if (FillPassThrough(request_bytes, request_length, &call->request) != 0) return kInvalid;
  // typed_request selects the form at every later step, so a call object used before for a typed
  // request must lose it here.
  call->typed_request = nullptr;
  call->typed_reply = nullptr;
  call->status_reader = nullptr;
  call->reply_buffers.clear();
  call->request_data.clear();
  call->route = route;
  call->fid = fid;
  call->program = program;
  call->procedure = procedure;
  call->reply_copy = reply_copy;
  call->reply_copy_arg = reply_copy_arg;
  call->completion = completion;
  call->user_data = user_data;
  call->fail_fast = fail_fast;
  call->is_update = KrellProcedureIsUpdate(program, procedure);
  // The sum may wrap around in 32 bits without harm, because the same file still gives the same
  // key.
  call->slot = PickKrellWorkThread(fid->cid() + fid->cinum());
  call->last_error = 0;
  call->tries = 0;
  call->uncounted = 0;
  call->binding = nullptr;
  call->max_tries = route->hard_mount() && !fail_fast ? 10 : 3;
  TESK_TRACE(Client, Debug, "SendRequestToKrell %d:%d %u.%u.%u wa %p", program, procedure,
             fid->cid(), fid->cinum(), fid->uniq(), static_cast<void *>(call));
  // Comes last because the slot's thread may start on the call at once; from here on the fields
  // belong to the chain.
  DispatchToCpu(call->slot, GetBindingAndSendRequest, call, 0, 0, &call->header);
  return 0;
}

int SendTypedRequestToKrell(KrellCall *call, KrellRoute *route, const fs::FidMsg *fid,
                            uint16_t program, uint16_t procedure,
                            const google::protobuf::MessageLite *request,
                            google::protobuf::MessageLite *reply, KrellReplyCheck status_reader,
                            bool is_update, int slot, bool fail_fast,
                            std::vector<iovec> reply_buffers, WorkItemCallback completion,
                            void *user_data) {
  TESK_STAMP_STEP(&call->header, kKrellCommSource);
  // request_data, before_try and after_try are not touched here, so whoever reuses a call object
  // must set or clear them before sending.
  call->typed_request = request;
  call->typed_reply = reply;
  call->status_reader = status_reader;
  call->reply_buffers = std::move(reply_buffers);
  call->route = route;
  call->fid = fid;
  call->program = program;
  call->procedure = procedure;
  call->reply_copy = nullptr;
  call->reply_copy_arg = nullptr;
  call->completion = completion;
  call->user_data = user_data;
  call->fail_fast = fail_fast;
  call->is_update = is_update;
  call->slot = slot;
  call->last_error = 0;
  call->tries = 0;
  call->uncounted = 0;
  call->binding = nullptr;
  call->max_tries = route->hard_mount() && !fail_fast ? 10 : 3;
  TESK_TRACE(Client, Debug, "SendRequestToKrell %d:%d %u.%u.%u wa %p", program, procedure,
             fid->cid(), fid->cinum(), fid->uniq(), static_cast<void *>(call));
  DispatchToCpu(call->slot, GetBindingAndSendRequest, call, 0, 0, &call->header);
  return 0;
}

int SendRequestToLocalService(KrellCall *call, KrellRoute *route, uint16_t port,
                              uint16_t program, uint16_t procedure, const uint8_t *request_bytes,
                              int32_t request_length, ReplyCopy reply_copy, void *reply_copy_arg,
                              WorkItemCallback completion, void *user_data) {
  TESK_STAMP_STEP(&call->header, kKrellCommSource);
  if (FillPassThrough(request_bytes, request_length, &call->request) != 0) return kInvalid;
  call->typed_request = nullptr;
  call->typed_reply = nullptr;
  call->status_reader = nullptr;
  call->route = route;
  // Steps of the file-server road dereference fid, so a local call must stay on its own chain. The
  // retry fields are left alone, as that chain does not read them.
  call->fid = nullptr;
  call->local_port = port;
  call->program = program;
  call->procedure = procedure;
  call->reply_copy = reply_copy;
  call->reply_copy_arg = reply_copy_arg;
  call->completion = completion;
  call->user_data = user_data;
  call->binding = nullptr;
  call->slot = kFirstKrellWorkSlot;
  TESK_TRACE(Client, Debug, "SendRequestToLocalService %d:%d wa %p", program, procedure,
             static_cast<void *>(call));
  DispatchToCpu(call->slot, GetLocalServiceBindingAndSendRequest, call, 0, 0, &call->header);
  return 0;
}

}  // namespace tesk
