#include "table/stream_server_calls.h"

#include "fs/client/cid_cache_locations.h"
#include "fs/client/client_locations.h"
#include "fs/client/client_settings.h"
#include "fs/client/fenn_client.h"
#include "fs/client/reply_policy.h"
#include "fs/client/rpc_counters.h"
#include "platform/api_common_error_string.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "rpc/rpc_binding.h"

namespace tesk {

namespace {

constexpr int kAgain = 11;
constexpr int kNotServed = 40;
constexpr int kNoTicket = 127;
constexpr int kNoServerTicket = 20020;
constexpr int kOutsideTablet = 34;
constexpr int kStaleTablet = 116;

int64_t NowMs() { return CurrentClock().MonotonicNanos() / 1'000'000; }

template <typename Reply>
int StatusField(const google::protobuf::MessageLite &reply) {
  return static_cast<const Reply &>(reply).status();
}

int JoinStatus(const google::protobuf::MessageLite &reply) {
  return static_cast<const fs::JoinGroupResponse &>(reply).errcode();
}

int DefaultHosts(FennClient *client, uint32_t cid, std::vector<std::string> *hosts,
                 std::vector<uint16_t> *ports, std::string *master, uint16_t *masterPort) {
  auto *cache = dynamic_cast<CidCacheLocations *>(client->locations());
  if (cache == nullptr) return ClientLocations::kNoLocationServer;
  return cache->cache().GetServerHostsForCid(cid, hosts, ports, master, masterPort);
}

}  // namespace

StreamServerCalls::StreamServerCalls(FennClient *client) : client_(client) {
  hosts_ = [client](uint32_t cid, std::vector<std::string> *hosts, std::vector<uint16_t> *ports,
                    std::string *master, uint16_t *masterPort) {
    return DefaultHosts(client, cid, hosts, ports, master, masterPort);
  };
}

int StreamServerCalls::TryLoop(const LoopChoice &choice, const fs::FidMsg &fid,
                               const google::protobuf::MessageLite *request,
                               google::protobuf::MessageLite *reply,
                               int (*statusOf)(const google::protobuf::MessageLite &)) {
  ClientLocations *locations = client_->locations();
  if (locations == nullptr) return -ClientLocations::kNoLocationServer;
  RetryBudget budget;
  int serverIndex = 0;
  const int limit = TryLimit(locations->HardMount(), false);
  for (;;) {
    int error = 0;
    RpcBinding *binding = locations->GetBinding(fid.cid(), true, &serverIndex, &error, false);
    if (binding == nullptr) {
      if (choice.fidInNoServer)
        TESK_TRACE(Client, Error, "Rpc failed, %lld.%lld, no server found for cid %llu fid %llu.%llu.%llu",
                   static_cast<long long>(kTolvanServerProgram),
                   static_cast<long long>(choice.procedure),
                   static_cast<unsigned long long>(fid.cid()),
                   static_cast<unsigned long long>(fid.cid()),
                   static_cast<unsigned long long>(fid.cinum()),
                   static_cast<unsigned long long>(fid.uniq()));
      else
        TESK_TRACE(Client, Error, "Rpc failed, %lld.%lld, no server found for cid %llu",
                   static_cast<long long>(kTolvanServerProgram),
                   static_cast<long long>(choice.procedure),
                   static_cast<unsigned long long>(fid.cid()));
      // Nothing was sent, also for a mirror or snapshot container: the
      // caller gets the cache's error, never a success.
      return error > 0 ? -error : (error < 0 ? error : -ClientLocations::kNoLocationServer);
    }
    const int32_t threshold = Settings().slowOpsThresholdMs.load();
    const int64_t start = threshold > 0 ? NowMs() : 0;
    int rpcError = kAgain;
    int status = 0;
    if (!choice.usableTest || locations->IsServerUsable(fid.cid(), binding, serverIndex)) {
      RpcCounterInc(kTolvanServerProgram, choice.procedure);
      rpcError = binding->SendRequest(kTolvanServerProgram, choice.procedure, request, reply);
      RpcCounterDec(kTolvanServerProgram, choice.procedure);
      if (rpcError == 0) status = statusOf(*reply);
    }
    if (choice.slowLine && threshold > 0) {
      const int64_t elapsed = NowMs() - start;
      if (elapsed >= threshold) {
        char peer[kPeerTextSize] = "";
        binding->FormatCurrentPeer(peer, sizeof peer);
        TESK_TRACE(Client, Error, "req to server %s rpc %d.%d tablet %u.%u.%u took %ld ms",
                   peer, static_cast<int>(kTolvanServerProgram),
                   static_cast<int>(choice.procedure), fid.cid(), fid.cinum(), fid.uniq(),
                   static_cast<long>(elapsed));
      }
    }
    if (choice.earlyEnd && rpcError == 0 && (status == kOutsideTablet || status == kStaleTablet))
      return status;
    const int result = client_->HandleRpcReply(rpcError, status, kTolvanServerProgram,
                                               choice.procedure, binding, serverIndex, fid, true,
                                               budget, false, nullptr);
    if (result == 0 || result == kNotServed || result == kNoTicket || result == kNoServerTicket)
      return result;
    if (budget.numTries >= limit) return result;
  }
}

int StreamServerCalls::TolvanListenerHeartbeatRPC(RpcBinding *binding,
                                                  fs::HeartbeatRequest *request,
                                                  fs::HeartbeatResponse *response) {
  if (binding == nullptr) return -2;
  int result = client_->AddCredentials(request->mutable_creds(), nullptr, nullptr, nullptr);
  if (result == 0) {
    RpcCounterInc(kTolvanServerProgram, kListenerHeartbeatProc);
    result = binding->SendRequest(kTolvanServerProgram, kListenerHeartbeatProc, request,
                                  response);
    RpcCounterDec(kTolvanServerProgram, kListenerHeartbeatProc);
    if (result == 0 && response->has_status()) result = response->status();
  }
  if (result != 0) {
    char peer[kPeerTextSize] = "";
    binding->FormatCurrentPeer(peer, sizeof peer);
    TESK_TRACE(Client, Debug, "Failed with err %s to send heartbeat to server %s, binding %p",
               ApiCommonErrorString(result), peer, static_cast<void *>(binding));
  }
  return result;
}

int StreamServerCalls::KeyedCall(const char *name, StreamTableView *table, KeyBytes key,
                                 uint16_t procedure, fs::FidMsg *fidField,
                                 fs::CredentialsMsg *creds,
                                 const google::protobuf::MessageLite *request,
                                 google::protobuf::MessageLite *reply,
                                 int (*statusOf)(const google::protobuf::MessageLite &),
                                 StreamTablet *tablet) {
  int result = table->GetTablet(key, tablet);
  if (result != 0) {
    TESK_TRACE(Client, Error, "GetTabletEntry in %s failed with error %d", name, result);
    return result;
  }
  *fidField = tablet->fid;
  result = client_->AddCredentials(creds, nullptr, nullptr, nullptr);
  if (result != 0) return result;
  return TryLoop({procedure, false, true, false, false}, tablet->fid, request, reply, statusOf);
}

namespace {

enum class KeyedCallKind { kSubscription, kSubscriptionAck, kJoinGroup };

void LogKeyedFailure(KeyedCallKind kind, StreamTableView *table, const fs::FidMsg &fid,
                     int result) {
  const std::string path = table->PathText();
  const char *error = ApiCommonErrorString(result);
  const auto cid = static_cast<unsigned long long>(fid.cid());
  const auto cinum = static_cast<unsigned long long>(fid.cinum());
  const auto uniq = static_cast<unsigned long long>(fid.uniq());
  switch (kind) {
    case KeyedCallKind::kSubscription:
      if (result == kOutsideTablet)
        TESK_TRACE(Client, Debug, "Table %s, ERANGE in TollvanSubscription.", path);
      else
        TESK_TRACE(Client, Debug,
                   "TolvanSubscription failed for table %s, error = %s, fid %llu.%llu.%llu", path,
                   error, cid, cinum, uniq);
      return;
    case KeyedCallKind::kSubscriptionAck:
      if (result == kOutsideTablet)
        TESK_TRACE(Client, Debug, "Table %s, ERANGE in TollvanSubscriptionAck", path);
      else
        TESK_TRACE(Client, Error,
                   "TolvanSubscriptionAck failed for table %s, error = %s, fid %llu.%llu.%llu",
                   path, error, cid, cinum, uniq);
      return;
    case KeyedCallKind::kJoinGroup:
      if (result == kOutsideTablet)
        TESK_TRACE(Client, Debug, "Table %s, ERANGE in TolvanJoinGroup.", path);
      else
        TESK_TRACE(Client, Debug,
                   "TolvanJoinGroup failed for table %s, error = %s, fid %llu.%llu.%llu", path,
                   error, cid, cinum, uniq);
      return;
  }
}

}  // namespace

int StreamServerCalls::TolvanSubscription(StreamTableView *table, KeyBytes key,
                                          fs::SubscriptionRequest *request,
                                          fs::SubscriptionResponse *response) {
  StreamTablet tablet;
  int result = KeyedCall("TolvanSubscription", table, key, kListenerSubscriptionProc,
                         request->mutable_tabletfid(), request->mutable_creds(), request, response,
                         StatusField<fs::SubscriptionResponse>, &tablet);
  if (result != 0)
    LogKeyedFailure(KeyedCallKind::kSubscription, table, request->tabletfid(), result);
  return result;
}

int StreamServerCalls::TolvanSubscriptionAck(StreamTableView *table, KeyBytes key,
                                             fs::SubscriptionUpdateAck *ack) {
  StreamTablet tablet;
  fs::SubscriptionUpdateAckResponse response;
  int result = KeyedCall("TolvanSubscriptionAck", table, key, kListenerSubscrUpdateAckProc,
                         ack->mutable_tabletfid(), ack->mutable_creds(), ack, &response,
                         StatusField<fs::SubscriptionUpdateAckResponse>, &tablet);
  if (result != 0)
    LogKeyedFailure(KeyedCallKind::kSubscriptionAck, table, ack->tabletfid(), result);
  return result;
}

int StreamServerCalls::TolvanJoinGroup(StreamTableView *table, KeyBytes key,
                                       fs::JoinGroupRequest *request,
                                       fs::JoinGroupResponse *response) {
  StreamTablet tablet;
  int result = KeyedCall("TolvanJoinGroup", table, key, kTolvanJoinGroupProc,
                         request->mutable_metatabletfid(), request->mutable_creds(), request,
                         response, JoinStatus, &tablet);
  if (result != 0)
    LogKeyedFailure(KeyedCallKind::kJoinGroup, table, request->metatabletfid(), result);
  return result;
}

int StreamServerCalls::InitProducerID(StreamTableView *table, fs::InitPIDRequest *request,
                                      fs::InitPIDResponse *response) {
  fs::FidMsg fid = *request->mutable_tabletfid();
  int result = client_->AddCredentials(request->mutable_creds(), nullptr, nullptr, nullptr);
  if (result == 0)
    result = TryLoop({kInitPIDProc, true, false, true, true}, fid, request, response,
                     StatusField<fs::InitPIDResponse>);
  if (result != 0)
    TESK_TRACE(Client, Error, "InitProducerID failed for table %s, error = %s, fid %llu.%llu.%llu",
               table->PathText(), ApiCommonErrorString(result),
               static_cast<unsigned long long>(fid.cid()),
               static_cast<unsigned long long>(fid.cinum()),
               static_cast<unsigned long long>(fid.uniq()));
  return result;
}

int StreamServerCalls::AddLogCompactionEvent(const fs::FidMsg &stream, int config,
                                             const char *topic, size_t topicLength,
                                             int32_t topicUniq) {
  if (!fs::CompactionConfig_IsValid(config)) return 22;
  fs::LogCompactionEventRequest request;
  *request.mutable_streamfid() = stream;
  int result = client_->AddCredentials(request.mutable_creds(), nullptr, nullptr, nullptr);
  if (result != 0) return result;
  fs::LogCompactionEventMsgVal *event = request.mutable_eventmsgval();
  event->set_compaction(static_cast<fs::CompactionConfig>(config));
  if (topic != nullptr) {
    event->set_topic(topic, topicLength);
    event->set_topicuniq(topicUniq);
  }
  fs::LogCompactionEventResponse response;
  result = TryLoop({kLogCompactionEventProc, false, true, false, false}, stream, &request,
                   &response, StatusField<fs::LogCompactionEventResponse>);
  if (result == kOutsideTablet) {
    TESK_TRACE(Client, Debug, "ERANGE in AddLogCompactionEvent  Fid %llu.%llu.%llu",
               static_cast<unsigned long long>(stream.cid()),
               static_cast<unsigned long long>(stream.cinum()),
               static_cast<unsigned long long>(stream.uniq()));
    return result;
  }
  if (result == kNotServed) {
    TESK_TRACE(Client, Error,
               "AddLogCompactionEvent failed as krell.feature.db.streams.v6dot1.support feature "
               "not enabled, enable using 'teskcli cluster feature enable' command and retry ");
    return result;
  }
  if (result != 0) {
    TESK_TRACE(Client, Debug, "AddLogCompactionEvent failed error = %s, fid %llu.%llu.%llu",
               ApiCommonErrorString(result), static_cast<unsigned long long>(stream.cid()),
               static_cast<unsigned long long>(stream.cinum()),
               static_cast<unsigned long long>(stream.uniq()));
    return result;
  }
  return response.status();
}

}  // namespace tesk
