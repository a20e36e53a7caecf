#include "rpc/programs/incoming_calls.h"

#include <atomic>

#include "rpc/binding/binding_table.h"
#include "rpc/binding/rpc_binding.h"
#include "rpc/programs/rpc_call_context.h"
#include "rpc/runtime/rpc_log.h"
#include "rpc/server/rpc_server.h"

namespace tesk {

void RpcCallContext::DispatchToProgram(void *data, int32_t) {
  auto *context = static_cast<RpcCallContext *>(data);
  context->program->HandleCall(context->binding, context, context->procedure,
                               static_cast<int32_t>(context->expected), context->request);
}

std::string_view RpcBinding::ReceivedData(const RpcCallContext *context) {
  return std::string_view(reinterpret_cast<const char *>(context->data), context->received);
}

RpcBinding *RpcBinding::OfContext(const RpcCallContext *context) {
  if (context->local_binding) return context->local_binding;
  return context->binding;
}

namespace {

// Requests served inline on their program's CPU slot since the last one
// that was queued there, per (instance, CPU slot).
uint32_t g_inline_calls[MAX_INSTANCES][kDispatchCpuSlots];
std::atomic<bool> g_print_peer_stats{false};

// The caller's identity on a secure binding: the credentials of the ticket
// its peer authenticated with, and the rights that ticket gave.
void TakeCredentials(RpcBinding *binding, RpcCallContext *context, int32_t program,
                     uint16_t procedure, RpcLogTarget target) {
  context->credentials.Clear();
  context->flags &= ~(kContextCredentials | kContextMayImpersonate | kContextIdListsOnly |
                      kContextBindingFlag);
  if (!binding->secure()) {
    context->flags |= kContextMayImpersonate;
    return;
  }
  if (binding->PeerMayActForOthers()) context->flags |= kContextMayImpersonate;
  if (binding->PeerLimitedToIdLists()) context->flags |= kContextIdListsOnly;
  if (binding->PeerBindingFlag()) context->flags |= kContextBindingFlag;
  const fs::Ticket *ticket = RpcBinding::PeerTicketOf(binding);
  if (const fs::CredentialsMsg *credentials = binding->GetPeerCredentials()) {
    context->credentials = *credentials;
    context->flags |= kContextCredentials;
    RPC_LOG_TO(target, 4, "DispatchNewCall: prog %d.%d uid %d\n", int(program), int(procedure),
               int(context->credentials.uid()));
    return;
  }
  if (RpcTraceAtLeast(target, 4)) {
    char text[kPeerTextSize];
    binding->FormatCurrentPeer(text, sizeof text);
    RPC_LOG_TO(target, 4,
               "DispatchNewCall: no ticket user credentials on secure binding %s prog %d.%d, "
               "ticketObtained %d hasUserCreds %d allowImpersonation %d\n",
               text, int(program), int(procedure), ticket ? 1 : 0,
               ticket && ticket->has_usercreds() ? 1 : 0,
               (context->flags & kContextMayImpersonate) != 0 ? 1 : 0);
  }
}

// The per-peer traffic row of the binding counts the call.
void CountPeerCall(RpcBinding *binding, RpcServer *server, RpcLogTarget target) {
  RpcPeerStatsEntry *entry = server ? server->binding_stats_row(binding->stats_row()) : nullptr;
  if (!entry) return;
  ++entry->counter_or_link;
  if (!g_print_peer_stats.load(std::memory_order_relaxed)) return;
  char text[kIpTextSize];
  entry->peer.Format(text, sizeof text);
  RPC_LOG_TO(target, 0, "[%s]:%u ipstat in %u out %u\n", text, entry->port,
             unsigned(entry->counter_or_link), unsigned(entry->counter2));
}

}  // namespace

void SetRpcPeerStatsPrinting(bool on) { g_print_peer_stats.store(on, std::memory_order_relaxed); }

int UnrecognizedProgram(RpcBinding *, RpcCallContext *context, RpcProgram *program) {
  auto *server = static_cast<RpcServer *>(program);
  RPC_LOG_TO(server->log_target(), 1, "unrecognized program invoked: program %d, procedure %d\n",
             int(context->header.progproc() >> 16), int(context->header.progproc() & 0xffff));
  return RpcBinding::ReplyUnknownProcedure(context);
}

void DispatchIncomingCall(RpcBinding *binding, RpcServer *server, RpcCallContext *context) {
  const int32_t program_id = static_cast<int32_t>(context->header.progproc() >> 16);
  const uint16_t procedure = static_cast<uint16_t>(context->header.progproc() & 0xffff);
  const RpcLogTarget target = server ? server->log_target() : RpcLogTarget{0, 0};
  RpcProgram *program = nullptr;
  if (server) program = program_id == kReservedProgramId ? server : server->FindProgram(program_id);
  if (!program) {
    // The receive path closes the connection of such a request; a call of
    // this process to its own server fails with the error reply.
    RPC_LOG_TO(target, 0, "prog: %d, proc %d, RpcProgram not found\n", program_id, procedure);
    RpcBinding::ReplyUnknownProcedure(context);
    return;
  }
  DispatchCallToProgram(binding, server, context, program, procedure);
}

void DispatchCallToProgram(RpcBinding *binding, RpcServer *server, RpcCallContext *context,
                           RpcProgram *program, uint16_t procedure) {
  const int32_t program_id = program->program_id();
  const RpcLogTarget target = server ? server->log_target() : RpcLogTarget{0, 0};
  context->program = program;
  context->procedure = procedure;
  context->binding = binding;
  TakeCredentials(binding, context, program_id, procedure, target);
  if (RpcTraceAtLeast(target, 4)) {
    char text[kIpTextSize];
    context->client_address.Format(text, sizeof text);
    RPC_LOG_TO(target, 4, "<InCall: [%s]:%u c %p pro %p %d.%d e:%d seq:%lld len:%d\n", text,
               binding->port(), static_cast<void *>(context), static_cast<void *>(program),
               int(program_id), int(procedure), int(context->header.epoch()),
               static_cast<long long>(context->header.seqno()), int(context->expected));
  }
  CountPeerCall(binding, server, target);
  if (RpcProgram::DispatchCallback callback = program->dispatch_callback()) {
    callback(binding, context, program);
    return;
  }
  int cpu = program->GetCpu(procedure);
  if (cpu <= 0 || cpu >= kDispatchCpuSlots) cpu = binding->rpc_cpu();
  int instance = 0;
  const int own_cpu = DispatchGetCpuAndInstance(&instance);
  // A program on this thread's own slot runs at once, but every 64th call
  // yields to the work queued there; a program on slot 1 is always queued.
  if (cpu != 1 && cpu == own_cpu && own_cpu != 0 &&
      ++g_inline_calls[instance][own_cpu] % 64 != 0) {
    program->HandleCall(binding, context, procedure, static_cast<int32_t>(context->expected),
                        context->request);
    return;
  }
  PostToSlot(binding->instance(), cpu, &context->work_item, RpcCallContext::DispatchToProgram,
             context, 0);
}

}  // namespace tesk
