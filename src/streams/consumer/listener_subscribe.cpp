// Subscriptions: topic lists, patterns and explicit partitions, the topic
// table, and the step that turns a subscription into partitions to read
// (server-assigned inside a consumer group, else from the topic meta rows).
#include <algorithm>

#include "fs/inode/inode.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "streams/consumer/feed_buffer.h"
#include "streams/consumer/listener_impl.h"
#include "streams/consumer/listener_topic_entry.h"
#include "streams/consumer/message_fetcher.h"
#include "streams/consumer/subscription_names.h"
#include "streams/consumer/subscription_queue.h"
#include "streams/consumer/topic_pattern.h"
#include "streams/row_keys.h"

namespace tesk {

// Builds the name under which topicTable_ holds the topic. The short names are filled in first, so
// the partition passed in is changed.
std::string PartitionTopicName(TolvanTopicFeed *partition) {
  partition->InitShortNames();
  return std::string(partition->shortStreamName()) + ":" + partition->topicName();
}

// Tells who picks the partitions. Topics or a pattern with a group id give true; the same without
// a group id, or explicit partitions even with one, give false. The answer rests on the mode
// flags, so they must be right before a refresh or an unsubscribe asks.
bool ListenerImpl::ServerAssigned() const {
  return !config().groupId().empty() && (topicsSubscribed_ || regexSubscribed_) &&
         !partitionsAssigned_;
}

// Replaces the topic subscription when called from outside. With `locksHeld`, the way
// FetchTopicsForRegex calls it, it only adds names to topicTable_; the refresh already under way
// picks them up.
int ListenerImpl::SubscribeTopics(void *env, const std::vector<std::string> &names,
                                  ListenerRebalanceCallback *callback, bool locksHeld) {
  // Both start out owning nothing and stay so when the caller holds the locks. Otherwise the state
  // lock, declared second, is released first.
  std::unique_lock<OwnedMutex> subscriptions;
  std::unique_lock<std::mutex> lock;
  if (!locksHeld) {
    if (!LockSubscriptions("Subscribe", &subscriptions)) return kDeadlock;
    lock = std::unique_lock<std::mutex>(stateLock_);
  }
  if (markedForClose_) {
    TESK_TRACE(StreamsClient, Error, "Subscribe failed as ListenerImpl is marked for close");
    return kInvalid;
  }
  if (partitionsAssigned_ || (!locksHeld && regexSubscribed_)) {
    TESK_TRACE(StreamsClient, Error,
               "Can not subscribe to topics after subscribing to partitions (%d) or regex (%d/%d)",
               static_cast<int>(partitionsAssigned_), static_cast<int>(regexSubscribed_),
               static_cast<int>(locksHeld));
    return kInvalid;
  }
  if (!locksHeld) {
    DropRegexSubscription();
    // Runs while rebalanceCallback_ is still the old one, so partitions dropped here are reported
    // to the callback that heard of their assignment.
    UnsubscribeAllTopics(env, &lock);
  }
  const int32_t type = config().groupId().empty() ? ListenerTopicEntry::kPlainTopic
                                                  : ListenerTopicEntry::kGroupTopic;
  for (size_t i = 0; i < names.size(); ++i) {
    std::string full;
    // A name that cannot be subscribed is passed over without failing the call.
    if (!SubscribableTopicName(names, i, &full)) continue;
    // A topic listed twice, or matched again by a pattern, keeps its present entry and with it the
    // partitions already known.
    if (topicTable_.count(full) == 0) AddTopic(new ListenerTopicEntry(full, type));
  }
  if (locksHeld) return 0;
  // Set before the refresh: ServerAssigned reads it there, and without it a group member would
  // resolve its partitions on the client side.
  topicsSubscribed_ = true;
  ReplaceRebalanceCallback(env, callback);
  TESK_TRACE(StreamsClient, Debug, "Setting callback %p", static_cast<const void *>(callback));
  subscriptionChanged_ = true;
  topicSubscriptionPending_ = true;
  RefreshStreamTopicSubscriptions(env, SubscriptionWorkItem::kSubscribe, nullptr, &lock);
  return 0;
}

int ListenerImpl::SubscribeRegex(void *env, const std::string &pattern,
                                 const std::string *blacklist,
                                 ListenerRebalanceCallback *callback) {
  std::unique_lock<OwnedMutex> subscriptions;
  if (!LockSubscriptions("SubscribeRegex", &subscriptions)) return kDeadlock;
  std::unique_lock<std::mutex> lock(stateLock_);
  if (markedForClose_) {
    TESK_TRACE(StreamsClient, Error, "subscribe failed as ListenerImpl is marked for close");
    return kInvalid;
  }
  if (topicsSubscribed_ || partitionsAssigned_) {
    TESK_TRACE(StreamsClient, Error,
               "Can not subscribe to regex after subscribing to topics (%d) or partitions (%d)",
               static_cast<int>(topicsSubscribed_), static_cast<int>(partitionsAssigned_));
    return kInvalid;
  }
  // The former pattern and its topics go first, so the new pattern starts with an empty topic
  // table.
  DropRegexSubscription();
  UnsubscribeAllTopics(env, &lock);
  auto include = NewTopicPattern(pattern);
  if (include == nullptr) return kInvalid;
  TESK_TRACE(StreamsClient, Debug, "Added regex subscription for %s", include->text);
  // Flag and pattern are both in place before the refresh, which scans for matching topics only
  // when it finds the two.
  regexSubscribed_ = true;
  regexPattern_ = std::move(include);
  if (blacklist != nullptr) {
    if (auto excluded = NewTopicPattern(*blacklist)) {
      TESK_TRACE(StreamsClient, Debug, "Added regex blacklist subscription for %s",
                 excluded->text);
      regexBlacklist_ = std::move(excluded);
    }
  }
  ReplaceRebalanceCallback(env, callback);
  subscriptionChanged_ = true;
  RefreshStreamTopicSubscriptions(env, SubscriptionWorkItem::kSubscribe, nullptr, &lock);
  return 0;
}

// Subscribes to given partitions. With `keepCurrent` they are added to the present assignment;
// without it they replace it.
int ListenerImpl::AssignFeeds(void *env, TolvanTopicFeed *const *partitions, uint32_t count,
                              bool keepCurrent) {
  std::unique_lock<OwnedMutex> subscriptions;
  if (!LockSubscriptions("Assign", &subscriptions)) return kDeadlock;
  std::unique_lock<std::mutex> lock(stateLock_);
  if (markedForClose_) {
    TESK_TRACE(StreamsClient, Error, "subscribe failed as ListenerImpl is marked for close");
    return kInvalid;
  }
  if (topicsSubscribed_ || regexSubscribed_) {
    TESK_TRACE(StreamsClient, Error,
               "Can not subscribe to partitions after subscribing to topics (%d) or regex (%d)",
               static_cast<int>(topicsSubscribed_), static_cast<int>(regexSubscribed_));
    return kInvalid;
  }
  if (!keepCurrent) {
    DropRegexSubscription();
    UnsubscribeAllTopics(env, &lock);
  }
  for (uint32_t i = 0; i < count; ++i) {
    const std::string full = PartitionTopicName(partitions[i]);
    ListenerTopicEntry *entry = FindTopicEntry(full);
    if (entry == nullptr) {
      entry = new ListenerTopicEntry(full, ListenerTopicEntry::kExplicit);
      AddTopic(entry);
    }
    std::vector<int32_t> &ids = entry->explicitFeeds;
    // Keeps the ids unique: assigning partition 3 twice leaves a single 3 in the list.
    if (std::find(ids.begin(), ids.end(), partitions[i]->feedId()) == ids.end()) {
      ids.push_back(partitions[i]->feedId());
    }
  }
  // Makes ServerAssigned false, so the refresh reads the topic metadata itself even when a group
  // id is set.
  partitionsAssigned_ = true;
  // Explicit assignments have no rebalance callback; one left from before is released.
  ReplaceRebalanceCallback(env, nullptr);
  subscriptionChanged_ = true;
  RefreshStreamTopicSubscriptions(env, SubscriptionWorkItem::kSubscribe, nullptr, &lock);
  return 0;
}

int ListenerImpl::Unsubscribe(void *env) {
  std::unique_lock<OwnedMutex> subscriptions;
  if (!LockSubscriptions("Unsubscribe", &subscriptions)) return kDeadlock;
  std::unique_lock<std::mutex> lock(stateLock_);
  if (markedForClose_) {
    TESK_TRACE(StreamsClient, Error, "Unsubscribe failed as ListenerImpl is marked for close");
    return kInvalid;
  }
  DropRegexSubscription();
  // Comes before the flags are cleared. UnsubscribeAllTopics asks ServerAssigned, and with cleared
  // flags a group member would not queue its unsubscribe work items.
  UnsubscribeAllTopics(env, &lock);
  topicsSubscribed_ = partitionsAssigned_ = regexSubscribed_ = false;
  return 0;
}

int ListenerImpl::UnassignFeeds(TolvanTopicFeed *const *partitions, uint32_t count) {
  std::unique_lock<OwnedMutex> subscriptions;
  if (!LockSubscriptions("Unassign", &subscriptions)) return kDeadlock;
  std::unique_lock<std::mutex> lock(stateLock_);
  for (uint32_t i = 0; i < count; ++i) {
    ListenerTopicEntry *entry = FindTopicEntry(PartitionTopicName(partitions[i]));
    if (entry == nullptr) continue;
    // Keeps the entry alive while RemoveFeeds lets the lock go for the callback.
    ++entry->refCount;
    RemoveFeeds(nullptr, {partitions[i]}, rebalanceCallback_, &lock);
    // The partition leaves the assignment, so that a later refresh that
    // finds the topic grown does not bring it back.
    const int32_t id = partitions[i]->feedId();
    std::vector<int32_t> &ids = entry->explicitFeeds;
    ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
    if (entry->subscriptionType() == ListenerTopicEntry::kExplicit) {
      auto it = std::find_if(entry->feeds.begin(), entry->feeds.end(),
                             [id](TolvanTopicFeed *f) { return f->feedId() == id; });
      if (it != entry->feeds.end()) {
        // The entry owns its partition objects. This one is deleted only after RemoveFeeds has
        // finished with the feed.
        delete *it;
        entry->feeds.erase(it);
      }
    }
    UnrefTopicEntry(entry);
  }
  return 0;
}

// First makes a buffer for each new partition, then tells the callback with the lock free. On an
// error the buffers already added stay, and the caller has to remove them, as GrowTopic does.
int ListenerImpl::AddFeeds(void *env, const std::vector<TolvanTopicFeed *> &partitions,
                           ListenerTopicEntry *entry, ListenerRebalanceCallback *callback,
                           std::unique_lock<std::mutex> *lock) {
  if (markedForClose_) return kInvalid;
  for (TolvanTopicFeed *partition : partitions) {
    // Lets callers pass the full partition list of a topic that has grown.
    if (assignedFeeds_.count(partition) != 0) continue;
    TESK_TRACE(StreamsClient, Info, "Subscribing %s to topic %s partition %d", listenerId_,
               entry->fullName(), partition->feedId());
    FeedBuffer *feed = nullptr;
    const int err = CreateNewFeedBuffer(partition, entry, nullptr, &feed);
    if (err != 0) {
      TESK_TRACE(StreamsClient, Error, "CreateNewFeedBuffer failed with err:%lld",
                 static_cast<long long>(err));
      return err;
    }
    AddFeed(feed, nullptr);
  }
  if (callback == nullptr) return 0;
  // New partitions are not fetched while the application hears of them.
  std::vector<FeedBuffer *> held;
  for (TolvanTopicFeed *partition : partitions) {
    auto it = assignedFeeds_.find(partition);
    if (it == assignedFeeds_.end()) continue;
    FeedBuffer *feed = it->second;
    // Feeds whose polling is already off are left out, so that the loop after the callback does
    // not switch them on.
    if (!feed->attached_ || feed->fetcher_ == nullptr || !feed->pollingEnabled_) continue;
    feed->fetcher_->DisablePolling(feed);
    // Keeps the buffer alive while the lock is free, as the partition may be removed in that time.
    feed->AddRef();
    held.push_back(feed);
  }
  inRebalanceCallback_ = true;
  // ReplaceRebalanceCallback may drop the listener's reference during the call, so the call holds
  // its own.
  callback->AddRef();
  // The application may call back into the listener, for instance Pause, which takes stateLock_
  // and would block for ever if it were held here.
  lock->unlock();
  callback->OnPartitionsAssigned(env, partitions.data(), static_cast<uint32_t>(partitions.size()));
  lock->lock();
  callback->Release(env);
  inRebalanceCallback_ = false;
  for (FeedBuffer *feed : held) {
    // A partition the application paused meanwhile stays paused.
    if (feed->attached_ && feed->fetcher_ != nullptr && !feed->pausedByUser_) {
      feed->fetcher_->EnablePolling(feed);
    }
    feed->Release();
  }
  return 0;
}

// Tells the callback before removing anything, so the application still finds the partitions
// assigned while it hears of the loss. The partition objects must outlive the call; callers delete
// them afterwards.
int ListenerImpl::RemoveFeeds(void *env, const std::vector<TolvanTopicFeed *> &partitions,
                              ListenerRebalanceCallback *callback,
                              std::unique_lock<std::mutex> *lock) {
  if (markedForClose_) return kInvalid;
  if (callback != nullptr) {
    inRebalanceCallback_ = true;
    callback->AddRef();
    lock->unlock();
    callback->OnPartitionsRevoked(env, partitions.data(), static_cast<uint32_t>(partitions.size()));
    lock->lock();
    callback->Release(env);
    inRebalanceCallback_ = false;
  }
  for (TolvanTopicFeed *partition : partitions) {
    TESK_TRACE(StreamsClient, Info, "Unsubscribing %s from topic %s partition %d", listenerId_,
               PartitionTopicName(partition), partition->feedId());
    RemoveFeed(partition);
  }
  return 0;
}

// Turns the topic table into partitions to read, for one stream or, with a null `stream`, for all
// of them. In server-assigned mode it queues work items; otherwise it reads the metadata here, and
// `lock` may be let go meanwhile.
void ListenerImpl::RefreshStreamTopicSubscriptions(void *env, int32_t type,
                                                   const std::string *stream,
                                                   std::unique_lock<std::mutex> *lock) {
  TESK_TRACE(StreamsClient, Debug,
             "RefreshStreamTopicSubscriptions: streamName %s, work item type %u",
             stream != nullptr ? *stream : std::string("(null)"), static_cast<unsigned>(type));
  TESK_TRACE(StreamsClient, Debug, "RefreshStreamTopicSubscriptions: try regex %d",
             static_cast<int>(regexSubscribed_));
  // Runs before the table is walked, so that new matches are refreshed in the same go. The pattern
  // is tested too, because DropRegexSubscription resets it and leaves the flag set.
  if (regexSubscribed_ && regexPattern_ != nullptr) {
    TESK_TRACE(StreamsClient, Debug, "RefreshStreamTopicSubscriptions: has regex");
    FetchTopicsForRegex(regexPattern_.get(), regexBlacklist_.get(), true, lock);
  }
  TESK_TRACE(StreamsClient, Debug, "RefreshStreamTopicSubscriptions: iterate topicnames");
  StreamTopics table;
  for (auto &[name, entry] : topicTable_) {
    TESK_TRACE(StreamsClient, Debug, "RefreshStreamTopicSubscriptions: topic refresh %s", name);
    if (stream != nullptr && entry->streamName() != *stream) continue;
    // This reference travels with the table and is dropped by whoever takes the table over, be it
    // a work item or ReadTopicMetaBatches.
    ++entry->refCount;
    table[std::string(entry->streamName())].push_back(entry);
  }
  TESK_TRACE(StreamsClient, Debug, "RefreshStreamTopicSubscriptions: Check for map size");
  if (table.empty()) return;
  if (ServerAssigned()) {
    EnqueueSubscriptionWorkItem(type, &table);
  } else {
    RefreshTopicMetaEntries(env, &table, lock);
  }
}

// Empties topicTable_. In server-assigned mode the feeds are only detached from their fetchers and
// the rest is left to unsubscribe work items. With `keepAssigned` they are detached too; otherwise
// they are removed here and the callback is told.
void ListenerImpl::UnsubscribeAllTopics(void *env, std::unique_lock<std::mutex> *lock,
                                        bool keepAssigned) {
  TESK_TRACE(StreamsClient, Debug, "RefreshStreamTopicSubscriptions");
  TESK_TRACE(StreamsClient, Debug, "RefreshStreamTopicSubscriptions: iterate topicnames");
  StreamTopics table;
  std::vector<ListenerTopicEntry *> entries;
  // Copied because RemoveTopic erases from topicTable_ during the loop below.
  for (auto &[name, entry] : topicTable_) entries.push_back(entry);
  // Asked once, so that each entry is treated alike even if the flags change while RemoveFeeds has
  // the lock free.
  const bool serverAssigned = ServerAssigned();
  for (ListenerTopicEntry *entry : entries) {
    TESK_TRACE(StreamsClient, Debug, "RefreshStreamTopicSubscriptions: topic refresh %s",
               entry->fullName());
    const std::vector<TolvanTopicFeed *> partitions = entry->feeds;
    // Keeps the entry alive past RemoveTopic. In server-assigned mode the reference goes to the
    // work item through `table`; otherwise it is dropped at the end of the turn.
    ++entry->refCount;
    if (serverAssigned || keepAssigned) {
      if (serverAssigned) table[std::string(entry->streamName())].push_back(entry);
      for (TolvanTopicFeed *partition : partitions) {
        auto it = assignedFeeds_.find(partition);
        if (it == assignedFeeds_.end()) break;
        if (it->second->fetcher_ != nullptr) it->second->fetcher_->DetachFeed(it->second);
      }
    } else {
      RemoveFeeds(env, partitions, rebalanceCallback_, lock);
    }
    RemoveTopic(entry);
    if (!serverAssigned) UnrefTopicEntry(entry);
  }
  TESK_TRACE(StreamsClient, Debug, "RefreshStreamTopicSubscriptions: Check for map size");
  if (!table.empty()) EnqueueSubscriptionWorkItem(SubscriptionWorkItem::kUnsubscribe, &table);
}

// Makes one work item per stream and empties the table: its references pass to the items, or are
// dropped when the stream cannot be opened.
void ListenerImpl::EnqueueSubscriptionWorkItem(int32_t type, StreamTopics *table) {
  TESK_TRACE(StreamsClient, Debug, "EnqueueSubscriptionWorkItem");
  for (auto &[stream, topics] : *table) {
    // A reference to the map slot, null the first time a stream is seen, so the queue made below
    // is stored in the map.
    SubscriptionQueue *&queue = incomingQueues_[stream];
    if (queue == nullptr) {
      CachedStream *opened = nullptr;
      const int err = OpenStreamAndCache(stream, true, &opened);
      if (err != 0) {
        // Retried by the next refresh.
        for (ListenerTopicEntry *entry : topics) UnrefTopicEntry(entry);
        // Removes the null slot that the lookup created. MoveIncomingWorkItems uses each queue in
        // this map without a null test. `queue` refers to nothing after this, hence the continue.
        incomingQueues_.erase(stream);
        continue;
      }
      fs::FidMsg fid;
      // The file id is copied out before the stream is closed, as `opened` should not be used
      // after that.
      ToFidMsg(opened->inode->primaryFid(), &fid);
      CloseStream(opened, 0);
      queue = new SubscriptionQueue(this, stream, fid);
    }
    auto *item = new SubscriptionWorkItem(type, std::move(topics), this);
    // The count comes from the item, because `topics` has been moved from.
    TESK_TRACE(StreamsClient, Debug, "Created wi with %d topics. type %d",
               static_cast<int>(item->topics.size()), type);
    queue->Schedule(item);
  }
  table->clear();
  // Without asynchronous callbacks the items are run by a polling thread, so one that is waiting
  // is notified.
  if (!asyncSubscriptionCallbackEnabled_) pollCond_.notify_all();
}

void ListenerImpl::RunFullRediscovery(void *env, const std::string &stream,
                                      std::unique_lock<std::mutex> *lock) {
  RefreshStreamTopicSubscriptions(env, SubscriptionWorkItem::kFullRediscovery, &stream, lock);
}

// Drops the patterns but leaves regexSubscribed_ set. UnsubscribeAllTopics, called next, needs the
// flag to see that the server assigned the partitions; Unsubscribe clears it afterwards.
void ListenerImpl::DropRegexSubscription() {
  if (!regexSubscribed_) return;
  regexPattern_.reset();
  regexBlacklist_.reset();
}

void ListenerImpl::ReplaceRebalanceCallback(void *env, ListenerRebalanceCallback *callback) {
  // The new callback is referenced before the old one is released. If both are the same object,
  // the other order could destroy it in between. Either may be null.
  if (callback != nullptr) callback->AddRef();
  ListenerRebalanceCallback *old = rebalanceCallback_;
  rebalanceCallback_ = callback;
  if (old != nullptr) old->Release(env);
}

// Returns the pointer of the table without a reference, so a caller that lets the lock go must
// take one first.
ListenerTopicEntry *ListenerImpl::FindTopicEntry(const std::string &fullName) {
  auto it = topicTable_.find(fullName);
  return it == topicTable_.end() ? nullptr : it->second;
}

// The table takes a reference of its own. The name should not be in the table yet, since an entry
// overwritten here would keep its reference for good; the callers look it up first.
void ListenerImpl::AddTopic(ListenerTopicEntry *entry) {
  TESK_TRACE(StreamsClient, Debug, "%s:Adding topic %s to topic hash map", listenerId_,
             entry->fullName());
  ++entry->refCount;
  topicTable_[entry->fullName()] = entry;
}

// Drops the references of the unknown list and of the topic table. A caller that goes on using the
// entry must hold another one.
void ListenerImpl::RemoveTopic(ListenerTopicEntry *entry) {
  TESK_TRACE(StreamsClient, Debug, "%s:Removing topic %s from topic hash  map", listenerId_,
             entry->fullName());
  if (entry->isOnUnknownList) {
    unknownTopics_.erase(entry->fullName());
    entry->isOnUnknownList = false;
    UnrefTopicEntry(entry);
  }
  auto it = topicTable_.find(entry->fullName());
  // The pointer is compared as well, so a different entry that has taken over the name stays in
  // the table.
  if (it != topicTable_.end() && it->second == entry) {
    topicTable_.erase(it);
    UnrefTopicEntry(entry);
  }
}

void ListenerImpl::AddUnknownTopic(ListenerTopicEntry *entry) {
  // An entry already listed takes no second reference, so the single one dropped on leaving the
  // list is enough.
  if (unknownTopics_.count(entry->fullName()) != 0) return;
  ++entry->refCount;
  unknownTopics_[entry->fullName()] = entry;
  entry->isOnUnknownList = true;
}

}  // namespace tesk
