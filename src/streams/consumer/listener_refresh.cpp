// Topic refresh from the topic meta rows: the client-side resolution of
// subscribed topics into partitions (no group, or an explicit assignment)
// and the retries of topics that were missing, deleted or unreadable.
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "streams/consumer/listener_impl.h"
#include "streams/consumer/listener_topic_entry.h"
#include "streams/consumer/subscription_queue.h"
#include "streams/row_keys.h"

namespace tesk {

namespace {

// Largest number of topics in one metadata read: 250 topics of a stream are read as 100, 100 and
// 50.
constexpr size_t kTopicsPerRead = 100;

std::string MetaKeyOf(const ListenerTopicEntry *entry) {
  StreamRowKey key = MakeTopicMetaRowKey(nullptr, entry->topicName(), false);
  // Copied out before the key is freed, as the view points into the key.
  std::string out(key.view());
  FreeStreamRowKey(nullptr, &key);
  return out;
}

}  // namespace

void ListenerImpl::RevokeTopic(void *env, ListenerTopicEntry *entry,
                               std::unique_lock<std::mutex> *lock) {
  // A copy, because RemoveFeeds lets the lock go for the callback and entry->feeds may change
  // then. DeleteFeeds has to come after it, since RemoveFeeds still uses these partitions.
  const std::vector<TolvanTopicFeed *> partitions = entry->feeds;
  RemoveFeeds(env, partitions, rebalanceCallback_, lock);
  entry->updateSeqNum = 0;
  entry->topicUniq = 0;
  entry->DeleteFeeds();
  entry->ClearCdcState();
}

// Does nothing unless the entry gained partitions. If it went from 3 to 5, AddFeeds gets five and
// makes buffers for the two not yet assigned.
void ListenerImpl::GrowTopic(void *env, ListenerTopicEntry *entry, size_t before,
                             std::unique_lock<std::mutex> *lock) {
  if (entry->feeds.size() <= before) return;
  // The unknown list holds a reference of its own, which ends here. The caller needs another one,
  // as the entry is used below.
  if (entry->isOnUnknownList) {
    unknownTopics_.erase(entry->fullName());
    entry->isOnUnknownList = false;
    UnrefTopicEntry(entry);
  }
  const std::vector<TolvanTopicFeed *> partitions = entry->feeds;
  if (AddFeeds(env, partitions, entry, rebalanceCallback_, lock) != 0) {
    // Undoes the step as a whole: partitions added before the failing one are removed too.
    RemoveFeeds(env, partitions, rebalanceCallback_, lock);
    entry->Reset();
  }
}

// Calls `each` once per entry with the lock held, then drops one reference, which whoever filled
// the table must have taken. The lock is free during the read itself.
void ListenerImpl::ReadTopicMetaBatches(
    StreamTopics &table, std::unique_lock<std::mutex> *lock,
    const std::function<void(ListenerTopicEntry *, int, const fs::TolvanTopicMetaEntry &)> &each) {
  const bool wantOffsets = config().autoOffsetReset() == TolvanConfig::kResetLatest;
  for (auto &[stream, entries] : table) {
    CachedStream *opened = nullptr;
    const int openError = OpenStreamAndCache(stream, true, &opened);
    int lastError = openError;
    for (size_t done = 0; done < entries.size(); done += kTopicsPerRead) {
      const size_t n = std::min(kTopicsPerRead, entries.size() - done);
      TESK_TRACE(StreamsClient, Debug,
                 "Refreshing topic meta entry for stream %s, numtopics %d, "
                 "numTopicsProcessedSoFar %d, numTopicsBeingProcessed %d",
                 stream, static_cast<int>(entries.size()), static_cast<int>(done),
                 static_cast<int>(n));
      std::vector<fs::TolvanTopicMetaEntry> metas(n);
      // Filled with the open error, so that when the stream does not open, `each` still hears of
      // every entry and the references are still dropped.
      std::vector<int> errors(n, openError);
      if (openError == 0) {
        std::vector<std::string> keys;
        // The keys are built before the lock is let go, while the entries are still guarded.
        for (size_t i = 0; i < n; ++i) keys.push_back(MetaKeyOf(entries[done + i]));
        lock->unlock();
        lastError = GetTopicMetaEntry(opened, true, keys, wantOffsets, &metas, &errors);
        lock->lock();
      }
      for (size_t i = 0; i < n; ++i) {
        ListenerTopicEntry *entry = entries[done + i];
        each(entry, errors[i], metas[i]);
        UnrefTopicEntry(entry);
      }
    }
    if (opened != nullptr) CloseStream(opened, lastError);
  }
}

void ListenerImpl::RefreshTopicMetaEntries(void *env, StreamTopics *table,
                                           std::unique_lock<std::mutex> *lock) {
  ReadTopicMetaBatches(*table, lock, [&](ListenerTopicEntry *entry, int error,
                                         const fs::TolvanTopicMetaEntry &meta) {
    const int err = error < 0 ? -error : error;
    // A denied topic is reported to the application through the error list, and below it also
    // joins the unknown topics to be tried again.
    if (err == kDenied) {
      TolvanTopicFeed topic(entry->streamName(), entry->topicName(), TolvanTopicFeed::kNoFeed);
      AddFeedError(&topic, kDenied);
    }
    if (err != 0 || meta.isdeleted()) {
      RevokeTopic(env, entry, lock);
      entry->MarkTopicMissing();
      AddUnknownTopic(entry);
    } else {
      // topicUniq is 0 until metadata has been applied, and RevokeTopic sets it back to 0. A
      // change from 7 to 9 thus means a new topic, while 0 to 9 is the first sight of one.
      if (entry->topicUniq != meta.topicuniq()) {
        // Deleted and made again: its partitions are new.
        if (entry->topicUniq != 0) entry->MarkTopicMissing();
        RevokeTopic(env, entry, lock);
      }
      // Read after RevokeTopic, so the partitions of a topic that was made again count as growth.
      const size_t before = entry->feeds.size();
      entry->ApplyMetaEntry(meta, false);
      GrowTopic(env, entry, before, lock);
    }
  });
  // The references in the table were spent by ReadTopicMetaBatches, so its pointers must not be
  // used again.
  table->clear();
  topicSubscriptionPending_ = false;
  topicSubscriptionCond_.notify_all();
}

void ListenerImpl::RefreshUnknownTopics(void *env) {
  std::unique_lock<OwnedMutex> subscriptions(subscriptionLock_);
  std::unique_lock<std::mutex> lock(stateLock_);
  std::vector<ListenerTopicEntry *> entries;
  for (auto &[name, entry] : unknownTopics_) {
    // The entries are copied out with a reference each: the lock is dropped below, and GrowTopic
    // erases from unknownTopics_, which would upset a loop over the map.
    ++entry->refCount;
    entries.push_back(entry);
  }
  for (ListenerTopicEntry *entry : entries) {
    const std::string stream(entry->streamName());
    lock.unlock();
    CachedStream *opened = nullptr;
    int err = OpenStreamAndCache(stream, true, &opened);
    std::vector<fs::TolvanTopicMetaEntry> metas;
    std::vector<int> errors;
    if (err == 0) {
      err = GetTopicMetaEntry(opened, true, {MetaKeyOf(entry)}, false, &metas, &errors);
      if (err == 0) err = errors[0];
      // A deleted topic counts as missing and stays on the unknown list.
      if (err == 0 && metas[0].isdeleted()) err = kNoEntry;
    }
    lock.lock();
    // Tested again because the entry may have left the list while the lock was free.
    if (err == 0 && entry->isOnUnknownList) {
      if (ServerAssigned()) {
        TESK_TRACE(StreamsClient, Debug, "EnqueueSubscriptionWorkItem");
        StreamTopics one;
        // The work item gets its own reference; the one taken above is dropped at the end of this
        // turn.
        ++entry->refCount;
        one[stream].push_back(entry);
        EnqueueSubscriptionWorkItem(SubscriptionWorkItem::kSubscribe, &one);
      } else {
        const size_t before = entry->feeds.size();
        entry->ApplyMetaEntry(metas[0], false);
        GrowTopic(env, entry, before, &lock);
      }
    }
    UnrefTopicEntry(entry);
    if (opened != nullptr) CloseStream(opened, err);
  }
}

}  // namespace tesk
