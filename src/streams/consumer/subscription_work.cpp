// What a subscription work item does: asks the stream server for this
// consumer's partitions of its topics, applies the pending partition lists
// (revoking and assigning through the rebalance callback) and acknowledges
// them; and registers a subscribed stream with its server's heartbeat.
#include <algorithm>
#include <cstdlib>

#include "fs/client/fenn_client.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "streams/consumer/consumer_clock.h"
#include "streams/consumer/heartbeat_items.h"
#include "streams/consumer/listener_impl.h"
#include "streams/consumer/listener_topic_entry.h"
#include "streams/consumer/subscription_queue.h"

namespace tesk {

namespace {

// The synchronous subscription test delay, when set above 0.
int64_t SyncSubscriptionDelayMs() {
  const char *text = std::getenv("TESK_STREAMS_TEST_SYNC_SUBSCRIPTION_DELAY_MS");
  if (text == nullptr) return 0;
  char *end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  return end != text && value > 0 ? value : 0;
}

}  // namespace

std::unique_ptr<PendingTopicUpdate> PendingUpdateOf(const fs::TopicSubscription &subscription) {
  auto update = std::make_unique<PendingTopicUpdate>();
  update->status = static_cast<int32_t>(subscription.status());
  if (update->status == 0) {
    update->feedIds.assign(subscription.feedids().begin(), subscription.feedids().end());
    update->assignSeq = subscription.updateseq();
  }
  update->topicUniq = subscription.topicuniq();
  update->newTopic = subscription.newtopic();
  update->hasTag = subscription.has_tag();
  if (update->hasTag) update->tag = subscription.tag();
  return update;
}

int ListenerImpl::RunSubscriptionItem(SubscriptionWorkItem *item, void *env) {
  int result = 0;
  bool closing = false;
  bool skip = false;
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    closing = markedForClose_;
    // A wake-up ends a poll's work, never the leave of a close.
    if (!asyncSubscriptionCallbackEnabled_ && wakeupRequested_ && !closing) {
      wakeupRequested_ = false;
      result = kInterrupted;
      skip = true;
    }
  }
  if (!skip && closing && item->type != SubscriptionWorkItem::kUnsubscribe) {
    result = kInvalid;
    skip = true;
  }
  if (!skip) {
    int err = 0;
    if (item->type != SubscriptionWorkItem::kTopicUpdates) {
      err = ProcessSubscriptionRequest(item, env);
      if (err != 0) {
        TESK_TRACE(StreamsClient, Debug, "Got an err %d from ProcessSubscriptionRequest", err);
      }
    }
    if (err == 0) ProcessTopicUpdates(item, env);
  }
  std::unique_lock<std::mutex> lock(stateLock_);
  if (asyncSubscriptionCallbackEnabled_ && item->type == SubscriptionWorkItem::kFullRediscovery) {
    topicSubscriptionPending_ = false;
    topicSubscriptionCond_.notify_all();
  }
  item->queue->FinishWorkItem(item, true);
  return result;
}

int ListenerImpl::ProcessSubscriptionRequest(SubscriptionWorkItem *item, void *env) {
  fs::SubscriptionRequest request;
  const std::string stream = item->queue->streamName;
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    request.set_listenerid(listenerId_);
  }
  request.set_groupid(config().groupId());
  request.set_pid(pid_);
  request.set_clientid(config().clientId());
  const bool full = item->type == SubscriptionWorkItem::kFullRediscovery;
  TESK_TRACE(StreamsClient, Debug, "Full rediscovery rpc %d for %s", static_cast<int>(full),
             stream);
  request.set_fullrediscovery(full);
  for (ListenerTopicEntry *entry : item->topics) {
    const std::string topic(entry->topicName());
    if (item->type == SubscriptionWorkItem::kUnsubscribe) {
      TESK_TRACE(StreamsClient, Debug, "sending unsubscription request for topic %s", topic);
      request.add_unsubscribetopics(topic);
    } else {
      TESK_TRACE(StreamsClient, Debug, "sending subscription request for topic %s", topic);
      request.add_subscribetopics(topic);
    }
  }
  fs::SubscriptionResponse response;
  const int err = SendSubscriptionRequest(stream, &request, &response);
  if (!asyncSubscriptionCallbackEnabled_) {
    if (const int64_t delay = SyncSubscriptionDelayMs()) {
      TESK_TRACE(StreamsClient, Debug, "Delaying synchronous subscription request by %d ms",
                 static_cast<int>(delay));
      ConsumerSleepMs(delay);
    }
  }
  std::unique_lock<OwnedMutex> subscriptions(subscriptionLock_);
  std::unique_lock<std::mutex> lock(stateLock_);
  if (markedForClose_) return err;
  if (err != 0) {
    TESK_TRACE(StreamsClient, Debug,
               "Got a %d error from server, calling full rediscovery for  stream %s", err, stream);
    if (full) {
      for (ListenerTopicEntry *entry : item->topics) {
        if (entry->pendingUpdate != nullptr) continue;
        entry->pendingUpdate = std::make_unique<PendingTopicUpdate>();
        entry->pendingUpdate->status = err;
      }
    } else {
      RunFullRediscovery(env, stream, &lock);
    }
    return err;
  }
  for (const fs::TopicSubscription &subscription : response.topics()) {
    auto found = std::find_if(item->topics.begin(), item->topics.end(), [&](ListenerTopicEntry *e) {
      return e->topicName() == subscription.topic();
    });
    if (found == item->topics.end()) {
      TESK_TRACE(StreamsClient, Error, "Server sent an unknown topic %s", subscription.topic());
      continue;
    }
    ListenerTopicEntry *entry = *found;
    if (entry->pendingUpdate != nullptr &&
        entry->pendingUpdate->assignSeq >= subscription.updateseq()) {
      continue;
    }
    TESK_TRACE(StreamsClient, Debug, "Server assignSeqNum %ld, nFeeds %d",
               static_cast<long>(subscription.updateseq()), subscription.feedids_size());
    entry->SetPendingUpdate(PendingUpdateOf(subscription));
  }
  // A stream with subscriptions is carried by its server's heartbeat from
  // its first subscription on, so that the member hears of the group's
  // rebalances at once and is not forgotten by the server meanwhile.
  if (item->type != SubscriptionWorkItem::kUnsubscribe) RegisterStreamHeartbeat(item->queue);
  return 0;
}

