/*
 * Sends raw, already serialised requests and replies of the embedding host through an RpcBinding.
 * SendHostRequest packs the bytes into a heap record that also holds the reply and the caller's
 * callbacks, and that record lives until HostRequest::Done has run. Done hands over the reply
 * bytes first, then reports the error. SendHostReply needs no record and passes the caller's
 * buffer straight on.
 */
#include <memory>
#include <string>

#include "async/host/host_bootstrap.h"
#include "platform/error_numbers.h"
#include "rpc/binding/rpc_binding.h"

namespace tesk {

namespace {

// One raw request in flight; freed when its completion has run.
struct HostRequest {
  fs::PassThroughBody request;
  fs::PassThroughBody reply;
  ReplyCopy reply_copy = nullptr;
  void *reply_copy_arg = nullptr;
  WorkItemCallback completion = nullptr;
  void *user_data = nullptr;

  static void Done(void *data, int32_t error) {
    std::unique_ptr<HostRequest> self(static_cast<HostRequest *>(data));
    if (error == 0 && self->reply_copy != nullptr) {
      // These bytes belong to self->reply and die with the record when Done returns, so reply_copy
      // must copy what it wants to keep.
      const std::string &bytes = PassThroughBytes(self->reply);
      self->reply_copy(static_cast<int32_t>(bytes.size()),
                       reinterpret_cast<const uint8_t *>(bytes.data()), self->reply_copy_arg);
    }
    self->completion(self->user_data, error);
  }
};

}  // namespace

int SendHostRequest(RpcBinding *binding, uint16_t program, uint16_t procedure,
                    const uint8_t *request, int32_t request_length, ReplyCopy reply_copy,
                    void *reply_copy_arg, WorkItemCallback completion, void *user_data) {
  if (binding == nullptr || completion == nullptr) return kInvalid;
  auto call = std::make_unique<HostRequest>();
  // Every kInvalid return here comes before the send: the unique_ptr frees the record and the
  // completion is not called.
  if (FillPassThrough(request, request_length, &call->request) != 0) return kInvalid;
  call->reply_copy = reply_copy;
  call->reply_copy_arg = reply_copy_arg;
  call->completion = completion;
  call->user_data = user_data;
  // Ownership is given up before the send because Done deletes the record. Do not touch sent after
  // SendRequest, as the completion may already have freed it.
  HostRequest *sent = call.release();
  return binding->SendRequest(program, procedure, &sent->request, &sent->reply, {}, {},
                              HostRequest::Done, sent);
}

int SendHostReply(RpcCallContext *call, const uint8_t *reply, int32_t reply_length,
                  WorkItemCallback completion, void *user_data) {
  // A null reply is accepted with length 0 and goes out as an empty iovec.
  if (call == nullptr || reply_length < 0 || (reply_length > 0 && reply == nullptr)) {
    return kInvalid;
  }
  return RpcBinding::SendReply(
      call, iovec{const_cast<uint8_t *>(reply), static_cast<size_t>(reply_length)}, completion,
      user_data);
}

}  // namespace tesk
