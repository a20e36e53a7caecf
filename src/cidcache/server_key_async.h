// The server key and server ticket fetches as chains of steps on the first
// RPC thread's slot (CPU 1): nothing blocks, a location server becoming
// master is waited for with a timer, and the caller's callback runs on the
// slot the fetch was started from. The caller owns the retriever and keeps
// it alive until the callback ran; it may reuse it afterwards.
//
//   ServerKeyRetriever retriever;
//   PopulateServerKeyAsync(bindings, n, "my.cluster", false, Done, cookie, &retriever);
//   // ... Done(cookie, 0) later, on this slot.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "grix.pb.h"
#include "rpc/runtime/dispatch.h"

namespace tesk {

class RpcBinding;

using ServerKeyCallback = void (*)(uint64_t userData, int error);

struct ServerKeyRetriever {
  WorkItemHeader item{};  // every hand-over and timer of the fetch
  fs::grix::GetServerKeyRequest keyRequest;
  fs::grix::GetServerKeyResponse keyReply;
  fs::grix::GetServerTicketRequest ticketRequest;
  fs::grix::GetServerTicketResponse ticketReply;
  bool ticketFetch = false;
  int32_t hostIndex = 0;
  int32_t delaySeconds = 0;
  std::vector<RpcBinding *> bindings;
  std::string cluster;
  fs::ServerKeyType keyType = fs::ServerKey;
  ServerKeyCallback callback = nullptr;
  uint64_t userData = 0;
  fs::CredentialsMsg creds;
  int32_t completionSlot = 0;
  int32_t result = 0;

  // Back to the state of a new retriever.
  void Reset();
};

// Fetches the cluster's server key (and stores the server ticket made from
// it) unless the key store already has the key (`keyStoreOnly`) or the
// ticket store the ticket. Early answers call back before the return.
void PopulateServerKeyAsync(RpcBinding *const *bindings, int count, const char *cluster,
                            bool keyStoreOnly, ServerKeyCallback callback, uint64_t userData,
                            ServerKeyRetriever *retriever);
// Fetches a server ticket of `type` for `cluster` with the credentials of
// the local cluster's server ticket, unless one is stored already.
void PopulateServerTicketAsync(RpcBinding *const *bindings, int count, const char *localCluster,
                               const char *cluster, fs::ServerKeyType type,
                               ServerKeyCallback callback, uint64_t userData,
                               ServerKeyRetriever *retriever);

}  // namespace tesk
