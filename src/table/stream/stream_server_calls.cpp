#include "table/stream/stream_server_calls.h"

#include "fs/client/cid_cache_locations.h"
#include "fs/client/client_locations.h"
#include "fs/client/fenn_client.h"
#include "fs/client/rpc_counters.h"
#include "platform/api_common_error_string.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "rpc/binding/rpc_binding.h"
#include "table/rpc/table_call.h"

namespace tesk {

namespace {

constexpr int kNotServed = kSymlinkLoop;
constexpr int kOutsideTablet = kOutOfRange;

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
  if (client_->locations() == nullptr) return -ClientLocations::kNoLocationServer;
  // Nothing unsent is reported as done, also for a mirror or snapshot
  // container: the caller gets the cache's error (the feed statistics
  // alone end there with what was gathered).
  TableCallRules rules;
  if (choice.mirrorEndsWithZero) rules.mirror = MirrorRule::kEndWithZero;
  rules.form = choice.usableTest ? TableCallForm::kAdmin : TableCallForm::kRow;
  rules.program = kTolvanServerProgram;
  rules.procedure = choice.procedure;
  rules.endOnStale = choice.earlyEnd;
  rules.endOn40 = true;
  rules.passTable = false;
  TableCall call;
  FillTableCall(&call, client_, nullptr, ToPlainFid(fid), request, reply, statusOf);
  SetRpcNoServerLine(&call, kTolvanServerProgram, choice.procedure, choice.fidInNoServer);
  if (choice.slowLine) SetRpcSlowLine(&call, kTolvanServerProgram, choice.procedure);
  return RunTableCall(rules, &call);
}

int StreamServerCalls::TolvanListenerHeartbeatRPC(RpcBinding *binding,
                                                  fs::HeartbeatRequest *request,
                                                  fs::HeartbeatResponse *response) {
  if (binding == nullptr) return -kNoEntry;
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
                                 TabletEntry *tablet) {
  int result = table->GetTablet(key, tablet);
  if (result != 0) {
    TESK_TRACE(Client, Error, "GetTabletEntry in %s failed with error %d", name, result);
    return result;
  }
  ToFidMsg(tablet->fid, fidField);
  result = client_->AddCredentials(creds, nullptr, nullptr, nullptr);
  if (result != 0) return result;
  return TryLoop({procedure, false, true, false, false}, *fidField, request, reply, statusOf);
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
  TabletEntry tablet;
  int result = KeyedCall("TolvanSubscription", table, key, kListenerSubscriptionProc,
                         request->mutable_tabletfid(), request->mutable_creds(), request, response,
                         StatusField<fs::SubscriptionResponse>, &tablet);
  if (result != 0)
    LogKeyedFailure(KeyedCallKind::kSubscription, table, request->tabletfid(), result);
  return result;
}

int StreamServerCalls::TolvanSubscriptionAck(StreamTableView *table, KeyBytes key,
                                             fs::SubscriptionUpdateAck *ack) {
  TabletEntry tablet;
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
  TabletEntry tablet;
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
  if (!fs::CompactionConfig_IsValid(config)) return kInvalid;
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
