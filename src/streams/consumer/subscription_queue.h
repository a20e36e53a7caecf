// The subscription work of one stream of a consumer: work items queued per
// stream and run one at a time, on the process-wide flusher threads
// (asynchronous subscriptions) or by the consumer's poll. An item asks the
// stream server for this consumer's partitions of its topics, applies the
// pending partition lists the answers (and later the heartbeats) bring,
// and acknowledges them. Queues and items change under the consumer's
// state lock.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "common.pb.h"

namespace tesk {

class AsyncReqBuffer;
class ListenerImpl;
class ListenerTopicEntry;
class SubscriberHBWorkItem;
class SubscriptionQueue;

class SubscriptionWorkItem {
 public:
  enum Type : int32_t {
    kSubscribe = 0,
    kUnsubscribe = 1,
    kFullRediscovery = 2,
    kTopicUpdates = 3,
  };

  // Takes one count on each entry from the caller.
  SubscriptionWorkItem(int32_t type, std::vector<ListenerTopicEntry *> topics,
                       ListenerImpl *listener);
  ~SubscriptionWorkItem();
  SubscriptionWorkItem(const SubscriptionWorkItem &) = delete;
  SubscriptionWorkItem &operator=(const SubscriptionWorkItem &) = delete;

  // 0, 4 (a wake-up ended it unprocessed) or 22 (the consumer closes);
  // called without locks. Finishes the item (which is then gone).
  int Run(void *env);

  const int32_t type;
  std::vector<ListenerTopicEntry *> topics;
  SubscriptionQueue *queue = nullptr;
  AsyncReqBuffer *pending = nullptr;
  ListenerImpl *const listener_;
};

class SubscriptionQueue {
 public:
  SubscriptionQueue(ListenerImpl *listener, std::string streamName, const fs::FidMsg &streamFid);
  ~SubscriptionQueue();
  SubscriptionQueue(const SubscriptionQueue &) = delete;
  SubscriptionQueue &operator=(const SubscriptionQueue &) = delete;

  // Queues `item` (counted among the consumer's items); an idle queue of
  // an asynchronous consumer starts it on a flusher thread at once, unless
  // the consumer holds its subscription work.
  void Schedule(SubscriptionWorkItem *item);
  // An idle queue of an asynchronous consumer starts its first item.
  void StartQueued();
  // Ends `item`: the next one of an asynchronous queue starts, the
  // item's topic counts are dropped and the item deleted.
  void FinishWorkItem(SubscriptionWorkItem *item, bool lockHeld);
  // Moves every item to `destination` (poll's queues).
  void MoveWorkItems(SubscriptionQueue *destination);
  // Drops the items that never ran.
  void DropQueued();
  SubscriptionWorkItem *Front() const { return items_.empty() ? nullptr : items_.front(); }
  // Waits until the running item (if any) ended, then deletes the queue.
  void Close(std::unique_lock<std::mutex> *stateLock);

  const std::string streamName;
  const fs::FidMsg streamFid;
  bool busy = false;
  bool closing = false;
  SubscriberHBWorkItem *hbItem = nullptr;

 private:
  void StartAsync(SubscriptionWorkItem *item);

  ListenerImpl *const listener_;
  std::deque<SubscriptionWorkItem *> items_;
};

}  // namespace tesk
