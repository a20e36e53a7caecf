// Program 3001: administration of one RPC server (trace level, connection
// listings, dropping the connections to an address, receive contexts,
// shutdown). It runs on the RPC thread that owns the slot's bindings.
//
// Everything here exposes or changes the process (memory addresses,
// connections), so only the process's own user is served: the peer must
// sit on a loopback address (the socket's real peer, never an address a
// request names), the kernel must list the peer's socket as owned by this
// process's uid, and on a secure cluster the call must come over a binding
// authenticated with a ticket of that uid. Calls made inside the process
// are its own. The shutdown checks the caller itself: a secure call whose
// credentials name root or the process's user, over a local binding.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/error_numbers.h"
#include "rpc/binding/binding_table.h"
#include "rpc/programs/incoming_calls.h"
#include "rpc/address/ip_addr.h"
#include "rpc/address/local_addresses.h"
#include "rpc/connection/local_user_peer.h"
#include "rpc/connection/loopback_peer_uid.h"
#include "rpc/binding/rpc_binding.h"
#include "rpc/programs/rpc_call_context.h"
#include "rpc/runtime/dispatch.h"
#include "rpc/runtime/rpc_log.h"
#include "rpc/connection/rpc_peer.h"
#include "rpc/programs/rpc_program.h"
#include "rpc/server/rpc_server.h"
#include "rpc/runtime/transport_hooks.h"
#include "wire/admin_paging.h"

namespace tesk {

namespace {

constexpr uint64_t kHoldMs = 2000;
// The administration is not open to this peer: "not permitted".
constexpr int kRefused = kNotPermitted;

uint32_t ProcessUid() { return static_cast<uint32_t>(geteuid()); }

int Reply(RpcCallContext *context, const google::protobuf::MessageLite &message) {
  return RpcBinding::ReplyWithMessage(context, message, {}, true);
}

template <typename Response>
int ReplyStatus(RpcCallContext *context, int status) {
  Response response;
  response.set_status(status);
  return Reply(context, response);
}

int ReplyStatusOf(RpcCallContext *context, uint16_t procedure, int status) {
  switch (procedure) {
    case fs::TraceLevelProc: return ReplyStatus<fs::RpcTraceResponse>(context, status);
    case fs::QueryBindingProc: return ReplyStatus<fs::QueryBindingsResponse>(context, status);
    case fs::RemoveIpFromBindingProc:
      return ReplyStatus<fs::RemoveBindingResponse>(context, status);
    case fs::QueryContextProc: return ReplyStatus<fs::QueryContextsResponse>(context, status);
    case fs::RpcShutdownProc: return ReplyStatus<fs::RpcShutdownResponse>(context, status);
    case fs::RdmaDumpServerInfoProc:
      return ReplyStatus<fs::RdmaDumpServerInfoResponse>(context, status);
    default: return ReplyStatus<fs::RdmaListEndPointResponse>(context, status);
  }
}

bool AddressMatches(const IpAddr &address, const IpAddr &filter) {
  return address.IsValid() && address == filter;
}

// The address a request names: `ip` (IPv4, host order) when present, else
// `hostipaddr`; invalid when neither.
template <typename Request>
IpAddr RequestedAddress(const Request &request) {
  IpAddr address;
  if (request.has_ip()) {
    address = IpAddr(static_cast<uint32_t>(request.ip()));
  } else if (request.has_hostipaddr()) {
    address.FromIpAddrMsg(request.hostipaddr());
  }
  return address;
}

// The end of a shutdown's answer: a granted one stops the process.
struct ShutdownReply {
  RpcLogTarget log;
  bool granted = false;
  std::string service;

  static void Sent(void *data, int) {
    auto *reply = static_cast<ShutdownReply *>(data);
    // Each RPC log line is flushed as it is written.
    if (reply->granted) {
      RPC_LOG_TO(reply->log, 0, "STOPPING the %s process on ShutdownProc\n",
                 reply->service.c_str());
      std::exit(0);
    }
    delete reply;
  }
};

}  // namespace

struct RpcAdminCalls {
  // Why the peer of the call may not administer this process, or null.
  static const char *Refusal(RpcBinding *binding, const RpcCallContext *context) {
    if (context->local_binding) return nullptr;
    if (!PeerIsLoopback(context->socket)) return "peer is not on a loopback address";
    uint32_t peer_uid = 0;
    if (!LoopbackPeerUid(context->socket, &peer_uid)) return "peer socket owner unknown";
    if (peer_uid != ProcessUid()) return "peer runs as another user";
    if (binding->secure() || RpcSecureCluster()) {
      if ((context->flags & kContextSecureCall) == 0) return "call did not come authenticated";
      const fs::Ticket *ticket = context->ticket ? context->ticket : binding->peer_ticket();
      if (!ticket || !ticket->has_usercreds() || !ticket->usercreds().has_uid()) {
        return "binding is not authenticated";
      }
      if (ticket->usercreds().uid() != ProcessUid()) return "ticket is of another user";
    }
    return nullptr;
  }

