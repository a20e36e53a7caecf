// Heartbeats of a consumer to the stream servers, as work items that the
// consumer's heartbeat thread schedules every second and that run on the
// process-wide flusher threads: one group heartbeat per consumer in a
// consumer group (its replies carry the group's join status) and one
// subscription heartbeat per server the consumer has subscribed streams
// on (its replies carry new partition lists). Missed heartbeats lead to a
// new group set-up or to a full rediscovery of the subscriptions. State
// changes under the consumer's state lock.
#pragma once

#include <cstdint>
#include <map>

#include "fs/cache/plain_fid.h"

namespace tesk {

class AsyncReqBuffer;
class FennClient;
class ListenerImpl;
class RpcBinding;
class SubscriptionQueue;

class MetaServerHBWorkItem {
 public:
  static constexpr int32_t kMissedBeforeRecovery = 10;

  MetaServerHBWorkItem(ListenerImpl *listener, RpcBinding *binding, FennClient *client);
  virtual ~MetaServerHBWorkItem();
  MetaServerHBWorkItem(const MetaServerHBWorkItem &) = delete;
  MetaServerHBWorkItem &operator=(const MetaServerHBWorkItem &) = delete;

  // Runs on a flusher thread with its JNI environment (or null).
  virtual void Run(void *env) = 0;
  // Queues a run unless one is queued or running.
  virtual bool Schedule();

  ListenerImpl *const listener_;
  RpcBinding *binding_;
  FennClient *client_;
  int32_t missedHBs_ = 0;
  AsyncReqBuffer *pending_ = nullptr;
  bool scheduled_ = false;
};

class JoinerHBWorkItem : public MetaServerHBWorkItem {
 public:
  JoinerHBWorkItem(ListenerImpl *listener, RpcBinding *binding, FennClient *client);
  void Run(void *env) override;
};

struct PlainFidLess {
  bool operator()(const PlainFid &a, const PlainFid &b) const {
    if (a.cid != b.cid) return a.cid < b.cid;
    if (a.cinum != b.cinum) return a.cinum < b.cinum;
    return a.uniq < b.uniq;
  }
};

class SubscriberHBWorkItem : public MetaServerHBWorkItem {
 public:
  // Enters itself in the consumer's table of subscription heartbeats.
  SubscriberHBWorkItem(ListenerImpl *listener, RpcBinding *binding, FennClient *client);
  ~SubscriberHBWorkItem() override;

  void Run(void *env) override;
  bool Schedule() override;
  void AddStream(SubscriptionQueue *queue);
  // The last stream gone drops the creation hold.
  void RemoveStream(SubscriptionQueue *queue);
  void DropHold();
  int32_t streamCount() const { return nStreams_; }

 private:
  std::map<PlainFid, SubscriptionQueue *, PlainFidLess> streams_;
  int32_t nStreams_ = 0;
  bool stopping_ = false;
  int32_t holds_ = 1;
};

}  // namespace tesk
