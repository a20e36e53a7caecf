// table/stream: a stream's table as the stream server sees it: the
// stream-server calls, message fetches into per-feed buffers, topic feed
// statistics, change-data records and the stream's view of its tablets.
// Uses table/common, table/rpc and src/table.
//
// The stream server's calls (program 37) as the stream consumer and
// producer make them: message fetches and heartbeats on a binding the
// caller holds; subscriptions, their acknowledgements, group joins, topic
// feed statistics and producer ids on the server of the tablet that holds
// a row key; log-compaction events on the server of the stream. Every call
// runs on its caller's thread and waits for the reply.
#pragma once

#include <cstdint>
#include <sys/uio.h>

#include <functional>
#include <string>
#include <vector>

#include "common.pb.h"
#include "table/common/api_common_rows.h"
#include "table/rpc/tablet_entry.h"
#include "tolvanserver.pb.h"

namespace google::protobuf {
class MessageLite;
}

namespace tesk {

class FennClient;
class InlineIovArray;
class RpcBinding;

constexpr uint16_t kTolvanServerProgram = 37;
enum TolvanServerProcedure : uint16_t {
  kMessageFetchProc = 1,
  kTopicFeedStatProc = 2,
  kListenerHeartbeatProc = 3,
  kListenerSubscriptionProc = 4,
  kListenerSubscrUpdateAckProc = 5,
  kTolvanJoinGroupProc = 6,
  kLogCompactionEventProc = 7,
  kInitPIDProc = 8,
};

// What the stream calls need of a stream's table: its name for log lines,
// its schema version, and the tablet cache's lookup and removal.
class StreamTableView {
 public:
  virtual ~StreamTableView() {}
  virtual std::string PathText() = 0;
  virtual uint64_t SchemaVersion() = 0;
  // 0 with the tablet holding `key`, or the lookup's error.
  virtual int GetTablet(KeyBytes key, TabletEntry *tablet) = 0;
  virtual void RemoveTablet(const TabletEntry &tablet) = 0;
};

// Host texts and ports of a container's servers and its master; 0 or an
// error.
using ContainerHostsLookup =
    std::function<int(uint32_t cid, std::vector<std::string> *hosts,
                      std::vector<uint16_t> *ports, std::string *masterHost,
                      uint16_t *masterPort)>;

// The per-call record of one message fetch, handed to the reply-data hook.
struct MessageFetchIovArg {
  const fs::MessageFetchRequest *request = nullptr;
  fs::MessageFetchResponse *response = nullptr;
  InlineIovArray *iovArray = nullptr;
  void *iov = nullptr;
  uint64_t iovLength = 0;
  uint8_t *ownedBuffer = nullptr;
  int32_t encryptedSize = 0;
  int32_t plainTotal = 0;
  // Set when the reply's row sizes and its data disagree, or a buffer
  // could not be had: the fetch then fails instead of reading rows.
  int error = 0;
};

// The reply-data hook of a message fetch: one buffer per feed with rows,
// sized from the reply's row sizes, or one buffer for encrypted data.
void SetupMessageFetchIovArg(void *arg, uint64_t pending, std::vector<iovec> *buffers);

class StreamServerCalls {
 public:
  explicit StreamServerCalls(FennClient *client);
  // Where the feed-statistics call finds a container's servers (by
  // default the client's container location cache).
  void SetContainerHostsLookup(ContainerHostsLookup lookup) { hosts_ = std::move(lookup); }

  int TolvanMessageFetchRPC(RpcBinding *binding, const fs::MessageFetchRequest *request,
                            fs::MessageFetchResponse *response, InlineIovArray *iovArray);
  int TolvanListenerHeartbeatRPC(RpcBinding *binding, fs::HeartbeatRequest *request,
                                 fs::HeartbeatResponse *response);
  int TolvanJoinGroup(StreamTableView *table, KeyBytes key, fs::JoinGroupRequest *request,
                      fs::JoinGroupResponse *response);
  int TolvanSubscription(StreamTableView *table, KeyBytes key, fs::SubscriptionRequest *request,
                         fs::SubscriptionResponse *response);
  int TolvanSubscriptionAck(StreamTableView *table, KeyBytes key,
                            fs::SubscriptionUpdateAck *ack);
  int InitProducerID(StreamTableView *table, fs::InitPIDRequest *request,
                     fs::InitPIDResponse *response);
  // `config` must be 0, 1 or 2; a topic is optional (null: the stream).
  int AddLogCompactionEvent(const fs::FidMsg &stream, int config, const char *topic,
                            size_t topicLength, int32_t topicUniq);

  // Statistics of the key range [start, end) merged over its tablets.
  int TolvanTopicFeedStat(StreamTableView *table, KeyBytes start, KeyBytes end,
                          fs::TopicFeedStatInfo *out, bool flag);
  int TolvanStatFeedsOnTablet(StreamTableView *table, const fs::FidMsg &tablet,
                              fs::TopicFeedStatResponse *response);

  // Times one key may be looked up again after 34 or 116 before the
  // feed-statistics walk gives up.
  static constexpr int kMaxTabletRefreshes = 10;

 private:
  struct LoopChoice {
    uint16_t procedure;
    bool usableTest;
    bool earlyEnd;     // reply statuses 34 and 116 end the loop at once
    bool slowLine;     // the producer-id slow-call line
    bool fidInNoServer;
    // A mirror or snapshot container without a master ends the loop with
    // 0 and nothing sent.
    bool mirrorEndsWithZero = false;
  };
  int TryLoop(const LoopChoice &choice, const fs::FidMsg &fid,
              const google::protobuf::MessageLite *request, google::protobuf::MessageLite *reply,
              int (*statusOf)(const google::protobuf::MessageLite &));
  int KeyedCall(const char *name, StreamTableView *table, KeyBytes key, uint16_t procedure,
                fs::FidMsg *fidField, fs::CredentialsMsg *creds,
                const google::protobuf::MessageLite *request, google::protobuf::MessageLite *reply,
                int (*statusOf)(const google::protobuf::MessageLite &), TabletEntry *tablet);
  int FeedStatPass(StreamTableView *table, const TabletEntry &tablet, const std::string &start,
                   KeyBytes end, bool flag, fs::TopicFeedStatResponse *response);
  void AddLastTabletServers(const fs::FidMsg &fid, fs::TopicFeedStatInfo *out);

  FennClient *client_;
  ContainerHostsLookup hosts_;
};

}  // namespace tesk
