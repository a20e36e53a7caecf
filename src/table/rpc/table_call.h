// The one call frame of every table, secondary-index and stream-server
// request: the file id goes into the request, a binding of its container
// is asked of the location seam, the request is sent and the reply policy
// decides between success, another try and failure. Each sender states
// its own choices in a TableCallRules and writes its own log lines through
// the hooks.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <functional>
#include <vector>

#include <google/protobuf/message_lite.h>

#include "fs/cache/plain_fid.h"
#include "platform/error_numbers.h"
#include "rpc/binding/rpc_binding.h"

namespace tesk {

class FennClient;
class TableHandle;

constexpr uint16_t kTableProgram = 35;
constexpr uint16_t kIndexProgram = 39;
constexpr int kTableKeyOutOfRange = kOutOfRange;
constexpr int kTableStale = kStale;
constexpr int kContainerNotHere = kNoDevice;
constexpr int kTableAgain = kAgain;
constexpr int kTableNotServed = kSymlinkLoop;
constexpr int kTableInvalid = kInvalid;
constexpr int kTableNoTicket = kKeyExpired;
constexpr int kTableNoServerTicket = kTicketMissing;

enum class TableCallForm {
  kRow,    // credentials from the caller or the sender; no usable test
  kAdmin,  // usable test before the send; slow-call line after every try
};

// What happens when no binding is found while the master is wanted and the
// container is a mirror or snapshot container.
enum class MirrorRule {
  kReadAnyReplica,  // reads: ask again without the master requirement
  kFail,            // writes: the cache's error, nothing reported as done
  kEndWithZero,     // nothing to do on a copy: 0, nothing sent
};

struct TableCallRules {
  TableCallForm form = TableCallForm::kRow;
  uint16_t program = kTableProgram;
  uint16_t procedure = 0;
  bool startUpdate = true;      // false: any replica may answer
  bool keepUpdate = false;      // never clear the master requirement
  MirrorRule mirror = MirrorRule::kFail;
  bool endOnStale = false;      // 34 and 116 end the call before the policy
  bool endOn40 = false;         // 40 from the policy ends the call
  bool rowStatusCheck = false;  // a row status 19 repairs the container entry
  bool passTable = true;        // hand the table to the reply policy
  bool countCalls = true;       // count the call among the outstanding ones
};

struct TableCall {
  FennClient *client = nullptr;
  TableHandle *table = nullptr;  // may be null
  PlainFid fid;                  // the container comes from here
  const google::protobuf::MessageLite *request = nullptr;
  google::protobuf::MessageLite *response = nullptr;
  int (*statusOf)(const google::protobuf::MessageLite &) = nullptr;
  // Whether a good reply holds a row whose status is 19.
  bool (*hasMovedRow)(const google::protobuf::MessageLite &) = nullptr;
  std::vector<iovec> send;  // bulk data after the request
  ReplySizer sizer = nullptr;
  void *sizerData = nullptr;
  // After a reply arrived: whether its bulk data is what its message
  // announced (false ends the call with 22).
  std::function<bool()> replyDataOk;

  // Hooks: a try found its server (a non-zero answer ends the call with
  // it, nothing sent), no binding (container id, cache error, tries so far), a slow
  // try (server text, milliseconds), a try about to be sent, 40 from the
  // policy (server text, tries).
  std::function<int(RpcBinding *binding)> onBinding;
  std::function<void(uint32_t cid, int error, int tries)> onNoServer;
  std::function<void(const char *server, long long ms)> onSlow;
  std::function<void()> beforeSend;
  std::function<void(const char *server, int tries)> on40;

  // After the call: the binding of the last try, its server index.
  RpcBinding *binding = nullptr;
  int serverIndex = 0;
  int sends = 0;
};

// Runs the frame: 0, a positive error, or the cache's error negated.
int RunTableCall(const TableCallRules &rules, TableCall *call);

// Fills what every call states: its client, its table (may be null), the
// file id whose container serves it, its messages and how the reply's
// status is read.
void FillTableCall(TableCall *call, FennClient *client, TableHandle *table, const PlainFid &fid,
                   const google::protobuf::MessageLite *request,
                   google::protobuf::MessageLite *response,
                   int (*statusOf)(const google::protobuf::MessageLite &));

// The no-server line that names the call by program and procedure, "Rpc
// failed, %lld.%lld, no server found for cid %llu", followed by the call's
// file id when `withFid`; set after the file id.
void SetRpcNoServerLine(TableCall *call, uint16_t program, uint16_t procedure, bool withFid);

// The slow-try line that names the call by program, procedure and the
// call's file id; set after the file id.
void SetRpcSlowLine(TableCall *call, uint16_t program, uint16_t procedure);

// The status field 1 of a reply message, read through its class.
template <typename Reply>
int ReplyStatusOf(const google::protobuf::MessageLite &reply) {
  return static_cast<const Reply &>(reply).status();
}

// Elapsed milliseconds of a try the way the slow-call lines count them.
long long ElapsedMs(int64_t startNanos, int64_t endNanos);

}  // namespace tesk