  static int TraceLevel(RpcServer *server, RpcCallContext *context, int32_t length,
                        const uint8_t *bytes) {
    fs::RpcTraceRequest request;
    fs::RpcTraceResponse response;
    if (!request.ParseFromArray(bytes, length)) {
      RPC_LOG_TO(server->log_target(), 1, "rpcadmin: Unable to parse trace level proc request\n");
      response.set_status(kInvalid);
      return Reply(context, response);
    }
    if (request.level() >= 0) server->set_trace_level(static_cast<uint16_t>(request.level()));
    response.set_status(0);
    response.set_level(server->trace_level());
    return Reply(context, response);
  }

  // One peer (address slot) of a binding; for its current peer also the
  // binding's state, error closes and recent history. A detailed entry
  // adds the binding's traffic figures.
  static void Describe(RpcBinding *binding, int slot, bool detailed, fs::RpcConnectionInfo *info) {
    const RpcBinding::PeerSlot &peer = binding->peers_[slot];
    const RpcPeer *connection = peer.connection;
    info->set_bindingid(reinterpret_cast<uintptr_t>(binding));
    IpAddr address = connection ? connection->peer() : peer.address;
    if (!address.IsValid()) address = binding->addresses_[slot];
    if (address.IsIpv4()) {
      info->set_ip(static_cast<int32_t>(address.Ipv4()));
    } else if (address.IsIpv6()) {
      address.ToIpAddrMsg(info->mutable_hostipaddr());
    }
    info->set_port(binding->port_);
    info->set_sock(connection ? connection->socket() : -1);
    info->set_state(static_cast<int32_t>(peer.state));
    info->set_flag6(peer.in_address_table);
    info->set_isanon(binding->anonymous_);
    info->set_flag8(binding->onc_records());
    const RpcServer *server = binding->table()->server();
    info->set_flag9(connection && server &&
                    server->watch_sets().Contains(connection->socket(), kWatchWrite));
    info->set_flag10(peer.incoming);
    info->set_flag11(connection && connection->transport_activated());
    if (binding->nat_ip_.IsIpv4()) {
      info->set_natip(binding->nat_ip_.Ipv4());
    } else if (binding->nat_ip_.IsIpv6()) {
      binding->nat_ip_.ToIpAddrMsg(info->mutable_natipaddr());
    }
    info->set_num13(static_cast<uint32_t>(peer.connection_id));
    info->set_extport(binding->ExternalPort());
    info->set_peerid(binding->peer_id_);
    info->set_flags(static_cast<int32_t>(binding->flags_.load()));
    info->set_flag17(binding->renews_session_keys_);
    info->set_flag18(!binding->secure_ || binding->PeerMayActForOthers());
    info->set_natindex(static_cast<uint32_t>(binding->stats_row()));
    if (slot == binding->CurrentPeerSlot()) {
      info->set_connectstate(static_cast<int32_t>(binding->StateCode()));
      info->set_errorcloses(binding->error_closes());
      for (uint16_t code : binding->RecentEvents()) {
        if (code != 0) info->add_history(code);
      }
    }
    if (!detailed) return;
    info->set_num28(binding->rdma_port());
    // Set only by a transport that takes the binding's traffic over.
    info->set_flag29(binding->transport_served());
    HookBindingStatistics(binding, info);
    info->set_num33(binding->bytes_received());
    info->set_num34(binding->bytes_sent());
  }

  // The page of the held listing that starts at `start`; false for a
  // start before the listing's first entry.
  static bool Page(const fs::QueryBindingsResponse &held, int32_t start,
                   fs::QueryBindingsResponse *response) {
    ListingWindow window;
    if (!BindingsPage(held.connections_size(), start, &window)) return false;
    response->set_more(window.more);
    if (window.more) response->set_next(window.end);
    for (int i = window.begin; i < window.end; ++i) {
      *response->add_connections() = held.connections(i);
    }
    return true;
  }

