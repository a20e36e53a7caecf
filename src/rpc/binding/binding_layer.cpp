// The binding layer as the RPC server sees it.
#include <memory>

#include "rpc/binding/binding_table.h"
#include "rpc/programs/rpc_call_context.h"
#include "rpc/runtime/rpc_call_layer.h"
#include "rpc/connection/rpc_peer.h"
#include "rpc/server/rpc_server.h"
#include "rpc/address/socket_addr.h"
#include "rpc/address/local_addresses.h"
#include "security/rpc_context.h"

namespace tesk {

namespace {

int DataArrived(RpcServer *server, int socket, uint16_t listen_port) {
  BindingTable *table = BindingTableOf(server->instance(), server->thread_index());
  RpcPeer *connection = table->FindConnection(socket);
  if (!connection) {
    SocketAddr peer;
    if (!GetPeerIp(socket, &peer)) peer = SocketAddr();
    const bool onc = server->CarriesOncRecords(socket);
    connection = table->GetAnonBinding(socket, peer.ip, listen_port, onc);
    // Its first request tells who sent it (and which binding it joins); an
    // ONC record names no sender.
    connection->set_unattached(!onc);
  }
  connection->DataArrived();
  return 0;
}

RpcPeer *FindConnection(int instance, int thread_index, int socket) {
  return BindingTableOf(instance, thread_index)->FindConnection(socket);
}

void ContinueConnection(RpcPeer *connection) { connection->Continue(); }

void CloseConnection(RpcPeer *connection, int error) { connection->Close(error); }

BindingTable *CreateBindingTable(int instance, int thread_index) {
  return BindingTableOf(instance, thread_index);
}

void StartBindingScan(int thread_index) {
  BindingTableOf(DispatchGetInstance(), thread_index)->StartScan();
}

void RecycleRetiredBindings(int instance, int thread_index, int64_t now_sec) {
  BindingTableOf(instance, thread_index)->RecycleRetiredBindings(now_sec);
}

void BindToSelf(RpcServer *server, const fs::RpcBindingRequest &request) {
  BindingTableOf(server->instance(), server->thread_index())->SetLocalBinding(request);
}

RpcPeer *BindingFromHeader(const fs::RpcHeader &header, int socket, uint16_t listen_port,
                           int thread_index) {
  return AttachIncomingConnection(header, socket, listen_port, fs::ServerKey, thread_index);
}

RpcPeer *AnonBinding(int socket, const IpAddr &peer, uint16_t port, int thread_index, bool onc) {
  return BindingTableOf(DispatchGetInstance(), thread_index)
      ->GetAnonBinding(socket, peer, port, onc);
}

// Work of the security layer for an RPC thread (an awaited ticket check
// on the first one): queued there while its select loop serves its slot.
struct SecurityJob {
  WorkItemHeader item{};
  void (*fn)(void *);
  void *arg;

  static void Run(void *data, int32_t) {
    std::unique_ptr<SecurityJob> job(static_cast<SecurityJob *>(data));
    job->fn(job->arg);
  }
};

bool RunOnRunningRpcThread(int instance, int rpc_slot, void (*fn)(void *), void *arg) {
  const int cpu = RpcCpuOfThreadIndex(rpc_slot);
  if (!DispatchHasWakeHook(instance, cpu)) return false;
  auto *job = new SecurityJob;
  job->fn = fn;
  job->arg = arg;
  PostToSlot(instance, cpu, &job->item, SecurityJob::Run, job, 0);
  return true;
}

void DescribeCall(RpcBinding *binding, RpcCallContext *context, RpcIncomingCall *out) {
  out->binding = binding;
  out->context = context;
  out->program_id = static_cast<int32_t>(context->header.progproc() >> 16);
  out->procedure = static_cast<uint16_t>(context->header.progproc() & 0xffff);
  out->request_length = static_cast<int32_t>(context->expected);
  out->request = context->request;
}

}  // namespace

void InstallBindingLayer() {
  // Installing again changes nothing; servers that already run read the
  // layer, so it is written only when it is not in place.
  if (GetRpcCallLayer().data_arrived == DataArrived) return;
  static const RpcCallLayer layer = [] {
    RpcCallLayer l{};
    l.data_arrived = DataArrived;
    l.find_connection = FindConnection;
    l.continue_connection = ContinueConnection;
    l.close_connection = CloseConnection;
    l.create_binding_table = CreateBindingTable;
    l.start_binding_scan = StartBindingScan;
    l.expire_idle_bindings = RecycleRetiredBindings;
    l.describe_call = DescribeCall;
    l.bind_to_self = BindToSelf;
    l.binding_from_header = BindingFromHeader;
    l.anon_binding = AnonBinding;
    return l;
  }();
  SetRpcCallLayer(&layer);
  InstallSecureServerProgram();
  SetRunOnRpcThread(RunOnRunningRpcThread);
}

}  // namespace tesk
