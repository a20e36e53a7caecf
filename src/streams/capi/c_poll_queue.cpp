#include "streams/capi/c_poll_queue.h"

#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "streams/consumer/feed_buffer.h"
#include "streams/consumer/listener_impl.h"
#include "streams/handle_slots.h"

namespace tesk {

CPollRecord::CPollRecord(CPollBatch *batch, TolvanTopicFeed *partition)
    : ListenerResultSetFeed(batch, partition, nullptr, true) {}

CPollBatch *CPollRecord::batch() const { return static_cast<CPollBatch *>(resultSet()); }

CPollBatch::CPollBatch(ListenerImpl *listener, CPollQueue *queue)
    : ListenerResultSet(listener, Batch{kMaxRecords}),
      queue_(queue),
      waitsForBytes_(listener->config().fetchMinBytes() > 0) {}

CPollBatch::~CPollBatch() {
  for (uint32_t run : slotRuns_) RecordSlots().GiveBack(run);
}

bool CPollBatch::RoomForRecord() {
  if (recordCount_ < slotRuns_.size() * HandleSlots::kRunSlots) return true;
  const uint32_t run = RecordSlots().TakeRun();
  if (run == HandleSlots::kNoRun) return false;
  slotRuns_.push_back(run);
  return true;
}

void CPollBatch::HoldForQueue() {
  heldForRecords_ = records_.size();
  refs_.fetch_add(static_cast<int32_t>(heldForRecords_) + 1);
}

void CPollBatch::DropUnusedHolds() {
  refs_.fetch_sub(static_cast<int32_t>(heldForRecords_));
  heldForRecords_ = 0;
}

void CPollBatch::Release() {
  if (refs_.fetch_sub(1) == 1) delete this;
}

ListenerResultSetFeed *CPollBatch::LookupOrCreateFeed(TolvanTopicFeed *partition,
                                                     FeedBuffer *feed) {
  TESK_TRACE(StreamsClient, Debug,
             "ListenerResultSet::LookupOrCreateFeed called for[%s] TopicFeedId %d",
             partition->topicName(), partition->feedId());
  if (feed != nullptr) {
    auto it = groupOf_.find(feed);
    if (it != groupOf_.end()) return groups_[it->second].feed;
  }
  feeds_.push_back(std::make_unique<ListenerResultSetFeed>(this, partition, feed, false));
  Group group{feeds_.back().get(), feed, 0, 0};
  if (feed != nullptr) {
    group.readOff = feed->lastReadOff_;
    group.readTime = feed->lastReadTime_;
    // This drain goes on after what the queue holds of the partition.
    queue_->LastQueued(feed, &feed->lastReadOff_, &feed->lastReadTime_);
    groupOf_.emplace(feed, groups_.size());
  }
  groups_.push_back(group);
  return group.feed;
}

bool CPollBatch::NeedsMoreData(bool) const {
  // One record is enough, as it is for a poll of one message.
  return numRecords == 0 && waitsForBytes_ && !queue_->HasRecord();
}

void CPollBatch::PollEnded() {
  size_t room = 0;
  for (const Group &group : groups_) {
    // Its messages, then its error.
    room += group.feed->messageCount() + 1;
    if (group.buffer == nullptr) continue;
    group.buffer->lastReadOff_ = group.readOff;
    group.buffer->lastReadTime_ = group.readTime;
  }
  records_.resize(room);
  bool any = false;
  for (const Group &group : groups_) any = any || Reportable(group);
  if (any && !listener_->markedForClose()) queue_->Append(this);
  queue_ = nullptr;
}

bool CPollBatch::Reportable(const Group &group) const {
  return group.feed->messageCount() > 0 ||
         (group.feed->error() != 0 && group.feed->error() != kStale);
}

bool CPollBatch::Deliverable(Group *group, bool *paused) const {
  if (group->done) return false;
  FeedBuffer *buffer = group->buffer;
  if (buffer != nullptr && !buffer->attached_) {
    // Sought, unassigned or revoked: the partition reads on from its new
    // position, without these messages.
    group->done = true;
    return false;
  }
  if (buffer != nullptr && !buffer->pollingEnabled_) {
    *paused = true;
    return false;
  }
  if (!Reportable(*group)) {
    group->done = true;
    return false;
  }
  return true;
}

CPollRecord *CPollBatch::HandOut(bool *spent) {
  bool paused = false;
  while (first_ < groups_.size() && groups_[first_].done) ++first_;
  for (size_t i = first_; i < groups_.size(); ++i) {
    Group &group = groups_[i];
    if (!Deliverable(&group, &paused)) continue;
    // With every slot held (billions of records kept), the batch keeps
    // its messages for a later poll.
    if (!RoomForRecord()) {
      *spent = false;
      return nullptr;
    }
    ListenerResultSetFeed *feed = group.feed;
    const auto index = static_cast<uint32_t>(recordCount_);
    CPollRecord *record = &records_[recordCount_++].emplace(this, feed->partition());
    const uint32_t count = feed->messageCount();
    if (group.next < count) {
      auto *message = const_cast<MessageInfo *>(feed->message(group.next++));
      record->Add(message);
      if (group.buffer != nullptr) {
        group.buffer->lastReadOff_ = message->offset;
        group.buffer->lastReadTime_ = message->rowTimestamp;
      }
      // The partition's error, when it has one, follows its messages.
      group.done = group.next == count && (feed->error() == 0 || feed->error() == kStale);
    } else {
      record->SetError(feed->error());
      group.done = true;
    }
    record->handle = static_cast<streams_consumer_record_t>(const_cast<void *>(
        RecordSlots().Enter(slotRuns_[index / HandleSlots::kRunSlots],
                            index % HandleSlots::kRunSlots, record)));
    --heldForRecords_;  // the record's reference
    // A group that gave a record and is not done is still pending.
    *spent = group.done && !Pending();
    return record;
  }
  *spent = !paused;
  return nullptr;
}

bool CPollBatch::Pending() const {
  for (size_t i = first_; i < groups_.size(); ++i) {
    if (!groups_[i].done && Reportable(groups_[i])) return true;
  }
  return false;
}

bool CPollBatch::HasRecord() const {
  for (size_t i = first_; i < groups_.size(); ++i) {
    const Group &group = groups_[i];
    if (group.done || !Reportable(group)) continue;
    if (group.buffer == nullptr ||
        (group.buffer->attached_ && group.buffer->pollingEnabled_)) {
      return true;
    }
  }
  return false;
}

bool CPollBatch::LastQueued(const FeedBuffer *feed, int64_t *offset, int64_t *rowTime) const {
  auto it = groupOf_.find(feed);
  if (it == groupOf_.end()) return false;
  const Group &group = groups_[it->second];
  const uint32_t count = group.feed->messageCount();
  if (group.done || group.next >= count) return false;
  const MessageInfo *last = group.feed->message(count - 1);
  *offset = last->offset;
  *rowTime = last->rowTimestamp;
  return true;
}

CPollQueue::~CPollQueue() {
  for (CPollBatch *batch : batches_) {
    batch->DropUnusedHolds();
    batch->Release();
  }
}

void CPollQueue::Append(CPollBatch *batch) {
  batch->HoldForQueue();
  batches_.push_back(batch);
}

bool CPollQueue::HandOut(streams_consumer_record_t **records, uint32_t *count,
                         std::vector<CPollBatch *> *spent) {
  for (auto it = batches_.begin(); it != batches_.end();) {
    bool done = false;
    CPollRecord *record = (*it)->HandOut(&done);
    // A spent batch leaves the queue at once: it holds its partitions'
    // feed buffers.
    if (done) {
      (*it)->DropUnusedHolds();
      spent->push_back(*it);
      it = batches_.erase(it);
    } else {
      ++it;
    }
    if (record != nullptr) {
      *records = &record->handle;
      *count = 1;
      return true;
    }
  }
  return false;
}

bool CPollQueue::HasRecord() const {
  for (const CPollBatch *batch : batches_) {
    if (batch->HasRecord()) return true;
  }
  return false;
}

bool CPollQueue::LastQueued(const FeedBuffer *feed, int64_t *offset, int64_t *rowTime) const {
  // The newest batch that holds the partition holds its last message.
  for (auto it = batches_.rbegin(); it != batches_.rend(); ++it) {
    if ((*it)->LastQueued(feed, offset, rowTime)) return true;
  }
  return false;
}

}  // namespace tesk
