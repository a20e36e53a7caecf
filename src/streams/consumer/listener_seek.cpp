// Seek, pause and resume of assigned partitions.
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "streams/consumer/feed_buffer.h"
#include "streams/consumer/listener_impl.h"
#include "streams/consumer/listener_topic_entry.h"
#include "streams/consumer/message_fetcher.h"

namespace tesk {

namespace {

// Only these two modes touch pausedByUser_. With another mode the calls below change the polling
// and leave the user's choice alone.
constexpr int kPausedByUser = 1;
constexpr int kResumedByUser = 2;

}  // namespace

// Runs with stateLock_ held. Partitions that are not assigned, or whose buffer is detached, are
// skipped without an error.
void ListenerImpl::PauseFeeds(TolvanTopicFeed *const *partitions, uint32_t count, int mode) {
  for (uint32_t i = 0; i < count; ++i) {
    auto it = assignedFeeds_.find(partitions[i]);
    if (it == assignedFeeds_.end() || !it->second->attached_) continue;
    FeedBuffer *feed = it->second;
    if (feed->fetcher_ != nullptr) feed->fetcher_->DisablePolling(feed);
    if (mode == kPausedByUser) feed->pausedByUser_ = true;
  }
}

void ListenerImpl::ResumeFeeds(TolvanTopicFeed *const *partitions, uint32_t count, int mode) {
  for (uint32_t i = 0; i < count; ++i) {
    auto it = assignedFeeds_.find(partitions[i]);
    if (it == assignedFeeds_.end() || !it->second->attached_) continue;
    FeedBuffer *feed = it->second;
    if (feed->fetcher_ != nullptr) feed->fetcher_->EnablePolling(feed);
    if (mode == kResumedByUser) feed->pausedByUser_ = false;
  }
  // Wakes waiting polls, as resumed feeds may have something for them.
  pollCond_.notify_all();
}

int ListenerImpl::Pause(TolvanTopicFeed *const *partitions, uint32_t count) {
  std::lock_guard<std::mutex> lock(stateLock_);
  PauseFeeds(partitions, count, kPausedByUser);
  return 0;
}

int ListenerImpl::Resume(TolvanTopicFeed *const *partitions, uint32_t count) {
  std::lock_guard<std::mutex> lock(stateLock_);
  ResumeFeeds(partitions, count, kResumedByUser);
  return 0;
}

int ListenerImpl::Paused(void *, std::vector<TolvanTopicFeed *> *out) {
  std::unique_lock<OwnedMutex> subscriptions;
  if (!LockSubscriptions("Paused", &subscriptions)) return kDeadlock;
  std::lock_guard<std::mutex> lock(stateLock_);
  if (markedForClose_) {
    TESK_TRACE(StreamsClient, Error, "Paused failed as ListenerImpl is marked for close");
    return kInvalid;
  }
  for (auto &[partition, feed] : assignedFeeds_) {
    if (!feed->pausedByUser_) continue;
    // The caller gets new objects to delete, not the listener's own keys, which go away with the
    // assignment.
    auto *copy =
        new TolvanTopicFeed(partition->streamName(), partition->topicName(), partition->feedId());
    copy->InitShortNames();
    out->push_back(copy);
  }
  return 0;
}

// Works in three steps: check the partitions under the lock, look up end offsets without it, then
// swap the buffers under the lock again.
int ListenerImpl::Seek(TolvanTopicFeed *const *partitions, const int64_t *offsets,
                       uint32_t count) {
  std::unique_lock<std::mutex> lock(stateLock_);
  std::vector<int32_t> uniqs(count);
  for (uint32_t i = 0; i < count; ++i) {
    auto it = assignedFeeds_.find(partitions[i]);
    // One unassigned partition refuses the whole call before a position has changed.
    if (it == assignedFeeds_.end()) {
      lock.unlock();
      TESK_TRACE(StreamsClient, Error, "Seek called on unsubscribed partitions");
      return kNoEntry;
    }
    uniqs[i] = it->second->topicEntry_->topicUniq;
  }
  lock.unlock();
  std::vector<int64_t> targets(offsets, offsets + count);
  int result = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // kEndOffset is turned into a real offset: if the last one is 41, the target is 42. When the
    // lookup fails the target stays kEndOffset, and the partition is skipped below.
    if (targets[i] != kEndOffset) continue;
    int64_t last = 0;
    result = GetFeedStat(partitions[i], uniqs[i], &last);
    if (result == 0) targets[i] = last + 1;
  }
  lock.lock();
  for (uint32_t i = 0; i < count; ++i) {
    // Looked up again, since the partition may have been removed while the lock was free.
    auto it = assignedFeeds_.find(partitions[i]);
    if (it == assignedFeeds_.end() || targets[i] == kEndOffset) continue;
    FeedBuffer *fresh = nullptr;
    // The new buffer is made before the old one is removed, so a failure leaves this partition
    // reading where it was. Partitions earlier in the list have already moved.
    const int err =
        CreateNewFeedBuffer(partitions[i], it->second->topicEntry_, &targets[i], &fresh);
    if (err != 0) {
      if (fresh != nullptr) fresh->Free();
      TESK_TRACE(StreamsClient, Error, "CreateNewFeedBuffer failed with err: %d", err);
      return err;
    }
    // The fresh buffer is fetched as a new feed: a seek ends a pause.
    RemoveFeed(partitions[i]);
    AddFeed(fresh, &targets[i]);
    result = 0;
  }
  pollCond_.notify_all();
  return result;
}

}  // namespace tesk
