// The asynchronous write request of a write buffer: built and sealed as the
// synchronous write builds it, sent to the master of the chunk's container
// on the file's slot with the reply policy's retries, the older procedure
// tried when a server serves no newer one, and the client's own checksums
// checked when the server reports a bad one.
#include "async/data/async_data_path.h"
#include "async/steps/step_support.h"
#include "async/work_area.h"
#include "fs/client/fenn_client.h"
#include "fs/client/reply_policy.h"
#include "fs/data/data_path.h"
#include "fs/data/flush_waiter.h"
#include "fs/data/write_reply_line.h"
#include "fs/data/write_request.h"
#include "fs/procedure_choice.h"
#include "platform/compression/compression_type.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "rpc/binding/rpc_binding.h"

namespace tesk {

using namespace async_steps;

namespace {

constexpr uint32_t kLzf = fs::FCT_LZF;
constexpr int32_t kBadChecksum = kNotAvailable;
constexpr size_t kPeerTextBytes = 266;

DataPath *PathOf(FennClientWriteWA *wa) { return wa->buffer->path_; }

void WriteDone(void *data, int32_t result);

// A write that timed out gives the binding's transport hooks a new start on
// every connection, before the reply policy tries again.
void AfterTry(void *, RpcBinding *binding, int32_t result) {
  if (binding != nullptr && Positive(result) == kRpcTimedOut) binding->RunTransportHooksAllIps();
}

void Send(FennClientWriteWA *wa) {
  DataPath *path = PathOf(wa);
  AsyncDataPath *twin = path->AsyncTwin();
  wa->procedure = path->procedures().WriteProcedure(wa->request.compressiontype());
  wa->call.request_data = wa->wire.sent();
  wa->call.after_try = AfterTry;
  SendTypedRequestToKrell(&wa->call, twin->client()->krell_route(), &wa->fid, kFileServerProgram,
                          static_cast<uint16_t>(wa->procedure), &wa->request, &wa->reply,
                          GetTypedReplyStatus<fs::WriteFileResponse>, true, SlotOf(wa->primary),
                          false, {}, WriteDone, wa);
}

// The request of the buffer, sealed for a wire-secure file: 0 or an error.
int32_t Build(FennClientWriteWA *wa) {
  FennClntWriteBuffer *buffer = wa->buffer;
  PrepareWriteRequest(*buffer, &wa->request, &wa->wire);
  // Data of a wire-secure file travels sealed with a key of its own.
  wa->encrypt = PathOf(wa)->client()->isSecure() && buffer->inode_->IsWireSecure();
  return wa->encrypt ? SealWriteData(&wa->request, &wa->wire) : 0;
}

void Done(FennClientWriteWA *wa, int32_t error) {
  FennClntWriteBuffer *buffer = wa->buffer;
  char peer[kPeerTextBytes] = "INVALID IP:PORT";
  if (wa->call.binding != nullptr && wa->call.binding->table() != nullptr) {
    wa->call.binding->FormatCurrentPeer(peer, sizeof peer);
  }
  LogWriteReply(*buffer, peer, error, false);
  if (error == 0) {
    PathOf(wa)->AfterWrite(buffer, wa->reply, false);
  } else {
    TESK_TRACE(Client, Error, "write failed for fid %u.%u.%u off %lld error %d",
               buffer->fid.cid(), buffer->fid.cinum(), buffer->fid.uniq(),
               static_cast<long long>(buffer->startPosition), error);
  }
  // The sealed and re-coded pages of the call go back now.
  wa->wire.Clear();
  wa->completion(wa->user_data, error);
}

void WriteDone(void *data, int32_t result) {
  auto *wa = static_cast<FennClientWriteWA *>(data);
  TESK_STAMP_STEP(&wa->header, kAsyncApiSource);
  const int32_t error = Positive(result);
  if (error != 0 && ++wa->fallbacks <= kMaxUncountedRetries) {
    const uint32_t type = wa->request.compressiontype();
    if (PathOf(wa)->procedures().FallbackAfterRpcError(wa->procedure, error, type) != 0) {
      Send(wa);
      return;
    }
    if (error == kRpcErrorNoSuchProcedure && type > kLzf) {
      // The server takes no write of this compression type: the older
      // form carries the blocks plain.
      int32_t built = RecodeWithoutCompression(&wa->request, &wa->wire);
      if (built == 0 && wa->encrypt) built = SealWriteData(&wa->request, &wa->wire);
      if (built != 0) {
        Done(wa, built);
        return;
      }
      Send(wa);
      return;
    }
  }
  if (error == kBadChecksum) {
    if (!VerifyWriteCrc(wa->request, wa->wire, wa->buffer->inode_, false)) {
      // Our own bytes are damaged: sending them again cannot help.
      Done(wa, kEio);
      return;
    }
    if (++wa->resends < TryLimit(wa->call.route->hard_mount(), false)) {
      Send(wa);
      return;
    }
  }
  Done(wa, error);
}

}  // namespace

void AsyncDataPath::DoWriteRPC(FennClntWriteBuffer *buffer, WorkItemCallback completion,
                               void *user_data, FennClientWriteWA *wa) {
  TESK_STAMP_STEP(&wa->header, kAsyncApiSource);
  TESK_TRACE(Client, Debug, " -- Enter DoWriteRPC -- %s",
             buffer->inode_->Name().c_str());
  buffer->path_->procedures().CountDataCall();
  wa->buffer = buffer;
  wa->fid = buffer->fid;
  ToFidMsg(buffer->inode_->primaryFid(), &wa->primary);
  wa->fallbacks = 0;
  wa->resends = 0;
  wa->completion = completion;
  wa->user_data = user_data;
  const int32_t error = Build(wa);
  if (error != 0) {
    wa->wire.Clear();
    completion(user_data, error);
    return;
  }
  Send(wa);
}

int AsyncDataPath::DoWriteAndWait(FennClntWriteBuffer *buffer) {
  FlushWaiter waiter;
  DoWriteRPC(buffer, FlushWaiter::Done, &waiter, FennClientWriteWAOf(buffer));
  return waiter.Wait();
}

}  // namespace tesk
