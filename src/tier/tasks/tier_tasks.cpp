// The gateway tasks: the file, its volume and gateway, one request and
// its polls, refreshes of a lost gateway and waits for a busy one.
#include "tier/tasks/tier_tasks.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "admin/container_admin.h"
#include "cidcache/cid_cache.h"
#include "cidcache/grix_backoff.h"
#include "fs/client/cid_cache_locations.h"
#include "fs/data/data_path.h"
#include "hdfs/hdfs_handles.h"
#include "platform/api_common_error_string.h"
#include "platform/errno_text.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "rpc/address/ip_addr.h"
#include "rpc/binding/rpc_binding.h"
#include "tier/tasks/tier_queries.h"

namespace tesk {

namespace gw = fs::braskgateway;

namespace {

constexpr uint16_t kFileTransferProc = 5;
constexpr uint16_t kGatewayProgram = 38;
// A poll budget that runs out shares its number with kHostDown, so RunTierFileTask reports either
// as a gateway that takes too long.
constexpr int kTimedOut = kHostDown;
constexpr uint64_t kBusyPauseMs = 10000;
// The two size limits are 8 MiB and 160 MiB; TierPollInterval counts both as inside the lower
// class.
constexpr uint64_t kSmallFile = 8388608;
constexpr uint64_t kMediumFile = 167772160;
constexpr int kPollBudgetSeconds = 3600;

// TierTasksOf casts the client's state back to TierTaskState, so this factory must go on making
// exactly that type.
std::unique_ptr<TierTaskStateBase> MakeTierTaskState() { return std::make_unique<TierTaskState>(); }

// Prints to standard error with the console flag and copies into the
// caller's buffer.
void Report(bool console, char *buffer, size_t size, const std::string &text) {
  if (console) fprintf(stderr, "%s\n", text.c_str());
  if (buffer != nullptr && size > 0) snprintf(buffer, size, "%s", text.c_str());
}

// The format must hold exactly one conversion, and that for an int. Text beyond 159 characters is
// cut off.
std::string Format(const char *format, int value) {
  char text[160];
  snprintf(text, sizeof text, format, value);
  return text;
}

// The IP address message wins over the 32-bit host field, which is printed with its most
// significant byte first. With neither present the host part reads "Invalid IP", and the port is
// still added.
std::string AddressText(const fs::IPAddress &address) {
  char host[64] = "Invalid IP";
  IpAddr ip;
  if (address.has_hostipaddr()) {
    ip.FromIpAddrMsg(address.hostipaddr());
    ip.Format(host, sizeof host);
  } else if (address.has_host()) {
    const uint32_t v = static_cast<uint32_t>(address.host());
    snprintf(host, sizeof host, "%u.%u.%u.%u", v >> 24, (v >> 16) & 0xff, (v >> 8) & 0xff,
             v & 0xff);
  }
  char text[64];
  snprintf(text, sizeof text, "[%s]:%u", host, static_cast<unsigned>(address.port()));
  return text;
}

HdfsClient *PartsOf(FennClient *client) { return HdfsClientOf(client); }

// Whether a refreshed gateway address is the one that failed: the same
// 32-bit host field when both carry one, else the same IP address when
// both carry one. Logs which.
bool SameAddressAfterRefresh(const fs::IPAddress &before, const fs::IPAddress &after) {
  // The two forms are tested independently: differing host fields do not end the comparison, and
  // equal IP address messages still make it a match.
  if (before.has_host() && after.has_host() && before.host() == after.host()) {
    TESK_TRACE(Client, Debug, "TFT:Got the same ipv4 addr after refresh.. exiting.\n");
    return true;
  }
  if (before.has_hostipaddr() && after.has_hostipaddr() &&
      IpAddrMsgEquals(&before.hostipaddr(), &after.hostipaddr())) {
    TESK_TRACE(Client, Debug, "TFT:Got the same ipv%d address after refresh.. exiting.\n",
               after.hostipaddr().has_ipv6() ? 6 : 4);
    return true;
  }
  return false;
}

}  // namespace

// The state belongs to the client rather than to one call. RunTierFileTask leaves the volume id
// and console flag in it, and PerformTierFileTask and TierTransferStatusText read them from there.
TierTaskState &TierTasksOf(FennClient *client) {
  return *static_cast<TierTaskState *>(client->TierTasks(MakeTierTaskState));
}

// Seconds between two polls, longer for larger files: 8388608 bytes give 5, one byte more gives
// 10, and 167772161 bytes give 30. The result must never be 0, because PerformTierFileTask divides
// by it.
int TierPollInterval(uint64_t size) {
  if (size <= kSmallFile) return 5;
  if (size <= kMediumFile) return 10;
  return 30;
}

// Maps the task kind to a gateway operation and lets RunTierFileTask do the work. The tier status
// and unknown kinds do not touch `reply`, `replyValid` or `kindFound`, so a caller that reads
// these must set them beforehand.
int32_t TierOp(FennClient *client, const char *path, Inode *inode, int32_t kind, bool console,
               bool wait, const TierTransferId &transferId, gw::FileTransferResponse *reply,
               bool *replyValid, const TierTaskTexts &texts, int32_t *kindFound) {
  switch (kind) {
    case FILE_OFFLOAD:
      TESK_TRACE(Client, Debug, "TFT:Got offload request for %s/%d\n", path, int(console));
      return RunTierFileTask(client, path, inode, console, gw::OFFLOAD, wait, transferId, reply,
                             replyValid, texts, kindFound);
    case FILE_RECALL:
      TESK_TRACE(Client, Debug, "TFT:Got recall request for %s/%d\n", path, int(console));
      return RunTierFileTask(client, path, inode, console, gw::RECALL, wait, transferId, reply,
                             replyValid, texts, kindFound);
    // Answered by TierStatus without a gateway. It opens the file by path itself, so `inode`,
    // `wait` and `transferId` play no part.
    case FILE_TIERSTATUS: {
      const int32_t result = TierStatus(client, path, console, texts.message, texts.messageSize);
      if (result == OP_FAIL) {
        char text[120];
        snprintf(text, sizeof text, "Unable to determine status. %s.",
                 ApiCommonErrorString(errno));
        fprintf(stderr, "%s\n", text);
      }
      return result;
    }
    case FILE_ABORT:
      TESK_TRACE(Client, Debug, "TFT:Got ABORT request for %s/%d\n", path, int(console));
      return RunTierFileTask(client, path, inode, console, gw::ABORT, wait, transferId, reply,
                             replyValid, texts, kindFound);
    case FILE_TIEROP_STATUS:
      TESK_TRACE(Client, Debug, "TFT:Got TIEROP_STATUS request for %s/%d\n", path, int(console));
      return RunTierFileTask(client, path, inode, console, gw::STATUS, wait, transferId, reply,
                             replyValid, texts, kindFound);
    default:
      return 0;  // a kind no task has: nothing is done
  }
}

// Finds the file's volume through its primary container, gets that volume's gateway and a binding
// to it, then repeats PerformTierFileTask until it gives a final result. A lost gateway is looked
// up anew and a busy one is waited for; both start again with a fresh request. `replyValid`
// becomes true only when the task returned 0 and no further wait is due.
int32_t RunTierFileTask(FennClient *client, const char *path, Inode *inode, bool console,
                        gw::FidTransferOp op, bool wait, const TierTransferId &transferId,
                        gw::FileTransferResponse *reply, bool *replyValid,
                        const TierTaskTexts &texts, int32_t *kindFound) {
  FennClient::CurrentTierTaskClient().store(client);
  TierTaskState &state = TierTasksOf(client);
  // PerformTierFileTask and TierTransferStatusText have no console parameter, so this must be set
  // before either runs.
  state.console = console;
  *replyValid = false;
  HdfsClient *parts = PartsOf(client);
  auto *locations = dynamic_cast<CidCacheLocations *>(client->locations());
  Inode *opened = nullptr;
  if (inode == nullptr) {
    // Without an HdfsClient no open is tried, and this code feeds the error text instead.
    int error = parts == nullptr ? kInvalid : 0;
    if (parts != nullptr) opened = parts->Ops().Open(path, &error, false, nullptr, nullptr);
    if (opened == nullptr) {
      Report(console, texts.message, texts.messageSize,
             std::string("Tierfile transfer failed, ") + ErrnoToString(error));
      return INVALID_FILE;
    }
    inode = opened;
  }
  // Holds `opened`, not `inode`: an inode that the caller passed in stays open and remains the
  // caller's to close. It is null in that case, so `parts` is not touched either.
  struct Closer {
    HdfsClient *parts;
    Inode *inode;
    ~Closer() {
      if (inode != nullptr) parts->Data().CloseInode(inode, false);
    }
  } closer{parts, opened};
  const FileAttr attr = inode->CachedAttr();
  if (attr.type != fs::FTRegular) {
    Report(console, texts.message, texts.messageSize, "Operation supported on regular files only");
    return INVALID_FILE;
  }
  // The interval comes from the size at the start and stays the same for all retries of this task.
  const int poll = TierPollInterval(attr.fileSize);
  TESK_TRACE(Client, Debug, "TFT:Poll Interval : %d\n", poll);

  const PlainFid &primary = inode->primaryFid();
  fs::grix::ContainerLookupResponse lookup;
  // The volume is not known from the inode here, so the container of its primary fid is looked up.
  // An answer without containers counts as a failure, which keeps the containers(0) below within
  // range.
  const int lookupError =
      locations == nullptr ? kInvalid : locations->cache().GetContainerInfo({primary.cid}, &lookup);
  if (lookupError != 0 || lookup.containers_size() == 0) {
    Report(console, texts.message, texts.messageSize, "Unable to determine volume info.");
    return OP_FAIL;
  }
  const fs::grix::ContainerInfo &record = lookup.containers(0);
  // The rwvolid takes precedence when the record has one. The number stored here goes into the
  // gateway lookups as well as into the requests.
  state.volumeId = static_cast<uint32_t>(record.has_rwvolid() ? record.rwvolid() : record.volid());

  // kInvalid is read as a volume without tiering; other errors mean that the gateway could not be
  // found out. Both end as NO_GATEWAY.
  if (const int error = GetTierGateway(client, state.volumeId, nullptr, false)) {
    Report(
        console, texts.message, texts.messageSize,
        error == kInvalid ? "Volume is not a tiered volume." : "Unable to determine gateway info.");
    return NO_GATEWAY;
  }
  // Remembered because a later refresh needs the address that failed, both to ask for another one
  // and to see whether the answer changed.
  fs::IPAddress current = GetTierGatewayAddress(client);
  RpcBinding *binding = GetGatewayBinding(client);
  if (binding == nullptr) {
    Report(console, texts.message, texts.messageSize, "Unable to connect to gateway.");
    return OP_FAIL;
  }
  TESK_TRACE(Client, Debug, "TFT:got binding to gw\n");

  for (;;) {
    gw::FileTransferStatus status = gw::FILE_TRANSFER_SUCCESS;
    // Starts from the requested operation in each round, so that an operation reported by an
    // earlier gateway does not carry over.
    gw::FidTransferOp found = op;
    const int result =
        PerformTierFileTask(client, binding, inode, op, path, wait, poll, transferId, &status,
                            reply, texts.gateway, texts.gatewaySize, &found);
    TESK_TRACE(Client, Debug, "TFT:Got status : %d, transferStatus : %d\n", result, int(status));
    // kEio stands for a failed send and also for a gateway that does not have the volume assigned.
    // Either way the gateway record is refreshed, and the request is repeated only if another
    // address comes back.
    if (result == kEio) {
      if (GetTierGateway(client, state.volumeId, &current, true) != 0) {
        Report(console, texts.message, texts.messageSize, "Lost connection to gateway.");
        return NO_GATEWAY;
      }
      const fs::IPAddress fresh = GetTierGatewayAddress(client);
      // Stopping here keeps the loop from sending to the same failed gateway again and again.
      if (SameAddressAfterRefresh(current, fresh)) {
        Report(console, texts.message, texts.messageSize, "Lost connection to gateway.");
        return NO_GATEWAY;
      }
      // The old address is turned into text before `current` is overwritten; the trace below needs
      // both.
      const std::string before = AddressText(current);
      current = fresh;
      // The old binding leads to the gateway that failed, so a new one must be fetched after the
      // refresh and before the next round.
      binding = GetGatewayBinding(client);
      if (binding == nullptr) {
        Report(console, texts.message, texts.messageSize, "Unable to connect to gateway\n");
        return OP_FAIL;
      }
      TESK_TRACE(Client, Debug, "TFT:got new gateway info2, ip : %s / %s\n", before.c_str(),
                 AddressText(current).c_str());
      continue;
    }
    if (result == kTimedOut) {
      Report(console, texts.message, texts.messageSize, "Gateway taking too long.");
      return OP_TIMEOUT;
    }
    // Must come before the general success branch, since a busy gateway also arrives with result
    // 0. The count lives in the client's state and so is not restarted by a gateway change. Once
    // it reaches kMaxBusyWaits, or without `wait`, the busy status falls through and is reported
    // as text.
    if (result == 0 && wait && status == gw::FILE_GW_NOT_READY &&
        state.busyWaits < TierTaskState::kMaxBusyWaits) {
      ++state.busyWaits;
      TESK_TRACE(Client, Debug, "TFT:Gw busy, sleeping.. retryCount: %d\n", state.busyWaits);
      SleepMillis(kBusyPauseMs);
      continue;
    }
    if (result == 0) {
      // For these two statuses the caller's `kindFound` keeps its value. Otherwise offload and
      // recall are mapped back to their kinds, and any other operation, an abort included, becomes
      // FILE_TIEROP_STATUS.
      if (status != gw::FILE_JOB_NOT_AVAILABLE && status != gw::FILE_PERMISSION_DENIED &&
          kindFound != nullptr) {
        *kindFound = found == gw::OFFLOAD  ? FILE_OFFLOAD
                     : found == gw::RECALL ? FILE_RECALL
                                           : FILE_TIEROP_STATUS;
      }
      *replyValid = true;
      // Uses the operation found, not the one asked for: a status request whose answer names an
      // offload can thus say "File offload completed."
      return TierTransferStatusText(client, status, texts.message, texts.messageSize, found);
    }
    // Reached for the remaining errors, such as kInvalid when the gateway refuses the request or
    // kFault for an unexpected first status. These are not retried.
    Report(console, texts.message, texts.messageSize,
           Format("Error with file transfer (code : %d)\n", result));
    return OP_FAIL;
  }
}

// Sends one request and, with `wait`, polls the job until it ends. The return value tells whether
// the exchange worked, while `transferStatus` tells how the transfer stands: a failed transfer
// still returns 0. Of the errors, kEio makes RunTierFileTask look for another gateway and
// kTimedOut means that the poll budget is used up. The volume id must already be in the client's
// state.
int PerformTierFileTask(FennClient *client, RpcBinding *binding, Inode *inode,
                        gw::FidTransferOp op, const char *path, bool wait, int pollSeconds,
                        const TierTransferId &transferId, gw::FileTransferStatus *transferStatus,
                        gw::FileTransferResponse *reply, char *gatewayText,
                        size_t gatewayTextSize, gw::FidTransferOp *opInOut) {
  TierTaskState &state = TierTasksOf(client);
  *opInOut = op;
  gw::FileTransferRequest request;
  request.set_volid(state.volumeId);
  request.set_op(op);
  request.set_path(path != nullptr ? path : "");
  request.set_wait(wait);
  if (const int error =
          client->AddCredentials(request.mutable_creds(), nullptr, nullptr, nullptr)) {
    TESK_TRACE(Client, Error, "PerformTierFileTask, AddCredentials failed with err: %d", error);
    return error;
  }
  // A uniq of 0 means that the caller named no transfer, and the request then goes out without an
  // id.
  if (transferId.uniq != 0) {
    TESK_TRACE(Client, Debug, "TFT:Adding ftid 0x%lx.0x%ld.0x%lx\n",
               static_cast<long>(transferId.shaHigh), static_cast<long>(transferId.shaLow),
               static_cast<long>(transferId.uniq));
    gw::FileTransferId *ftid = request.mutable_ftid();
    // The two sha parts are told apart by their position alone, so the high one must be added
    // first. A negative part is sign-extended: -1 goes out as 64 one bits.
    ftid->add_values1(static_cast<uint64_t>(static_cast<int64_t>(transferId.shaHigh)));
    ftid->add_values1(static_cast<uint64_t>(static_cast<int64_t>(transferId.shaLow)));
    ftid->set_value2(static_cast<uint64_t>(static_cast<int64_t>(transferId.uniq)));
  }
  const PlainFid &primary = inode->primaryFid();
  request.mutable_primaryfid()->set_cid(primary.cid);
  request.mutable_primaryfid()->set_cinum(primary.cinum);
  request.mutable_primaryfid()->set_uniq(primary.uniq);

  gw::FileTransferResponse answer;
  if (const int error =
          binding->SendRequest(kGatewayProgram, kFileTransferProc, &request, &answer)) {
    TESK_TRACE(Client, Debug, "TFT:Unable to schedule file transfer, rpc error: %d\n", error);
    return kEio;
  }
  // Comes after the send but before the answer is judged, so the gateway is named even when it
  // refuses the request, and not when it could not be reached.
  if (gatewayText != nullptr || state.console) {
    const std::string text = AddressText(GetTierGatewayAddress(client));
    if (state.console) printf("Using gateway %s\n", text.c_str());
    if (gatewayText != nullptr && gatewayTextSize > 0) {
      snprintf(gatewayText, gatewayTextSize, "%s", text.c_str());
    }
  }
  if (answer.err() != 0) {
    TESK_TRACE(Client, Debug, "TFT:Unable to schedule file transfer at gateway, error: %d\n",
               answer.err());
    return kInvalid;
  }
  // The gateway answered but does not serve this volume. Returning kEio takes the same way as a
  // lost connection, so the caller refreshes the gateway.
  if (answer.txstatus() == gw::FILE_VOL_NOT_ASSIGNED) {
    TESK_TRACE(Client, Debug,
               "TFT:Unable to schedule file transfer at gateway, vol not assigned, err: %d\n", 0);
    return kEio;
  }
  // Without waiting, the first answer is the result whatever its status. The gateway may name the
  // operation that the job really runs, which then replaces the one asked for.
  if (!wait) {
    if (answer.has_op()) *opInOut = answer.op();
    *reply = answer;
    *transferStatus = answer.txstatus();
    return 0;
  }
  // When waiting, only a queued job goes on to the polls. The first four statuses are final for
  // this call and return 0, so that the caller can turn them into text or wait for a busy gateway;
  // a status not listed ends as kFault.
  switch (answer.txstatus()) {
    case gw::FILE_NOT_FOUND:
    case gw::FILE_MAX_PENDING_REACHED:
    case gw::FILE_PERMISSION_DENIED:
      TESK_TRACE(Client, Debug, "TFT:Unable to schedule FT request at gateway,  txStatus: %d\n",
                 int(answer.txstatus()));
      *reply = answer;
      *transferStatus = answer.txstatus();
      return 0;
    case gw::FILE_GW_NOT_READY:
      TESK_TRACE(Client, Debug,
                 "TFT:Unable to schedule FT req at gateway, gateway busy,  txStatus: %d\n",
                 int(answer.txstatus()));
      *reply = answer;
      *transferStatus = gw::FILE_GW_NOT_READY;
      return 0;
    case gw::FILE_QUEUED:
      // The polls find the job by this id, so a queued answer without one cannot be followed.
      if (!answer.has_ftid()) return kInvalid;
      TESK_TRACE(Client, Debug, "TFT:Scheduled file transfer. Got txStatus: %d\n", 7);
      break;
    default:
      TESK_TRACE(Client, Debug,
                 "TFT:Unable to schedule file transfer request at gateway, txStatus: %d\n",
                 int(answer.txstatus()));
      return kFault;
  }

  // Built once and sent again in each round. It carries the id that the gateway has just given,
  // not the caller's `transferId`, and its own credentials.
  gw::FileTransferRequest poll;
  poll.set_volid(state.volumeId);
  poll.set_op(gw::STATUS);
  poll.set_path(request.path());
  poll.set_wait(wait);
  *poll.mutable_ftid() = answer.ftid();
  *poll.mutable_primaryfid() = request.primaryfid();
  if (const int error = client->AddCredentials(poll.mutable_creds(), nullptr, nullptr, nullptr)) {
    TESK_TRACE(Client, Error, "PerformTierFileTask, AddCredentials failed with err: %d", error);
    return error;
  }
  // An hour's worth of polls: 720 at 5 seconds, 360 at 10 and 120 at 30. The test below is `polls
  // > limit`, so at 5 seconds it is the 721st poll that times out.
  const int limit = kPollBudgetSeconds / pollSeconds;
  int polls = 0;
  int32_t lastCompleted = 0, lastFailed = 0;
  for (;;) {
    // Sleeps before the first poll too, as the job was only just queued.
    SleepMillis(static_cast<uint64_t>(pollSeconds) * 1000);
    TESK_TRACE(Client, Debug, "TFT:Checking file transfer status\n");
    ++polls;
    gw::FileTransferResponse status;
    if (binding->SendRequest(kGatewayProgram, kFileTransferProc, &poll, &status) != 0) {
      TESK_TRACE(Client, Debug, "TFT:Unable to check status of taskId : %d\n", 0);
      return kEio;
    }
    *transferStatus = status.txstatus();
    // Zero and the error numbers end the loop at its bottom, after the progress has been printed.
    // A status that no case lists leaves -1 and is polled again.
    int outcome = -1;  // -1: poll again
    bool progress = true;
    switch (status.txstatus()) {
      case gw::FILE_TRANSFER_SUCCESS:
      case gw::FILE_TRANSFER_FAILURE:
      case gw::FILE_TRANSFER_ABORTED:
      case gw::FILE_TRANSFER_ABORTED_SHARDED_VOLTASK:
        outcome = 0;
        break;
      case gw::FILE_TRANSFER_IN_PROGRESS:
      case gw::FILE_QUEUED:
      case gw::FILE_ABORT_IN_PROGRESS:
        if (polls > limit) outcome = kTimedOut;
        break;
      // These do not test the budget themselves, but the poll has been counted, so a later queued
      // or running answer may exceed the limit at once.
      case gw::FILE_MAX_PENDING_REACHED:
      case gw::FILE_GW_NOT_READY:
        break;
      // The gateway has no running job to follow here, so the loop ends with 0 and leaves the
      // meaning to the status; no progress line is printed.
      case gw::FILE_NOT_FOUND:
      case gw::FILE_EMPTY:
      case gw::FILE_JOB_NOT_AVAILABLE:
      case gw::FILE_PERMISSION_DENIED:
        outcome = 0;
        progress = false;
        break;
      case gw::FILE_VOL_NOT_ASSIGNED:
        TESK_TRACE(Client, Debug, "TFT:Got vol not assigned err for status check");
        // The volume lost its gateway while the job was followed. The caller refreshes the gateway
        // and, if it gets another one, sends the original request again instead of resuming these
        // polls.
        outcome = kEio;
        progress = false;
        break;
    }
    if (progress && state.console && status.has_stats()) {
      const gw::FileTransferStats &stats = status.stats();
      printf("fids scheduled: %d ; fids completed: %d ; fids failed: %d\n", stats.scheduled(),
             stats.completed(), stats.failed());
      // The next line may be up to 30 seconds away, so buffered output would make the progress
      // look stuck.
      fflush(stdout);
      // A change in either count restarts the budget. With the console and these statistics the
      // hour therefore runs from the last progress seen; without the console it runs from the
      // first poll. If the counts move at poll 700 with a 5-second interval, the count goes back
      // to 0 and another 720 polls may follow.
      if (stats.completed() != lastCompleted || stats.failed() != lastFailed) {
        lastCompleted = stats.completed();
        lastFailed = stats.failed();
        polls = 0;
      }
    }
    TESK_TRACE(Client, Debug, "TFT:Got %d status from gateway for file %s\n",
               int(status.txstatus()), path);
    if (outcome >= 0) return outcome;
  }
}

// Turns a gateway status into the task's outcome and its text. OP_FAIL is the preset, so a failed
// transfer, a busy gateway and an unknown status share it and differ only in the text.
int32_t TierTransferStatusText(FennClient *client, int32_t transferStatus, char *message,
                               size_t messageSize, gw::FidTransferOp op) {
  const bool console = TierTasksOf(client).console;
  const char *text = "";
  int32_t outcome = OP_FAIL;
  switch (transferStatus) {
    case gw::FILE_TRANSFER_SUCCESS:
      // Only offload and recall have wording of their own; a status or abort operation gets the
      // neutral sentence.
      text = op == gw::OFFLOAD  ? "File offload completed."
             : op == gw::RECALL ? "File recall completed."
                                : "File transfer completed.";
      outcome = FTOS_SUCCESS;
      break;
    case gw::FILE_TRANSFER_FAILURE:
      text = op == gw::OFFLOAD  ? "File offload failed."
             : op == gw::RECALL ? "File recall failed."
                                : "File transfer failed.";
      break;
    case gw::FILE_NOT_FOUND: text = "File not found."; outcome = INVALID_FILE; break;
    case gw::FILE_EMPTY: text = "File empty."; outcome = FILE_EMPTY; break;
    case gw::FILE_TRANSFER_ABORTED: text = "Transfer aborted."; outcome = FTOS_ABORTED; break;
    case gw::FILE_TRANSFER_IN_PROGRESS:
      text = "File transfer in progress.";
      outcome = FTOS_TRANSFER_IN_PROGRESS;
      break;
    case gw::FILE_QUEUED: text = "File transfer request queued."; outcome = FTOS_REQ_QUEUED; break;
    case gw::FILE_JOB_NOT_AVAILABLE:
      text = "File has no active transfer in progress.";
      outcome = FTOS_JOB_NOT_AVAILABLE;
      break;
    case gw::FILE_ABORT_IN_PROGRESS:
      text = "File transfer being aborted.";
      outcome = FTOS_ABORT_IN_PROGRESS;
      break;
    // Both ask for a later retry. RunTierFileTask gets here with a busy gateway once its waits are
    // used up, or straight away without `wait`.
    case gw::FILE_MAX_PENDING_REACHED:
    case gw::FILE_GW_NOT_READY:
      text = "Gateway busy.  Please retry after some time.";
      break;
    case gw::FILE_PERMISSION_DENIED:
      text = "File transfer request permission denied.";
      outcome = FTOS_EPERM;
      break;
    case gw::FILE_VOL_NOT_ASSIGNED:
      text = "Gateway not ready for volume.";
      outcome = NO_GATEWAY;
      break;
    case gw::FILE_TRANSFER_ABORTED_SHARDED_VOLTASK:
      text = "Transfer aborted due to pending volume tier task.";
      outcome = FTOS_ABORTED;
      break;
    default:
      break;
  }
  // Success goes to standard output and everything else to standard error, even states such as
  // queued or in progress. An unknown status has no text and prints nothing.
  if (text[0] != '\0' && console) {
    fprintf(transferStatus == gw::FILE_TRANSFER_SUCCESS ? stdout : stderr, "%s\n", text);
  }
  // Runs for an empty text as well, which clears whatever the caller's buffer held before.
  if (message != nullptr && messageSize > 0) snprintf(message, messageSize, "%s", text);
  return outcome;
}

}  // namespace tesk