  static int QueryBindings(RpcAdminServer *admin, RpcCallContext *context, int32_t length,
                           const uint8_t *bytes) {
    RpcServer *server = admin->server();
    fs::QueryBindingsRequest request;
    fs::QueryBindingsResponse response;
    if (!request.ParseFromArray(bytes, length)) {
      RPC_LOG_TO(server->log_target(), 1,
                 "rpcadmin: Unable to parse query bindings proc request\n");
      response.set_status(kInvalid);
      return Reply(context, response);
    }
    if (request.start() != 0) {
      const bool paged = admin->results_held && Page(admin->reply(), request.start(), &response);
      response.set_status(paged ? 0 : kInvalid);
      return Reply(context, response);
    }
    if (admin->query_in_progress || admin->results_held) {
      response.set_status(kAgain);
      return Reply(context, response);
    }
    fs::QueryBindingsResponse &held = admin->reply();
    held.Clear();
    const IpAddr filter = RequestedAddress(request);
    const bool failed_only = request.errorsonly();
    std::vector<RpcBinding *> seen;
    BindingTable *table = BindingTableOf(server->instance(), server->thread_index());
    table->ForEachListedPeer(filter, [&](RpcBinding *binding, int slot) {
      if (failed_only) seen.push_back(binding);
      if (failed_only && (slot != binding->CurrentPeerSlot() || binding->error_closes() == 0)) {
        return;
      }
      Describe(binding, slot, request.detailed(), held.add_connections());
    });
    // A failed-only listing reports each failure once.
    for (RpcBinding *binding : seen) binding->ResetErrorCloses();
    Page(held, 0, &response);
    if (held.connections_size() >= kBindingsPageSize) {
      admin->query_in_progress = admin->results_held = true;
      admin->HoldResults(kHoldMs);
    }
    response.set_status(0);
    return Reply(context, response);
  }

  static int RemoveAddress(RpcServer *server, RpcCallContext *context, int32_t length,
                           const uint8_t *bytes) {
    fs::RemoveBindingRequest request;
    fs::RemoveBindingResponse response;
    if (!request.ParseFromArray(bytes, length)) {
      RPC_LOG_TO(server->log_target(), 1,
                 "rpcadmin: Unable to parse remove binding proc request\n");
      response.set_status(kInvalid);
      return Reply(context, response);
    }
    const IpAddr address = RequestedAddress(request);
    char text[kIpTextSize] = "Invalid IP";
    if (address.IsValid()) address.Format(text, sizeof text);
    RPC_LOG_TO(server->log_target(), 0, "rpcadmin: remove connection to %s \n", text);
    // Every peer at the address is closed and left Disabled, so that no
    // call connects to it again; the caller's own connection is answered
    // first and kept.
    std::vector<std::pair<RpcBinding *, int>> matched;
    BindingTable *table = BindingTableOf(server->instance(), server->thread_index());
    table->ForEachListedPeer(address, [&](RpcBinding *binding, int slot) {
      const RpcBinding::PeerSlot &peer = binding->peers_[slot];
      const IpAddr &at = peer.connection ? peer.connection->peer() : binding->addresses_[slot];
      if (AddressMatches(at, address)) matched.emplace_back(binding, slot);
    });
    for (const auto &entry : matched) {
      RpcBinding::PeerSlot &peer = entry.first->peers_[entry.second];
      if (peer.connection && peer.connection == context->connection) continue;
      if (peer.connection) peer.connection->Close(107);
      peer.state = RpcBinding::PeerState::kDisabled;
      entry.first->NoteCurrentPeer();
    }
    response.set_status(matched.empty() ? kNoEntry : 0);
    return Reply(context, response);
  }

  struct ContextWalk {
    int start;
    int max;
    int seen = 0;
    fs::QueryContextsResponse *response;
  };

  static bool AddContext(const RpcCallContext &context, void *user) {
    auto *walk = static_cast<ContextWalk *>(user);
    if (walk->seen++ < walk->start) return true;
    if (walk->response->contexts_size() == walk->max) {
      walk->response->set_more(true);
      return false;
    }
    fs::RpcContextInfo *info = walk->response->add_contexts();
    info->set_contextid(reinterpret_cast<uintptr_t>(&context));
    info->set_num2(reinterpret_cast<uintptr_t>(context.connection));
    info->set_sock(context.socket);
    info->set_state(context.state);
    info->set_epoch(context.binding_epoch);
    info->set_proc(static_cast<int32_t>(context.header.progproc() & 0xffff));
    info->set_line(context.source_line);
    if (context.source_file) info->set_file(context.source_file);
    info->set_timems(static_cast<uint64_t>(context.arrival_ms));
    if (context.client_address.IsValid()) {
      context.client_address.ToIpAddrMsg(info->mutable_peeripaddr());
    }
    // The peer's port as the socket sees it (an accepted connection's
    // binding holds this side's port).
    SocketAddr peer;
    if (context.socket >= 0 && GetPeerIp(context.socket, &peer)) info->set_num12(peer.port);
    return true;
  }

