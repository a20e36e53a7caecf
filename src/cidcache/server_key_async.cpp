#include "cidcache/server_key_async.h"

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "cidcache/server_key_retrieval.h"
#include "cidcache/server_key_steps.h"
#include "rpc/binding/rpc_binding.h"
#include "security/security.h"
#include "security/security_log.h"
#include "security/server_key_fetch.h"

namespace tesk {

namespace {

constexpr int kFetchSlot = 1;  // the first RPC thread's slot

void SendRequest(ServerKeyRetriever *r);

void RunCallback(void *data, int32_t result) {
  auto *r = static_cast<ServerKeyRetriever *>(data);
  r->callback(r->userData, result);
}

void Finish(ServerKeyRetriever *r, int result) {
  r->keyRequest.Clear();
  r->keyReply.Clear();
  r->ticketRequest.Clear();
  r->ticketReply.Clear();
  r->bindings.clear();
  r->cluster.clear();
  r->result = result;
  if (r->completionSlot == DispatchGetCpu()) {
    RunCallback(r, result);
    return;
  }
  SecDebug("Dispatching to CPU %d for the call back\n", r->completionSlot);
  DispatchToCpu(r->completionSlot, RunCallback, r, result, 0, &r->item);
}

void NextHost(ServerKeyRetriever *r) {
  if (++r->hostIndex < static_cast<int32_t>(r->bindings.size())) {
    SendRequest(r);
  } else {
    Finish(r, kNextGrix);
  }
}

void Retry(void *data, int32_t) { SendRequest(static_cast<ServerKeyRetriever *>(data)); }

// On the fetch slot with the exchange's RPC error.
void RequestDone(void *data, int32_t e) {
  auto *r = static_cast<ServerKeyRetriever *>(data);
  RpcBinding *binding = r->bindings[r->hostIndex];
  const int status = r->ticketFetch ? r->ticketReply.status() : r->keyReply.status();
  int result = 0;
  switch (ClassifyKeyReply(binding, e, status,
                           r->ticketFetch ? "GetServerTicketRequest" : "GetServerKeyRequest",
                           r->creds.uid(), &result)) {
    case KeyReplyStep::kNextHost:
      NextHost(r);
      return;
    case KeyReplyStep::kSameHostLater:
      r->delaySeconds = kBecomingMasterWaitSeconds;
      DispatchAddTimer(static_cast<uint64_t>(r->delaySeconds) * 1000, Retry, r, 0, 0, &r->item);
      return;
    case KeyReplyStep::kFinish:
      Finish(r, result);
      return;
    case KeyReplyStep::kStore:
      Finish(r,
             r->ticketFetch
                 ? StoreServerTicketReply(r->ticketReply, r->cluster.c_str(), r->keyType, binding)
                 : StoreServerKeyReply(r->keyReply, r->cluster.c_str(), r->creds, binding));
      return;
  }
}

// Runs where the binding completes the call; the fetch goes on on its slot.
void ReplyArrived(void *data, int32_t e) {
  auto *r = static_cast<ServerKeyRetriever *>(data);
  if (DispatchGetCpu() == kFetchSlot) {
    RequestDone(r, e);
  } else {
    DispatchToCpu(kFetchSlot, RequestDone, r, e, 0, &r->item);
  }
}

void SendRequest(ServerKeyRetriever *r) {
  RpcBinding *binding = r->bindings[r->hostIndex];
  if (binding == nullptr) {
    RequestDone(r, EINVAL);
    return;
  }
  r->keyReply.Clear();
  r->ticketReply.Clear();
  if (r->ticketFetch) {
    binding->SendRequest(kGrixProgram, kGetServerTicketProc, &r->ticketRequest, &r->ticketReply,
                         {}, {}, ReplyArrived, r);
  } else {
    binding->SendRequest(kGrixProgram, kGetServerKeyProc, &r->keyRequest, &r->keyReply, {}, {},
                         ReplyArrived, r);
  }
}

void Start(void *data, int32_t) {
  auto *r = static_cast<ServerKeyRetriever *>(data);
  r->hostIndex = 0;
  r->delaySeconds = 0;
  if (r->ticketFetch) {
    *r->ticketRequest.mutable_creds() = r->creds;
    r->ticketRequest.set_clustername(r->cluster);
    r->ticketRequest.set_keytype(r->keyType);
  } else {
    *r->keyRequest.mutable_creds() = r->creds;
    r->keyRequest.set_flag2(true);
  }
  if (r->bindings.empty()) {
    Finish(r, kNextGrix);
    return;
  }
  SendRequest(r);
}

void Fill(ServerKeyRetriever *r, RpcBinding *const *bindings, int count, const char *cluster,
          ServerKeyCallback callback, uint64_t userData) {
  if (bindings != nullptr && count > 0) r->bindings.assign(bindings, bindings + count);
  r->cluster = cluster;
  r->callback = callback;
  r->userData = userData;
  r->completionSlot = DispatchGetCpu();
}

// The blocking fetch: its first hand-over, the retriever of the chain
// and what the waiting caller needs.
struct ServerKeySyncCall {
  WorkItemHeader item{};
  ServerKeyRetriever retriever;
  std::mutex mutex;
  std::condition_variable cond;
  bool done = false;
  int32_t result = 0;
};

// The chain's callback, on the fetch slot.
void WakeSyncPopulateCaller(uint64_t userData, int error) {
  SecDebug("Waking up the sync populate server key call\n");
  auto *call = reinterpret_cast<ServerKeySyncCall *>(userData);
  std::lock_guard<std::mutex> lock(call->mutex);
  call->result = error;
  call->done = true;
  call->cond.notify_one();
}

}  // namespace

int FetchServerKeyFromGrix(RpcBinding *const *bindings, int count, const char *cluster) {
  if (cluster == nullptr) return EINVAL;
  SecDebug("Call to populate the server key for cluster %s.\n", cluster);
  if (!fs::Security::IsSecurityEnabled(cluster)) return 0;
  if (CheckServerTicket(cluster, fs::ServerKey) == 0) {
    SecInfo("Server Ticket already present.\n");
    return 0;
  }
  // The chain runs on this slot: waiting here would wait for ever.
  if (DispatchGetCpu() == kFetchSlot) {
    SecError("The sync call to populate the server key cannot wait on the RPC CPU %d\n",
             kFetchSlot);
    return EDEADLK;
  }
  if (const int loaded = SetServerTicketFile()) return loaded;
  auto call = std::make_unique<ServerKeySyncCall>();
  if (const int found = GrixKeyCredentials(cluster, &call->retriever.creds)) return found;
  Fill(&call->retriever, bindings, count, cluster, WakeSyncPopulateCaller,
       reinterpret_cast<uint64_t>(call.get()));
  call->retriever.completionSlot = kFetchSlot;
  SecDebug("Dispatching the sync call to populate the server key to RpC CPU\n");
  DispatchToCpu(kFetchSlot, Start, &call->retriever, 0, 0, &call->item);
  std::unique_lock<std::mutex> lock(call->mutex);
  call->cond.wait(lock, [&] { return call->done; });
  return call->result;
}

void InstallServerKeyFetch() { SetServerKeyFetch(&FetchServerKeyFromGrix); }

void ServerKeyRetriever::Reset() {
  keyRequest.Clear();
  keyReply.Clear();
  ticketRequest.Clear();
  ticketReply.Clear();
  ticketFetch = false;
  hostIndex = 0;
  delaySeconds = 0;
  bindings.clear();
  cluster.clear();
  keyType = fs::ServerKey;
  creds.Clear();
  result = 0;
}

void PopulateServerKeyAsync(RpcBinding *const *bindings, int count, const char *cluster,
                            bool keyStoreOnly, ServerKeyCallback callback, uint64_t userData,
                            ServerKeyRetriever *retriever) {
  retriever->Reset();
  if (cluster == nullptr) {
    callback(userData, EINVAL);
    return;
  }
  SecDebug("Call to populate the server key for cluster %s.\n", cluster);
  // A cluster without security is answered before any store is looked at.
  if (!fs::Security::IsSecurityEnabled(cluster) ||
      (keyStoreOnly ? HasServerKey(fs::ServerKey) : CheckServerTicket(cluster, fs::ServerKey)) ==
          0) {
    callback(userData, 0);
    return;
  }
  int error = SetServerTicketFile();
  if (error == 0) error = GrixKeyCredentials(cluster, &retriever->creds);
  if (error != 0) {
    callback(userData, error);
    return;
  }
  Fill(retriever, bindings, count, cluster, callback, userData);
  SecDebug("Dispatching the async call to populate server key to RPC CPU\n");
  DispatchToCpu(kFetchSlot, Start, retriever, 0, 0, &retriever->item);
}

void PopulateServerTicketAsync(RpcBinding *const *bindings, int count, const char *localCluster,
                               const char *cluster, fs::ServerKeyType type,
                               ServerKeyCallback callback, uint64_t userData,
                               ServerKeyRetriever *retriever) {
  retriever->Reset();
  if (cluster == nullptr || localCluster == nullptr) {
    callback(userData, EINVAL);
    return;
  }
  SecDebug("Call to populate the ticket for cluster %s.\n", cluster);
  if (!fs::Security::IsSecurityEnabled(localCluster) || CheckServerTicket(cluster, type) == 0) {
    callback(userData, 0);
    return;
  }
  const int error = GrixKeyCredentials(localCluster, &retriever->creds);
  if (error != 0) {
    callback(userData, error);
    return;
  }
  Fill(retriever, bindings, count, cluster, callback, userData);
  retriever->ticketFetch = true;
  retriever->keyType = type;
  SecDebug("Dispatching the async call to populate ticket to RPC CPU\n");
  DispatchToCpu(kFetchSlot, Start, retriever, 0, 0, &retriever->item);
}

}  // namespace tesk
