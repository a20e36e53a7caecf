// Sending the asynchronous layer's requests to the location server: master
// or any location server by procedure, rotation to the next host when one
// fails or is not the master, back-off by dispatcher timers on the call's
// slot (4 for master-only calls, 5 for the others), and ticket errors named
// in the log. Nothing here sleeps on a dispatcher slot.
//
// The location-server list, its rotation and the hard-mount switch belong
// to the container location cache; the sender reaches them through a
// GrixRoute.
#pragma once

#include <cstdint>

#include <google/protobuf/message_lite.h>

#include "async/pass_through.h"
#include "grix.pb.h"
#include "platform/error_numbers.h"
#include "rpc/runtime/dispatch.h"

namespace tesk {

class RpcBinding;

constexpr uint16_t kGrixProgram = 2345;
constexpr int kGrixMasterSlot = 4;
constexpr int kGrixAnySlot = 5;
constexpr int kGrixCallNoBinding = kBrokenPipe;  // no location-server binding

class GrixRoute {
 public:
  virtual ~GrixRoute() = default;
  // The binding at the master index (master) or the current index; null
  // when the list is empty.
  virtual RpcBinding *GetGrixBinding(bool master) = 0;
  // Moves the chosen index past `failed` (flagging it as failed when asked)
  // and adds 1 to *tries; true when no usable location server is left.
  // Called on a dispatcher slot: it must return at once, never sleep (the
  // caller backs off with a timer).
  virtual bool MoveToNextGrix(RpcBinding *failed, int32_t *tries, bool master,
                              bool flag_failed) = 0;
  virtual bool hard_mount() = 0;
  virtual void set_hard_mount() = 0;
  // The process-wide soft-mount switch.
  virtual bool soft_mount_switch() = 0;
  // Enters container information the location server sent into the
  // client's cache (`caller` names the asker in its log). Default: kept
  // nowhere.
  virtual void InsertContainer(const fs::grix::ContainerInfo &info, const char *caller);
  // Which server addresses the client can use, as the cache knows them.
  // Default: the internal ones only.
  virtual fs::IPType ip_type() { return fs::INTERNAL_ONLY; }
};

// Status of a typed reply message.
using ReplyStatusReader = int32_t (*)(const google::protobuf::MessageLite &reply);

// The call record of one location-server request.
struct GrixCall {
  WorkItemHeader header{};  // every hand-over and timer of the call
  uint16_t program = 0;
  uint16_t procedure = 0;
  int32_t slot = 0;
  int32_t tries = 0;
  bool master_only = false;
  bool gave_up = false;
  RpcBinding *binding = nullptr;
  // Typed form: the caller's messages; bytes form: the pass-through bodies.
  const google::protobuf::MessageLite *request = nullptr;
  google::protobuf::MessageLite *reply = nullptr;
  ReplyStatusReader status_reader = nullptr;
  fs::PassThroughBody request_body;
  fs::PassThroughBody reply_body;
  int32_t reply_status = 0;
  ReplyCopy reply_copy = nullptr;
  void *reply_copy_arg = nullptr;
  WorkItemCallback completion = nullptr;
  void *user_data = nullptr;
  GrixRoute *route = nullptr;
};

// Whether (program, procedure) must reach the master location server.
bool GrixProcedureIsMasterOnly(uint16_t program, uint16_t procedure);

// Typed form: the reply is parsed into `reply`, whose status `status_reader`
// reads. completion(user data, result) runs once.
void GrixSendRequest(GrixCall *call, GrixRoute *route, uint16_t program, uint16_t procedure,
                     const google::protobuf::MessageLite *request,
                     google::protobuf::MessageLite *reply, ReplyStatusReader status_reader,
                     WorkItemCallback completion, void *user_data);

// Bytes form: the reply bytes go to `reply_copy` on the RPC thread. 0, and
// the completion runs once later (134 for a reply without bytes); or 22 at
// once, without completion, for request bytes that are no message.
int SendRequestToGrix(GrixCall *call, GrixRoute *route, uint16_t program, uint16_t procedure,
                      const uint8_t *request_bytes, int32_t request_length,
                      ReplyCopy reply_copy, void *reply_copy_arg, WorkItemCallback completion,
                      void *user_data);

// Arms a timer on the calling dispatcher slot.
void AsyncScheduleTimer(uint64_t delay_ms, WorkItemCallback callback, void *user_data,
                        int32_t argument, WorkItemHeader *item);

}  // namespace tesk
