#include "fs/client/client_debug.h"

#include <unistd.h>

#include <cstdlib>

#include "async/async_slab_registry.h"
#include "clientdebug.pb.h"
#include "fileserver.pb.h"
#include "fs/client/client_locations.h"
#include "fs/client/fenn_client.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "rpc/binding/rpc_binding.h"
#include "rpc/connection/local_user_peer.h"
#include "rpc/programs/rpc_call_context.h"
#include "rpc/runtime/rpc_log.h"
#include "rpc/server/rpc_threads.h"
#include "security.pb.h"

namespace tesk {

namespace {

constexpr int32_t kRefused = kDenied;
constexpr int32_t kNotKept = kNotImplemented;

std::string StatusReply(int32_t status) {
  fs::ClientDebugResponse reply;
  reply.set_status(status);
  return reply.SerializeAsString();
}

// The value a request carries, false when it does not parse.
bool RequestValue(uint16_t procedure, const std::string &bytes, int64_t *value) {
  switch (procedure) {
    case fs::CidInfoProc: {
      fs::GetCidInfoRequest request;
      if (!request.ParseFromString(bytes)) return false;
      *value = request.cid();
      return true;
    }
    case fs::CidCacheRefreshProc: {
      fs::CidCacheRefreshRequest request;
      if (!request.ParseFromString(bytes)) return false;
      *value = request.cid();
      return true;
    }
    case fs::ServerInvalidProc: {
      fs::ServerInvalidRequest request;
      if (!request.ParseFromString(bytes)) return false;
      *value = request.serverindex();
      return true;
    }
    case fs::GrixInfoProc: {
      fs::GetGrixInfoRequest request;
      if (!request.ParseFromString(bytes)) return false;
      *value = request.row();
      return true;
    }
    case fs::GetClientAsyncWAsProc: {
      fs::PrintServerRequest request;  // its fields are not read
      *value = 0;
      return request.ParseFromString(bytes);
    }
    default:
      return false;
  }
}

}  // namespace

std::string ClientLocations::DebugAnswer(uint16_t, int64_t) { return StatusReply(kNotKept); }

bool ClientDebugEnabled(const char *value) { return value != nullptr && atoi(value) == 1; }

std::string ClientDebugAnswer(const IpAddr &peer, const fs::Ticket *ticket, uint32_t uid,
                              uint16_t procedure, const std::string &request,
                              ClientLocations *locations) {
  if (!peer.IsLoopback() || ticket == nullptr || ticket->usercreds().uid() != uid) {
    TESK_TRACE(Client, Error, "client debug request refused for procedure %d",
               static_cast<int>(procedure));
    return StatusReply(kRefused);
  }
  return ClientDebugAnswerToOwnUser(procedure, request, locations);
}

std::string ClientDebugAnswerToOwnUser(uint16_t procedure, const std::string &request,
                                       ClientLocations *locations) {
  int64_t value = 0;
  if (!RequestValue(procedure, request, &value)) {
    switch (procedure) {
      case fs::CidInfoProc:
        RPC_LOG(0, "ClientDebug: Unable to parse GetCidInfoProc request\n");
        break;
      case fs::CidCacheRefreshProc:
        RPC_LOG(0, "ClientDebug: Unable to parse CidCacheRefreshProc request\n");
        break;
      case fs::ServerInvalidProc:
        RPC_LOG(0, "ClientDebug: Unable to parse ServerInvalidProc request\n");
        break;
      case fs::GrixInfoProc:
        RPC_LOG(0, "ClientDebug: Unable to parse GetGrixInfoProc request\n");
        break;
      case fs::GetClientAsyncWAsProc:
        RPC_LOG(0, "ClientDebug: Unable to parse GetClientAsyncWAsProc request\n");
        break;
      default:
        break;
    }
    return StatusReply(kInvalid);
  }
  if (procedure == fs::GetClientAsyncWAsProc) return ClientAsyncWorkAreasAnswer(nullptr, request);
  if (locations == nullptr) return StatusReply(kInvalid);
  // The status says what the cache found: 0 done, 2 no such entry.
  return locations->DebugAnswer(procedure, value);
}

std::string ClientAsyncWorkAreasAnswer(const char *refusal, const std::string &request) {
  DumpPeer peer;
  if (refusal == nullptr) {
    peer.authenticated = true;
    peer.loopback = true;
    peer.uid = static_cast<uint32_t>(geteuid());
  } else {
    TESK_TRACE(Client, Error, "work areas in flight refused: %s", refusal);
  }
  fs::PrintServerResponse response;
  ServeAsyncWorkAreaDump(ProcessAsyncSlabRegistry(), peer, static_cast<uint32_t>(geteuid()),
                         reinterpret_cast<const uint8_t *>(request.data()),
                         static_cast<int32_t>(request.size()), &response);
  return response.SerializeAsString();
}

// The peer is judged by its socket (real peer address, the kernel's owner
// of its end) and, on a secure cluster, by its ticket: the check of the
// RPC administration program.
int ClientDebugProgram::HandleCall(RpcBinding *binding, RpcCallContext *context,
                                   uint16_t procedure, int32_t request_length,
                                   const uint8_t *request) {
  if (procedure < fs::CidInfoProc || procedure > fs::GetClientAsyncWAsProc) {
    RPC_LOG(0, "ClientDebug: Got a request for proc %d\n", procedure);
    return RpcBinding::ReplyUnknownProcedure(context);
  }
  if (const char *why = LocalUserPeerRefusal(binding, context)) {
    TESK_TRACE(Client, Error, "client debug request refused for procedure %d: %s",
               static_cast<int>(procedure), why);
    return RpcBinding::ReplyRaw(context, StatusReply(kRefused));
  }
  const std::string bytes(reinterpret_cast<const char *>(request),
                          request && request_length > 0 ? size_t(request_length) : 0);
  FennClient *client = FirstFennClient();
  return RpcBinding::ReplyRaw(
      context,
      ClientDebugAnswerToOwnUser(procedure, bytes, client ? client->locations() : nullptr));
}

void RegisterClientDebugProgram() {
  if (!ClientDebugEnabled(getenv("TESK_ENABLE_CLIENT_DEBUG_TOOL"))) return;
  // Kept for the process: a registration outlives its client object, and
  // calls already queued for the program may still run on it.
  auto *program = new ClientDebugProgram;
  // Slots 0 .. started threads - 1; one among them whose start failed (a
  // higher slot started instead) has no server to serve it.
  for (int slot = 0; slot < StartedRpcThreadCount(); ++slot) {
    if (GetRpcThreadServer(slot) != nullptr) RegisterRpcProgram(program, slot);
  }
  TESK_TRACE(Client, Info, "client debugging is enabled");
}

}  // namespace tesk
