/*
 * Carries one location-server request to its completion as a chain of callbacks sharing a single
 * GrixCall. Each attempt gets a binding from the route on the call's slot, sends, and brings the
 * answer from the RPC thread back to that slot. There the call either ends or goes round again, at
 * once or after a timer, usually with the rotation moved on. The call and a typed caller's
 * messages must stay alive until the completion runs.
 */
#include "async/steps/grix_comm.h"

#include <cerrno>
#include <cstddef>

#include "async/steps/reply_status.h"
#include "async/work_area.h"
#include "grix.pb.h"
#include "platform/api_common_error_string.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "rpc/binding/rpc_binding.h"

namespace tesk {

namespace {

constexpr int32_t kTryAgainStatus = kNoSuchProcess;
constexpr int32_t kNotMasterStatus = kReadOnly;
constexpr int32_t kMaxBackoffSeconds = 90;
constexpr size_t kPeerTextBytes = 266;

void SendOnSlot(void *data, int32_t value);

// Every path returns straight after this without touching the call again, so the completion may
// reuse or release it.
void Complete(GrixCall *call, int32_t result) { call->completion(call->user_data, result); }

// A null request is what marks the bytes form, so a typed call must never be given one.
bool BytesForm(const GrixCall *call) { return call->request == nullptr; }

// Seconds between attempts once the rotation gave up on a hard-mounted
// client, else 1.
int32_t GrixBackoffSeconds(bool gave_up, int32_t tries, bool hard) {
  // Having given up on a hard mount, 7 tries wait 7 seconds and 200 tries wait 90.
  if (gave_up && hard) return tries < kMaxBackoffSeconds ? tries : kMaxBackoffSeconds;
  return 1;
}

// Serves as timer callback and as direct retry. The mount mode is read again here, so a call that
// gave up while hard-mounted ends with `result` if the mount is soft when the timer fires.
void RetryAfterBackoff(void *data, int32_t result) {
  auto *call = static_cast<GrixCall *>(data);
  TESK_STAMP_STEP(&call->header, kGrixCommSource);
  if (result == 0) {
    Complete(call, 0);
    return;
  }
  if (!call->route->hard_mount() && call->gave_up) {
    Complete(call, result);
    return;
  }
  call->reply_status = 0;
  SendOnSlot(call, 0);
}

// A new attempt: at once while the rotation still has hosts, else after a
// timer on this slot (the rotation itself never waits).
void RetryNowOrLater(GrixCall *call, int32_t result, bool hard) {
  if (!call->gave_up) {
    RetryAfterBackoff(call, result);
    return;
  }
  const int32_t seconds = GrixBackoffSeconds(true, call->tries, hard);
  DispatchAddTimer(uint64_t(seconds) * 1000, RetryAfterBackoff, call, result, 0, &call->header);
}

const char *TicketReason(int32_t result) {
  switch (result) {
    case kKeyExpired: return "expired ticket";
    case kTicketMissing: return "no ticket";
    case kTicketInvalid: return "invalid ticket";
    default: return "unknown reason";
  }
}

void HandleReplyStatus(GrixCall *call, bool hard) {
  const int32_t status =
      BytesForm(call) ? call->reply_status : call->status_reader(*call->reply);
  if (BytesForm(call) && status == kReplyUnparsable) {
    Complete(call, kReplyUnparsable);
    return;
  }
  if (status == kTryAgainStatus) {
    // With the switch off, this reply makes the whole route hard-mounted; `hard` was read earlier
    // and must follow, or the waits below would stay at 1 second.
    if (!call->route->soft_mount_switch()) {
      call->route->set_hard_mount();
      hard = true;
    } else if (!hard && call->tries >= 3) {
      // A soft master-only call that meets nothing but this status is repeated at tries 0, 1 and
      // 2, a second apart; the fourth such reply finds tries at 3 and ends it.
      Complete(call, kTryAgainStatus);
      return;
    }
    if (call->master_only) {
      // The master is asked again without rotation, so the try is counted here instead of by
      // MoveToNextGrix. Uncounted, a soft call would never reach the limit of 3.
      ++call->tries;
      TESK_TRACE(Client, Info, "Backoff in function %s at %d numTries %d hardMount %d",
                 "tesk::fs::GrixCommManager::HandleGrixRpcReply", 218, call->tries, hard);
      const int32_t seconds =
          hard ? (call->tries < kMaxBackoffSeconds ? call->tries : kMaxBackoffSeconds) : 1;
      DispatchAddTimer(uint64_t(seconds) * 1000, RetryAfterBackoff, call, kTryAgainStatus, 0,
                       &call->header);
      return;
    }
    call->gave_up = call->route->MoveToNextGrix(call->binding, &call->tries, false, true);
    if (call->gave_up && !hard) {
      Complete(call, kAgain);
      return;
    }
    RetryNowOrLater(call, kTryAgainStatus, hard);
    return;
  }
  if (status == kNotMasterStatus) {
    // All later attempts now look for the master. The host did answer, so it is not flagged as
    // failed. The slot stays as chosen at the start: a call begun on slot 5 goes on there.
    call->master_only = true;
    call->gave_up = call->route->MoveToNextGrix(call->binding, &call->tries, true, false);
    if (call->gave_up && !hard) {
      Complete(call, kNotMasterStatus);
      return;
    }
    RetryNowOrLater(call, kNotMasterStatus, hard);
    return;
  }
  // Any other status is the caller's to read from its reply.
  Complete(call, 0);
}

void HandleGrixRpcReply(void *data, int32_t result) {
  auto *call = static_cast<GrixCall *>(data);
  TESK_STAMP_STEP(&call->header, kGrixCommSource);
  const bool hard = call->route->hard_mount();
  if (result == 0) {
    HandleReplyStatus(call, hard);
    return;
  }
  // Ticket errors end even a hard-mounted call at once, with no rotation or retry, since the user
  // must first obtain a ticket.
  if (result == kKeyExpired || result == kTicketMissing || result == kTicketInvalid) {
    TESK_TRACE(Client, Error,
               "ContainerLookup RPC failed since there is %s to reach GRIX. Use tesklogin to "
               "obtain a ticket and retry",
               TicketReason(result));
    Complete(call, result);
    return;
  }
  char server[kPeerTextBytes] = "INVALID IP:PORT";
  if (call->binding->table() != nullptr) call->binding->FormatCurrentPeer(server, sizeof server);
  const char *text = ApiCommonErrorString(result);
  TESK_TRACE(Client, Error, "RPC to GRIX %s failed with error %s (%d)", server,
             text != nullptr ? text : "(nil)", result);
  call->gave_up =
      call->route->MoveToNextGrix(call->binding, &call->tries, call->master_only, true);
  // Once the rotation gives up, kSymlinkLoop ends even a hard-mounted call and keeps its code.
  // Other errors end only soft calls, as kAgain, with the real error left in the trace.
  if (call->gave_up && (result == kSymlinkLoop || !hard)) {
    Complete(call, result == kSymlinkLoop ? kSymlinkLoop : kAgain);
    return;
  }
  TESK_TRACE(Client, Info, "FastBackoff in function %s at %d numTries %d hardMount %d",
             "tesk::fs::GrixCommManager::HandleGrixRpcReply", 192, call->tries, hard);
  // Unlike RetryNowOrLater, a failed RPC waits a second even when hosts remain; a hard-mounted
  // call that ran out of them waits its try count, up to 90.
  const int32_t seconds = GrixBackoffSeconds(call->gave_up, call->tries, hard);
  DispatchAddTimer(uint64_t(seconds) * 1000, RetryAfterBackoff, call, result, 0, &call->header);
}

// On the RPC thread that received the reply (or the failure).
void PostGrixReplyToWA(void *data, int32_t result) {
  auto *call = static_cast<GrixCall *>(data);
  if (result == 0 && BytesForm(call)) {
    const std::string &bytes = PassThroughBytes(call->reply_body);
    if (!bytes.empty()) {
      const auto *raw = reinterpret_cast<const uint8_t *>(bytes.data());
      const auto length = static_cast<int32_t>(bytes.size());
      // Runs for each attempt that brings bytes, even one whose status leads to a retry, so the
      // receiver can be called several times and must let the last copy win.
      if (call->reply_copy != nullptr) call->reply_copy(length, raw, call->reply_copy_arg);
      call->reply_status = GetGrixReplyStatus(call->program, call->procedure, length, raw);
      TESK_TRACE(Client, Debug, "GrixRespCopyCb %d:%d status %d\n", call->program,
                 call->procedure, call->reply_status);
    } else {
      call->reply_status = kReplyUnparsable;
      TESK_TRACE(Client, Debug, "GrixRespCopyCb %d:%d status EPROTO", call->program,
                 call->procedure);
    }
  }
  // Judging waits for the call's slot, so the rotation, the try count and the timers are handled
  // there and not on the RPC thread.
  DispatchToCpu(call->slot, HandleGrixRpcReply, call, result, 0, &call->header);
}

void SendRpc(GrixCall *call) {
  char server[kPeerTextBytes] = "INVALID IP:PORT";
  if (call->binding->table() != nullptr) call->binding->FormatCurrentPeer(server, sizeof server);
  TESK_TRACE(Client, Debug, "Sending RPC %p %d:%d to GRIX: %s", call->reply_copy_arg,
             call->program, call->procedure, server);
  // Either form empties its reply before each attempt, so nothing of an earlier answer is left in
  // it.
  if (BytesForm(call)) {
    call->reply_body.Clear();
    call->binding->SendRequest(call->program, call->procedure, &call->request_body,
                               &call->reply_body, {}, {}, PostGrixReplyToWA, call);
  } else {
    call->reply->Clear();
    call->binding->SendRequest(call->program, call->procedure, call->request, call->reply, {},
                               {}, PostGrixReplyToWA, call);
  }
}

void SendOnSlot(void *data, int32_t) {
  auto *call = static_cast<GrixCall *>(data);
  TESK_STAMP_STEP(&call->header, kGrixCommSource);
  if (DispatchGetCpu() != call->slot) {
    DispatchToCpu(call->slot, SendOnSlot, call, 0, 0, &call->header);
    return;
  }
  // Asked for again on each attempt, because the rotation or a switch to the master may have
  // changed the choice.
  call->binding = call->route->GetGrixBinding(call->master_only);
  if (call->binding == nullptr) {
    errno = kGrixCallNoBinding;
    Complete(call, kGrixCallNoBinding);
    return;
  }
  SendRpc(call);
}

// Resets all attempt state, so a finished record can be used again. If the caller already runs on
// the chosen slot and there is no binding, the completion runs before this returns.
void Start(GrixCall *call, GrixRoute *route, uint16_t program, uint16_t procedure,
           WorkItemCallback completion, void *user_data) {
  call->route = route;
  call->program = program;
  call->procedure = procedure;
  call->completion = completion;
  call->user_data = user_data;
  call->master_only = GrixProcedureIsMasterOnly(program, procedure);
  call->tries = 0;
  call->gave_up = false;
  call->reply_status = 0;
  call->binding = nullptr;
  call->slot = call->master_only ? kGrixMasterSlot : kGrixAnySlot;
  SendOnSlot(call, 0);
}

}  // namespace

// Decides only where a call begins: a procedure outside the list starts at any location server and
// becomes master-only when a reply says kNotMasterStatus.
bool GrixProcedureIsMasterOnly(uint16_t program, uint16_t procedure) {
  if (program != kGrixProgram) return false;
  switch (procedure) {
    case fs::grix::ContainerAssignProc:
    case fs::grix::ContainerOnFileServerFailProc:
    case fs::grix::VolumeLookupProc:
    case fs::grix::SnapshotRemoveProc:
    case fs::grix::FileServerRegisterProc:
    case fs::grix::FileServerHeartbeatProc:
    case fs::grix::ClusterInfoProc:
    case fs::grix::GRIXConfigProc:
    case fs::grix::ClusterGroupListProc:
      return true;
    default:
      return false;
  }
}

void GrixSendRequest(GrixCall *call, GrixRoute *route, uint16_t program, uint16_t procedure,
                     const google::protobuf::MessageLite *request,
                     google::protobuf::MessageLite *reply, ReplyStatusReader status_reader,
                     WorkItemCallback completion, void *user_data) {
  TESK_STAMP_STEP(&call->header, kGrixCommSource);
  call->request = request;
  call->reply = reply;
  call->status_reader = status_reader;
  call->reply_copy = nullptr;
  call->reply_copy_arg = nullptr;
  Start(call, route, program, procedure, completion, user_data);
}

int SendRequestToGrix(GrixCall *call, GrixRoute *route, uint16_t program, uint16_t procedure,
                      const uint8_t *request_bytes, int32_t request_length,
                      ReplyCopy reply_copy, void *reply_copy_arg, WorkItemCallback completion,
                      void *user_data) {
  TESK_STAMP_STEP(&call->header, kGrixCommSource);
  // Checked before the call starts, so refused bytes return kInvalid and the completion never
  // runs.
  if (FillPassThrough(request_bytes, request_length, &call->request_body) != 0) return kInvalid;
  call->request = nullptr;
  call->reply = nullptr;
  call->status_reader = nullptr;
  call->reply_copy = reply_copy;
  call->reply_copy_arg = reply_copy_arg;
  TESK_TRACE(Client, Debug, "SendRequestToGrix %d:%d", program, procedure);
  Start(call, route, program, procedure, completion, user_data);
  return 0;
}

void AsyncScheduleTimer(uint64_t delay_ms, WorkItemCallback callback, void *user_data,
                        int32_t argument, WorkItemHeader *item) {
  DispatchAddTimer(delay_ms, callback, user_data, argument, 0, item);
}

void GrixRoute::InsertContainer(const fs::grix::ContainerInfo &, const char *) {}

}  // namespace tesk
