// The bulk data of received calls, read on demand by the programs that
// serve them: into their own buffers, or dropped. The decisions run on the
// RPC CPU of the call's connection.
#include <algorithm>
#include <cstring>

#include "rpc/binding/binding_table.h"
#include "rpc/binding/rpc_binding.h"
#include "rpc/programs/rpc_call_context.h"
#include "rpc/connection/rpc_peer.h"
#include "rpc/runtime/dispatch.h"
#include "rpc/runtime/rpc_log.h"
#include "rpc/runtime/transport_hooks.h"

namespace tesk {

namespace {

// The call's connection while it is still open (RPC CPU only).
RpcPeer *LiveConnectionOf(const RpcCallContext *context) {
  BindingTable *table = BindingTableOf(context->instance, context->rpc_slot);
  RpcPeer *connection = context->connection;
  return table->IsLive(context->socket, connection) ? connection : nullptr;
}

// The connection that still holds the waiting data of `context`, if any.
RpcPeer *HolderOf(const RpcCallContext *context) {
  RpcPeer *connection = LiveConnectionOf(context);
  return connection && connection->data_context() == context ? connection : nullptr;
}

// Whether a transport serves the binding the call came on.
bool TransportServes(const RpcCallContext *context) {
  const RpcBinding *binding = context->local_binding ? context->local_binding : context->binding;
  return binding && binding->transport_served();
}

void PostToRpcCpu(const RpcCallContext *context, WorkItemHeader *item, WorkItemCallback step,
                  void *data) {
  PostToSlot(context->instance, RpcCpuOfThreadIndex(context->rpc_slot), item, step, data, 0);
}

// One GetData: its record is the work area the connection reads into.
struct DataRead {
  RpcCall call;
  RpcCallContext *context;
  WorkItemCallback completion;
  void *user_data;
  bool exact = false;
  size_t expected_count = 0;

  static void Run(void *data, int32_t) {
    auto *self = static_cast<DataRead *>(data);
    if (self->exact && self->ReadThroughTransport()) return;
    self->Read();
  }

  // The reads a transport does: data it already moved, or any data of a
  // binding it serves. False for the reads of the connection itself.
  bool ReadThroughTransport() {
    const iovec *buffers = call.reply_buffers.data();
    const size_t count = call.reply_buffers.size();
    if (context->state == RpcCallContext::DataMovedByTransport) {
      if (count == 0) {
        Finish(0);
      } else if (count == expected_count) {
        HookGetDataExactDirect(context, buffers, static_cast<int>(count), TransportDone, this);
      } else {
        Finish(kRpcDataLength);
      }
      return true;
    }
    if (!TransportServes(context)) return false;
    HookGetDataExact(context, buffers, static_cast<int>(count), TransportDone, this);
    return true;
  }

  void Read() {
    const RpcLogTarget target{context->instance, context->rpc_slot};
    switch (context->state) {
      case RpcCallContext::CallFailed:
        RPC_LOG_TO(target, 2, "ctx %p, state CallFailed, sock %d\n", static_cast<void *>(context),
                   context->socket);
        Finish(kRpcBindingClosing);
        return;
      case RpcCallContext::WaitingForDataRead: {
        RpcPeer *connection = HolderOf(context);
        RpcBinding *binding = context->binding;
        if (connection && binding && binding->epoch() == context->binding_epoch &&
            binding->state() == RpcBinding::State::kConnected) {
          // The connection completes the read (through Done).
          const uint64_t pending = context->data_pending;
          connection->ReadRequestData(&call);
          connection->ResumeReading();
          if (RpcTraceAtLeast(target, 5) && connection->data_call() == &call) {
            RPC_LOG_TO(target, 5, "context has %d bytes data after DataArrived call on sock %d\n",
                       int(pending), connection->socket());
          }
        } else {
          RPC_LOG_TO(target, 2,
                     "ctx %p, ctx epoch %d, conn epoch %d, connectState %d, failing ESTALE\n",
                     static_cast<void *>(context), int(context->binding_epoch),
                     binding ? int(binding->epoch()) : 0, binding ? int(binding->StateCode()) : 0);
          // A connection that still holds the data goes on without it.
          if (connection) {
            connection->DropRequestData();
            connection->ResumeReading();
          }
          Finish(kRpcStaleEpoch);
        }
        return;
      }
      default:
        Finish(CopyHeldData());
        return;
    }
  }

  // The data came inside the frame.
  int CopyHeldData() {
    const uint8_t *from = context->data;
    size_t left = context->received;
    for (const iovec &v : call.reply_buffers) {
      const size_t n = std::min(v.iov_len, left);
      if (n) std::memcpy(v.iov_base, from, n);
      from += n;
      left -= n;
    }
    return left == 0 ? 0 : kRpcDataLength;
  }

  void Finish(int result) {
    PostToSlot(call.home_instance, call.home_cpu, &call.work_item, Done, this, result);
  }

  // The transport's continuation of a read it serves.
  static void TransportDone(void *data, int32_t result) {
    static_cast<DataRead *>(data)->Finish(result);
  }

  static void Done(void *data, int32_t result) {
    auto *self = static_cast<DataRead *>(data);
    WorkItemCallback completion = self->completion;
    void *user_data = self->user_data;
    delete self;
    completion(user_data, result);
  }
};

struct DataDrop {
  WorkItemHeader item{};
  RpcCallContext *context;

  static void Run(void *data, int32_t) {
    auto *self = static_cast<DataDrop *>(data);
    if (self->context->state == RpcCallContext::WaitingForDataRead) {
      if (RpcPeer *connection = HolderOf(self->context)) {
        connection->DropRequestData();
        connection->ResumeReading();
      }
    }
    delete self;
  }
};

void StartRead(RpcCallContext *context, std::vector<iovec> buffers, bool exact,
               size_t expected_count, WorkItemCallback completion, void *user_data) {
  auto *read = new DataRead;
  read->context = context;
  read->completion = completion;
  read->user_data = user_data;
  read->exact = exact;
  read->expected_count = expected_count;
  read->call.reply_buffers = std::move(buffers);
  read->call.completion = DataRead::Done;
  read->call.user_data = read;
  int instance = 0;
  const int cpu = DispatchGetCpuAndInstance(&instance);
  if (cpu != 0) {
    read->call.home_cpu = cpu;
    read->call.home_instance = instance;
  } else {
    read->call.home_cpu = RpcCpuOfThreadIndex(context->rpc_slot);
    read->call.home_instance = context->instance;
  }
  // The connection may close meanwhile: everything about it is decided on
  // its RPC CPU.
  PostToRpcCpu(context, &read->call.work_item, DataRead::Run, read);
}

}  // namespace

uint64_t RpcBinding::DataLength(const RpcCallContext *context) {
  return context->data_pending ? context->data_pending : context->received;
}

void RpcBinding::GetData(RpcCallContext *context, std::vector<iovec> buffers,
                         WorkItemCallback completion, void *user_data) {
  StartRead(context, std::move(buffers), false, 0, completion, user_data);
}

void RpcBinding::GetDataExact(RpcCallContext *context, std::vector<iovec> buffers,
                              size_t expected_count, WorkItemCallback completion,
                              void *user_data) {
  StartRead(context, std::move(buffers), true, expected_count, completion, user_data);
}

void RpcBinding::DiscardData(RpcCallContext *context) {
  auto *drop = new DataDrop;
  drop->context = context;
  PostToRpcCpu(context, &drop->item, DataDrop::Run, drop);
}

}  // namespace tesk