int32_t ListenerImpl::ApplyPendingTopicUpdate(ListenerTopicEntry *entry,
                                              std::vector<TolvanTopicFeed *> *added,
                                              std::vector<TolvanTopicFeed *> *removed,
                                              bool *newTopic) {
  std::unique_ptr<PendingTopicUpdate> update = std::move(entry->pendingUpdate);
  const std::vector<int32_t> &ids = update->feedIds;
  for (int32_t id : ids) {
    if (entry->HasFeed(id)) continue;
    TolvanTopicFeed *partition = entry->NewFeed(id, 0);
    entry->feeds.push_back(partition);
    added->push_back(partition);
  }
  std::vector<TolvanTopicFeed *> kept;
  for (TolvanTopicFeed *partition : entry->feeds) {
    if (std::find(ids.begin(), ids.end(), partition->feedId()) != ids.end()) {
      kept.push_back(partition);
    } else {
      removed->push_back(partition);
    }
  }
  entry->feeds = std::move(kept);
  entry->updateSeqNum = update->assignSeq;
  entry->topicUniq = update->topicUniq;
  *newTopic = update->newTopic;
  if (update->status == 0 && update->hasTag) entry->ApplyTag(update->tag);
  return update->status;
}

void ListenerImpl::ProcessTopicUpdates(SubscriptionWorkItem *item, void *env) {
  {
    std::unique_lock<OwnedMutex> subscriptions(subscriptionLock_);
    std::unique_lock<std::mutex> lock(stateLock_);
    if (markedForClose_) return;
    for (ListenerTopicEntry *entry : item->topics) {
      if (markedForClose_) return;
      if (entry->pendingUpdate == nullptr) continue;
      TESK_TRACE(StreamsClient, Debug, "%s:Processing for topic %s updateSeqNum %ld", listenerId_,
                 entry->fullName(), static_cast<long>(entry->pendingUpdate->assignSeq));
      std::vector<TolvanTopicFeed *> added, removed;
      bool newTopic = false;
      const int32_t err = ApplyPendingTopicUpdate(entry, &added, &removed, &newTopic);
      TESK_TRACE(StreamsClient, Debug,
                 "%s:Adding %d feeds and removing %d feeds. newTopic %d. err %d", listenerId_,
                 static_cast<int>(added.size()), static_cast<int>(removed.size()),
                 static_cast<int>(newTopic), err);
      PauseFeeds(removed.data(), static_cast<uint32_t>(removed.size()), 0);
      ListenerRebalanceCallback *callback = rebalanceCallback_;
      if (callback != nullptr) callback->AddRef();
      if (config().autoOffsetReset() == TolvanConfig::kResetLatest && !added.empty() &&
          !newTopic) {
        const int32_t uniq = entry->topicUniq;
        lock.unlock();
        for (TolvanTopicFeed *partition : added) {
          // A failed query leaves no hint: nothing is skipped.
          int64_t last = 0;
          if (GetFeedStat(partition, uniq, &last) == 0) partition->SetStartOffset(last + 1);
        }
        lock.lock();
      }
      if (!removed.empty()) RemoveFeeds(env, removed, callback, &lock);
      if (!added.empty()) AddFeeds(env, added, entry, callback, &lock);
      for (TolvanTopicFeed *partition : removed) delete partition;
      if (callback != nullptr) callback->Release(env);
      if (err == kDenied) {
        TolvanTopicFeed topic(entry->streamName(), entry->topicName(), TolvanTopicFeed::kNoFeed);
        AddFeedError(&topic, err);
      }
    }
  }
  if (item->type == SubscriptionWorkItem::kUnsubscribe) return;
  fs::SubscriptionUpdateAck ack;
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    ack.set_listenerid(listenerId_);
    for (ListenerTopicEntry *entry : item->topics) {
      fs::TopicSubscription *topic = ack.add_topics();
      topic->set_topic(std::string(entry->topicName()));
      topic->set_updateseq(entry->updateSeqNum);
    }
  }
  ack.set_groupid(config().groupId());
  if (SendSubscriptionUpdateAck(item->queue->streamName, &ack) != 0) {
    std::lock_guard<std::mutex> lock(stateLock_);
    for (ListenerTopicEntry *entry : item->topics) entry->updateSeqNum = 0;
  }
}

void ListenerImpl::RegisterStreamHeartbeat(SubscriptionQueue *queue) {
  RpcBinding *binding = nullptr;
  if (FindMetaServerId(queue->streamName, &binding) != 0) return;
  CachedStream *stream = nullptr;
  if (OpenStreamAndCache(queue->streamName, true, &stream) != 0) return;
  if (queue->hbItem == nullptr || queue->hbItem->binding_ != binding) {
    if (queue->hbItem != nullptr) queue->hbItem->RemoveStream(queue);
    FennClient *client = stream->client();
    auto it = subscriberHBItems_.find({binding, client});
    SubscriberHBWorkItem *item = it != subscriberHBItems_.end()
                                     ? it->second
                                     : new SubscriberHBWorkItem(this, binding, client);
    item->AddStream(queue);
  }
  CloseStream(stream, 0);
}

}  // namespace tesk
