// Sending a request that the caller keeps serialised to the file server of
// a container: every step of one call runs on one dispatcher CPU slot (that
// of the file id), finds a server binding, sends, takes the reply back onto
// the slot, applies the client's reply policy (retry, back off, fail) and
// calls the completion once.
//
// What the client and its container location cache provide goes through a
// KrellRoute, so that the sender stands without them.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <vector>

#include <google/protobuf/message_lite.h>

#include "async/pass_through.h"
#include "common.pb.h"
#include "fs/client/krell_async_call.h"
#include "rpc/runtime/dispatch.h"

namespace tesk {

class RpcBinding;
struct KrellCall;

constexpr uint16_t kFileServerProgram = 28;
constexpr uint16_t kDbServerProgram = 35;
constexpr int kFirstKrellWorkSlot = 6;
constexpr int kMaxKrellWorkSlots = 16;

class KrellRoute {
 public:
  virtual ~KrellRoute() = default;
  // A binding to a server of container `cid` (its master when `is_update`),
  // or null with *error set. Runs on the call's dispatcher slot: it must
  // not block.
  virtual RpcBinding *GetBinding(uint32_t cid, bool is_update, int32_t *bind_tries,
                                 int32_t *error) = 0;
  // The client's hard-mount switch.
  virtual bool hard_mount() = 0;
  // The client's file-server reply policy: 0 (done), 11 (try again) or a
  // final error; counts the attempt in *tries (and a retry that counts no
  // try in *uncounted, both kept by the call across its attempts) and sets
  // *delay_ms (0: none).
  virtual int HandleKrellRpcResult(uint16_t program, uint16_t procedure, RpcBinding *binding,
                                   int32_t bind_tries, const fs::FidMsg &fid, int32_t result,
                                   int32_t status, bool is_update, int32_t *tries,
                                   int32_t *uncounted, int32_t max_tries, bool fail_fast,
                                   int32_t *delay_ms) = 0;
  // One more (+1) or one less (-1) outstanding call of (program, procedure).
  virtual void CountCall(uint16_t program, uint16_t procedure, int delta) = 0;
  // Drops the path of a file id from the client's fid-path cache.
  virtual void ForgetFidPath(const fs::FidMsg &fid) = 0;
  // A binding to a service of program `program` on this node at `port`,
  // or null with *error set (not 0). Default: none (22).
  virtual RpcBinding *GetLocalServiceBinding(uint16_t program, uint16_t port, int32_t *error);
  // One try of a typed call, on the call's slot: starts it on call->binding
  // and hands the transport's result to KrellTypedTryEnded. Default: the
  // binding's own send.
  virtual void StartTypedTry(KrellCall *call);
  // Judges the result of a typed try on the call's slot and hands the
  // verdict to KrellTypedTryJudged, at once or after its back-off on that
  // slot. Default: this route's HandleKrellRpcResult on the status the
  // call's reply check reads.
  virtual void JudgeTypedTry(KrellCall *call, int32_t result);
};

// The file-server call part of a work area.
struct KrellCall {
  WorkItemHeader header{};  // every hand-over and timer of the call
  uint16_t program = 0;
  uint16_t procedure = 0;
  uint16_t local_port = 0;  // local road only
  int32_t slot = 0;
  int32_t tries = 0;
  int32_t uncounted = 0;  // retries of the call that counted no try
  int32_t max_tries = 0;
  int32_t last_error = 0;
  bool is_update = false;
  bool fail_fast = false;
  int64_t start_nanos = 0;  // monotonic; 0 when not profiled
  int32_t expect_reply = 0;
  int32_t reply_status = 0;
  KrellRoute *route = nullptr;
  const fs::FidMsg *fid = nullptr;  // owned by the work area
  RpcBinding *binding = nullptr;
  int32_t bind_tries = 0;
  // Bytes form: the caller's serialised request and the reply as it came.
  fs::PassThroughBody request;
  fs::PassThroughBody reply;
  // Typed form (typed_request non-null): the caller's messages, the reader
  // of the reply's status and the buffers that take the reply's bulk data.
  const google::protobuf::MessageLite *typed_request = nullptr;
  google::protobuf::MessageLite *typed_reply = nullptr;
  KrellReplyCheck status_reader = nullptr;
  std::vector<iovec> reply_buffers;
  std::vector<iovec> request_data;  // bulk data sent after the request
  uint64_t reply_data_length = 0;   // bulk bytes of the last reply
  ReplyCopy reply_copy = nullptr;
  void *reply_copy_arg = nullptr;
  WorkItemCallback completion = nullptr;
  void *user_data = nullptr;
  // Typed form: called on the call's slot before each try with the tries
  // already made, for a request that carries them (may be null).
  void (*before_try)(void *arg, int32_t tries) = nullptr;
  void *before_try_arg = nullptr;
  // Typed form: called on the call's slot when a try ended, with the
  // binding it went on and the transport's result, before the reply policy
  // judges it (may be null).
  void (*after_try)(void *arg, RpcBinding *binding, int32_t result) = nullptr;
  void *after_try_arg = nullptr;
  // Typed form through a client's call context: the try in flight and the
  // transport result being judged.
  KrellAsyncRpcCtx context;
  int32_t try_result = 0;
};

// The ends of a typed try for a route's StartTypedTry and JudgeTypedTry:
// the transport's result (from any thread; judged on the call's slot), and
// the verdict of the judging (on the call's slot), after which the call
// completes or tries again.
void KrellTypedTryEnded(KrellCall *call, int32_t result);
void KrellTypedTryJudged(KrellCall *call, int32_t verdict);

// The number of the client's file-server work slots (1..16).
int KrellWorkSlotCount();
// key mod N + 6: all calls for one file (key cid + cinum) run on one slot.
int PickKrellWorkThread(uint32_t key);
// Whether a procedure must reach the container's master.
bool KrellProcedureIsUpdate(uint16_t program, uint16_t procedure);

// The slow-call threshold in ms (0 or less: calls are not timed).
void SetKrellSlowOpsThreshold(int32_t ms);

// Starts the call on the fid's slot: 0, and completion(user data, result)
// runs once later with 0 or an error (errors of the server lookup negated);
// or 22 at once, without completion, for request bytes that are no message.
// `fid` must stay valid until the completion. Up to 10 attempts on a
// hard-mounted client that did not ask to fail fast, else 3.
int SendRequestToKrell(KrellCall *call, KrellRoute *route, const fs::FidMsg *fid,
                       uint16_t program, uint16_t procedure, const uint8_t *request_bytes,
                       int32_t request_length, ReplyCopy reply_copy, void *reply_copy_arg,
                       bool fail_fast, WorkItemCallback completion, void *user_data);

// Typed form: the request and reply messages stay the caller's until the
// completion; the reply policy sees the status `status_reader` reads from
// the parsed reply (134 when it does not parse). Bulk data of the reply
// fills `reply_buffers` (its length in call->reply_data_length); bulk data
// to send is set in call->request_data beforehand. The slot
// and is-update flag are the caller's. 0, and completion(user data, result)
// runs once later, as in the bytes form.
int SendTypedRequestToKrell(KrellCall *call, KrellRoute *route, const fs::FidMsg *fid,
                            uint16_t program, uint16_t procedure,
                            const google::protobuf::MessageLite *request,
                            google::protobuf::MessageLite *reply, KrellReplyCheck status_reader,
                            bool is_update, int slot, bool fail_fast,
                            std::vector<iovec> reply_buffers, WorkItemCallback completion,
                            void *user_data);

// The road to a service on this node (programs 32 and 39): slot 6, one
// attempt, no reply policy; reply bytes go to `reply_copy`. 0, and
// completion(user data, result) runs once later (the binding lookup's
// error when there is no binding); or 22 at once, without completion, for
// request bytes that are no message.
int SendRequestToLocalService(KrellCall *call, KrellRoute *route, uint16_t port,
                              uint16_t program, uint16_t procedure, const uint8_t *request_bytes,
                              int32_t request_length, ReplyCopy reply_copy, void *reply_copy_arg,
                              WorkItemCallback completion, void *user_data);

}  // namespace tesk
