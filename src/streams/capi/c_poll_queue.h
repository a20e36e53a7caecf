// The C poll hands out one message a call. It drains the consumer's ready
// feed buffers into a batch of many messages at once and keeps the batch in
// the consumer's queue, handing out its messages one by one, each as a
// record of its own that shares the batch's buffer (the batch lives until
// the queue and every record of it let go).
//
// A message counts as read when it is handed out: a drain moves a
// partition's read position on as it takes messages, and the batch puts it
// back as the poll ends; each hand-out then moves it to the message given.
// A partition sought, unassigned or revoked since its messages were drained
// (its feed buffer detached) loses them; a paused one keeps them for after
// its resumption. The queue and the positions change under the consumer's
// state lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "streams/consumer/result_set.h"
#include "tesk/streams.h"

namespace tesk {

class CPollBatch;
class CPollQueue;
class FeedBuffer;

// One handed-out message, or the error of a partition. Its handle is a
// slot of RecordSlots(), taken with the batch's runs: entering, checking
// and destroying a record take no lock.
class CPollRecord : public ListenerResultSetFeed {
 public:
  CPollRecord(CPollBatch *batch, TolvanTopicFeed *partition);
  CPollBatch *batch() const;
  // The record array of the poll that handed it out.
  streams_consumer_record_t handle = nullptr;
};

class CPollBatch : public ListenerResultSet {
 public:
  static constexpr int32_t kMaxRecords = 4096;

  // `queue` is consulted only while the poll that fills the batch runs.
  CPollBatch(ListenerImpl *listener, CPollQueue *queue);

  ListenerResultSetFeed *LookupOrCreateFeed(TolvanTopicFeed *partition, FeedBuffer *feed) override;
  bool NeedsMoreData(bool waitedLongEnough) const override;
  void PollEnded() override;

  // State lock held. The next record to hand out, null when none can go
  // now; `*spent`: nothing is left to hand out after it.
  CPollRecord *HandOut(bool *spent);
  // Whether HandOut would give a record.
  bool HasRecord() const;
  // The last message drained of `feed` that is still to be handed out:
  // false when there is none.
  bool LastQueued(const FeedBuffer *feed, int64_t *offset, int64_t *rowTime) const;

  // Held by its maker, the queue and each record; the last Release
  // deletes it (not under the state lock). The queue takes its own
  // reference and one for each record the batch can give, so a hand-out
  // takes no atomic step; as the batch leaves the queue it drops those
  // left unused, then its own.
  void HoldForQueue();
  void DropUnusedHolds();
  void Release();

 private:
  struct Group {
    ListenerResultSetFeed *feed;
    FeedBuffer *buffer;  // null for the records of the error pass
    int64_t readOff;     // the read position before the drain
    int64_t readTime;
    uint32_t next = 0;   // the first message not handed out
    bool done = false;
  };
  ~CPollBatch() override;
  // Makes room in the handle slots for one more record: false when there
  // is none.
  bool RoomForRecord();
  // A group whose messages may go now (`*paused` when it may later).
  bool Deliverable(Group *group, bool *paused) const;
  bool Reportable(const Group &group) const;
  // Whether a group may still give a record.
  bool Pending() const;

  CPollQueue *queue_;
  const bool waitsForBytes_;  // fetch.min.bytes above 0
  std::vector<Group> groups_;  // in drain order
  std::unordered_map<const FeedBuffer *, size_t> groupOf_;
  size_t first_ = 0;  // groups before it are done
  // Room for every record the drained groups can give, made as the poll
  // ends (records never move: their handles point at them).
  std::vector<std::optional<CPollRecord>> records_;
  size_t recordCount_ = 0;
  size_t heldForRecords_ = 0;  // the queue's references not yet handed out
  std::vector<uint32_t> slotRuns_;  // record i has slot i of the runs in turn
  std::atomic<int32_t> refs_{1};
};

// A consumer's batches in drain order (held by the consumer).
class CPollQueue {
 public:
  CPollQueue() = default;
  CPollQueue(const CPollQueue &) = delete;
  CPollQueue &operator=(const CPollQueue &) = delete;
  ~CPollQueue();

  // State lock held. Hands out the next record (false when none can go):
  // batches spent meanwhile go to `*spent`, to be released once the lock
  // is let go.
  bool HandOut(streams_consumer_record_t **records, uint32_t *count,
               std::vector<CPollBatch *> *spent);
  bool HasRecord() const;
  bool LastQueued(const FeedBuffer *feed, int64_t *offset, int64_t *rowTime) const;
  void Append(CPollBatch *batch);

 private:
  std::deque<CPollBatch *> batches_;
};

}  // namespace tesk