  static int QueryContexts(RpcServer *server, RpcCallContext *context, int32_t length,
                           const uint8_t *bytes) {
    fs::QueryContextsRequest request;
    fs::QueryContextsResponse response;
    if (!request.ParseFromArray(bytes, length)) {
      RPC_LOG_TO(server->log_target(), 1,
                 "rpcadmin: Unable to parse query contexts proc request\n");
      response.set_status(kInvalid);
      return Reply(context, response);
    }
    ContextWalk walk{request.start(),
                     request.count() != 0 ? request.count() : kDefaultContextsCount, 0, &response};
    response.set_more(false);
    ForEachCallContextInUse(server->instance(), server->thread_index(), AddContext, &walk);
    response.set_count(response.contexts_size());
    response.set_status(0);
    return Reply(context, response);
  }

  // The RDMA procedures: the transport hook fills the response and ends it
  // through the continuation, whose result becomes its status and which
  // replies on this RPC thread; without a hook the status is 129.
  template <typename Request, typename Response>
  struct RdmaExchange {
    WorkItemHeader item{};
    RpcCallContext *context = nullptr;
    int instance = 0;
    int cpu = 0;
    Request request;
    Response response;
    RdmaAdminCall call;

    static void Done(void *data, int32_t result) {
      auto *exchange = static_cast<RdmaExchange *>(data);
      exchange->response.set_status(result);
      PostToSlot(exchange->instance, exchange->cpu, &exchange->item, SendReply, exchange, 0);
    }
    static void SendReply(void *data, int32_t) {
      auto *exchange = static_cast<RdmaExchange *>(data);
      Reply(exchange->context, exchange->response);
      delete exchange;
    }
  };

  template <typename Request, typename Response>
  static int Rdma(RpcServer *server, RpcCallContext *context, int32_t length,
                  const uint8_t *bytes, const char *what,
                  void (*hook)(const void *, TransportContinuation, void *)) {
    auto *exchange = new RdmaExchange<Request, Response>;
    if (!exchange->request.ParseFromArray(bytes, length)) {
      delete exchange;
      RPC_LOG_TO(server->log_target(), 1, "rpcadmin: Unable to parse %s proc request\n", what);
      return ReplyStatus<Response>(context, kInvalid);
    }
    exchange->context = context;
    exchange->instance = server->instance();
    exchange->cpu = RpcCpuOfThreadIndex(server->thread_index());
    exchange->call.request = &exchange->request;
    exchange->call.response = &exchange->response;
    hook(&exchange->call, RdmaExchange<Request, Response>::Done, exchange);
    return 0;
  }

  // Whether the binding's connection is local: not reached through its
  // external addresses, and its first address one of the server's own.
  static bool IsLocalBinding(RpcBinding *binding) {
    return (binding->flags_.load() & 0x02) == 0 && binding->first_address_local();
  }

