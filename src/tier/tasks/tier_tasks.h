// src/tier/tasks: tier file tasks and their outcomes, the local-data
// status, the bulk-transfer fid queue (this header) and the tiering
// queries of containers and the tier-task gateway (tier_queries.h). Uses:
// fs/client, cidcache, admin, hdfs (a client's handles), rpc, platform
// (clock, trace), wire.
//
// Tier file tasks: offload, recall, abort and transfer status of a file
// through the tiering gateway of its volume, waited for when the caller
// asks, and the local-data status of a file chunk by chunk (no gateway).
// A task behaves like a command-line tool inside the library: an outcome,
// a one-line text for the user, the gateway it used, and, with the console
// flag, its texts on standard output or standard error. Every wait is on
// the library's clock. The bulk-transfer fid queue of a client lives here
// too.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

#include "braskgateway.pb.h"
#include "fs/client/fenn_client.h"

namespace tesk {

class Inode;

// The kind of a task, also reported as the kind of transfer found.
enum FileTierOpType : int32_t {
  FILE_OFFLOAD = 0,
  FILE_RECALL = 1,
  FILE_TIERSTATUS = 2,
  FILE_ABORT = 3,
  FILE_TIEROP_STATUS = 4,
};

// The outcome of a task.
enum FileTierOpStatus : int32_t {
  FTOS_SUCCESS = 0,
  NO_LOCAL_DATA = 1,
  OP_FAIL = 2,
  INVALID_FILE = 3,
  FILE_NOT_TIERED = 4,
  FILE_EMPTY = 5,
  NO_GATEWAY = 6,
  OP_TIMEOUT = 7,
  HAS_LOCAL_DATA = 8,
  FTOS_ABORTED = 9,
  FTOS_ABORT_IN_PROGRESS = 10,
  FTOS_TRANSFER_IN_PROGRESS = 11,
  FTOS_REQ_QUEUED = 12,
  FTOS_JOB_NOT_AVAILABLE = 13,
  FTOS_EPERM = 14,
};

// A transfer id as the Java side passes it (uniq 0: none).
struct TierTransferId {
  int32_t shaHigh = 0;
  int32_t shaLow = 0;
  int32_t uniq = 0;
};

// Caller's buffers of a task's texts (either may be null).
struct TierTaskTexts {
  char *message = nullptr;
  size_t messageSize = 0;
  char *gateway = nullptr;
  size_t gatewaySize = 0;
};

// The one entry: a task of `kind` on `path` (or the open `inode`). A kind
// outside 0 to 4 is refused with 22 and nothing is sent. `reply` receives
// the gateway's answer when `*replyValid` is set; `*kindFound` the kind of
// the transfer found (left alone when none).
int32_t TierOp(FennClient *client, const char *path, Inode *inode, int32_t kind, bool console,
               bool wait, const TierTransferId &transferId,
               fs::braskgateway::FileTransferResponse *reply, bool *replyValid,
               const TierTaskTexts &texts, int32_t *kindFound);
// The gateway task of one operation.
int32_t RunTierFileTask(FennClient *client, const char *path, Inode *inode, bool console,
                        fs::braskgateway::FidTransferOp op, bool wait,
                        const TierTransferId &transferId,
                        fs::braskgateway::FileTransferResponse *reply, bool *replyValid,
                        const TierTaskTexts &texts, int32_t *kindFound);
// One request and, when waiting, its polls: 0 or an error (5 gateway
// unreachable or without the volume, 112 no progress within the poll
// limit, 22 refused, 14 unexpected status).
int PerformTierFileTask(FennClient *client, RpcBinding *binding, Inode *inode,
                        fs::braskgateway::FidTransferOp op, const char *path, bool wait,
                        int pollSeconds, const TierTransferId &transferId,
                        fs::braskgateway::FileTransferStatus *transferStatus,
                        fs::braskgateway::FileTransferResponse *reply, char *gatewayText,
                        size_t gatewayTextSize, fs::braskgateway::FidTransferOp *opInOut);
// The user text and outcome of a transfer status.
int32_t TierTransferStatusText(FennClient *client, int32_t transferStatus, char *message,
                               size_t messageSize, fs::braskgateway::FidTransferOp op);
// The chunk-by-chunk local-data status of `path`.
int32_t TierStatus(FennClient *client, const char *path, bool console, char *message,
                   size_t messageSize);
// Seconds between polls of a transfer of a file of `size` bytes.
int TierPollInterval(uint64_t size);

// What the tasks keep on a client.
class TierTaskState : public TierTaskStateBase {
 public:
  static constexpr int kMaxBusyWaits = 21;
  bool console = false;
  uint32_t volumeId = 0;
  int32_t busyWaits = 0;  // never reset: a client waits 21 times in all

  // The bulk-transfer fid queue.
  void AddTierTransferFids(const fs::FidMsg *fids, int count, bool endOfInput, bool done);
  // Up to 4 fids of the head's container (count 0 once the queue is empty
  // after its end of input).
  void GetNextTierTransferBatch(fs::FidMsg *out, int *count);
  void AddTierTransferCompleted(int n);
  void GetTierTransferCounters(int32_t *completed, int32_t *added, int32_t *queued, bool *done);
  // One pass of a progress printer: false once the transfer is done.
  bool PrintProgressOnce(FILE *out);

 private:
  std::mutex queueMutex_;
  std::condition_variable queueCv_;
  std::deque<fs::FidMsg> fids_;
  bool endOfInput_ = false;
  bool done_ = false;
  int32_t added_ = 0;
  int32_t completed_ = 0;
};

TierTaskState &TierTasksOf(FennClient *client);

// Progress printer thread bodies: every second until the transfer is done.
void *PrintTierTransferProgress(void *client);
void *PrintCurrentTierTransferProgress(void *);

}  // namespace tesk