  static int Shutdown(RpcServer *server, RpcBinding *binding, RpcCallContext *context,
                      int32_t length, const uint8_t *bytes) {
    const RpcLogTarget log = server->log_target();
    fs::RpcShutdownRequest request;
    int status = kInvalid;
    char own[16];
    GetRpcServiceName(own);
    const fs::CredentialsMsg &creds = context->credentials;
    if (!binding->secure()) {
      RPC_LOG_TO(log, 0, "rpcadmin failing shutdown: not a secure cluster\n");
    } else if ((context->flags & kContextCredentials) == 0) {
      RPC_LOG_TO(log, 0, "rpcadmin failing shutdown: credentials are missing\n");
    } else if (!request.ParseFromArray(bytes, length)) {
      RPC_LOG_TO(log, 0, "rpcadmin: Unable to parse Shutdownproc request\n");
    } else if (!request.has_servicename()) {
      RPC_LOG_TO(log, 0, "rpcadmin failing shutdown: service name is missing\n");
    } else if (request.servicename().size() > 15 ||
               std::strncmp(request.servicename().c_str(), own, 16) != 0) {
      RPC_LOG_TO(log, 0, "rpcadmin failing shutdown: service name mismatch %s %s\n",
                 request.servicename().c_str(), own);
    } else if (!creds.has_uid()) {
      RPC_LOG_TO(log, 0, "rpcadmin failing shutdown: uid is missing in creds\n");
    } else if (creds.uid() != 0 && creds.uid() != static_cast<uint32_t>(getuid())) {
      RPC_LOG_TO(log, 0, "rpcadmin failing shutdown: uid %u is not allowed\n", creds.uid());
      status = 1;
    } else if (!IsLocalBinding(binding)) {
      char text[kPeerTextSize];
      binding->FormatCurrentPeer(text, sizeof text);
      RPC_LOG_TO(log, 0, "rpcadmin failing shutdown: non local request %s\n", text);
    } else {
      status = 0;
    }
    fs::RpcShutdownResponse response;
    response.set_status(status);
    auto *end = new ShutdownReply;
    end->log = log;
    end->granted = status == 0;
    end->service = request.servicename();
    OutgoingReply reply;
    reply.message = &response;
    reply.completion = ShutdownReply::Sent;
    reply.user_data = end;
    return QueueReply(context, std::move(reply));
  }
};

// The timer that drops a held listing; it outlives its server when that
// goes first.
struct RpcAdminServer::HoldTimer {
  WorkItemHeader item{};
  RpcAdminServer *admin = nullptr;
};

RpcAdminServer::~RpcAdminServer() {
  if (hold_timer_) hold_timer_->admin = nullptr;
}

void RpcAdminServer::HoldResults(uint64_t delay_ms) {
  auto *timer = new HoldTimer;
  timer->admin = this;
  hold_timer_ = timer;
  DispatchAddTimer(delay_ms, DropHeldResults, timer, 0, 0, &timer->item);
}

void RpcAdminServer::DropHeldResults(void *data, int32_t) {
  auto *timer = static_cast<HoldTimer *>(data);
  if (RpcAdminServer *admin = timer->admin) {
    admin->hold_timer_ = nullptr;
    admin->results_held = admin->query_in_progress = false;
    admin->reply_.Clear();
  }
  delete timer;
}

const char *LocalUserPeerRefusal(RpcBinding *binding, const RpcCallContext *context) {
  return RpcAdminCalls::Refusal(binding, context);
}

int ServeRpcAdminCall(RpcAdminServer *admin, RpcBinding *binding, RpcCallContext *context,
                      uint16_t procedure, int32_t length, const uint8_t *request) {
  RpcServer *server = admin->server();
  if (procedure < fs::TraceLevelProc || procedure > fs::RdmaListEndPointProc || procedure == 4) {
    RPC_LOG_TO(server->log_target(), 0, "rpcadmin: Got a request for proc %d\n", procedure);
    return RpcBinding::ReplyUnknownProcedure(context);
  }
  // The shutdown has checks of its own: a secure call of the process's
  // user (or root) over a local binding.
  const char *why = procedure == fs::RpcShutdownProc ? nullptr
                                                     : RpcAdminCalls::Refusal(binding, context);
  if (why) {
    char text[kIpTextSize] = "Invalid IP";
    SocketAddr peer;
    if (GetPeerIp(context->socket, &peer)) peer.ip.Format(text, sizeof text);
    RPC_LOG_TO(server->log_target(), 0, "rpcadmin: refusing proc %d from [%s]:%u: %s\n",
               procedure, text, peer.port, why);
    return ReplyStatusOf(context, procedure, kRefused);
  }
  switch (procedure) {
    case fs::TraceLevelProc: return RpcAdminCalls::TraceLevel(server, context, length, request);
    case fs::QueryBindingProc: return RpcAdminCalls::QueryBindings(admin, context, length, request);
    case fs::RemoveIpFromBindingProc:
      return RpcAdminCalls::RemoveAddress(server, context, length, request);
    case fs::QueryContextProc:
      return RpcAdminCalls::QueryContexts(server, context, length, request);
    case fs::RpcShutdownProc:
      return RpcAdminCalls::Shutdown(server, binding, context, length, request);
    case fs::RdmaDumpServerInfoProc:
      return RpcAdminCalls::Rdma<fs::RdmaDumpServerInfoRequest, fs::RdmaDumpServerInfoResponse>(
          server, context, length, request, "rdma dump server info", HookDumpServerInfo);
    default:  // RdmaListEndPointProc
      return RpcAdminCalls::Rdma<fs::RdmaListEndPointRequest, fs::RdmaListEndPointResponse>(
          server, context, length, request, "rdma list end point", HookListEndPoints);
  }
}

}  // namespace tesk
