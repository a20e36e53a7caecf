// Polls: pending subscription work first, then the ready feed buffers
// drained into the caller's result set, waiting for more until the time-out.
#include <cstdlib>

#include "fs/client/java_vm_link.h"
#include "platform/error_numbers.h"
#include "platform/log_escape.h"
#include "platform/trace.h"
#include "streams/consumer/consumer_clock.h"
#include "streams/consumer/feed_buffer.h"
#include "streams/consumer/feed_row.h"
#include "streams/consumer/listener_impl.h"
#include "streams/consumer/listener_topic_entry.h"
#include "streams/consumer/message_fetcher.h"
#include "streams/consumer/result_set.h"
#include "streams/consumer/subscription_queue.h"
#include "table/scan/scanner.h"

namespace tesk {

namespace {

// Upper bound for one wait on pollCond_, not for the poll: a longer time-out is spread over
// several rounds of the loop in Poll.
constexpr int64_t kLongestWaitMs = 100000;
// Offset of the empty record that ErrorPass adds for an entry with code -1.
constexpr int64_t kEofOffset = -1001;
constexpr int32_t kEofTimestampType = 1;

ByteSlice SliceOf(const DocBytes &bytes) { return ByteSlice{bytes.data, bytes.length}; }

// A feed on no fetcher list goes back on the active list when its scanner
// has room for another reply.
void RefetchWhenRoom(FeedBuffer *feed) {
  if (feed->fetcher_ == nullptr || feed->listType_ != FeedsListTypeNone) return;
  bool room = false, drained = false;
  if (feed->scanner_->TryBufferState(&room, &drained) && room) feed->fetcher_->AddActive(feed);
}

}  // namespace

int ListenerImpl::Poll(ListenerResultSet *set, uint64_t timeoutMs) {
  // The clock is left unread for time-out 0, since such a poll returns before `start` is used.
  const int64_t start = timeoutMs != 0 ? ConsumerNowMs() : 0;
  std::unique_lock<std::mutex> lock(stateLock_);
  // Every return below holds the lock: the set hears the end under it.
  struct EndNotice {
    ListenerResultSet *set;
    // Locals are destroyed in reverse order, so this runs before `lock` lets the mutex go.
    // Declared above the lock, it would call PollEnded with the mutex free.
    ~EndNotice() { set->PollEnded(); }
  } endNotice{set};
  // Limits a poll to one error pass. Entries queued after it, such as those PollLockHeld adds at
  // the end of a feed, stay on the list for the next poll.
  bool errorPassRan = false;
  auto closed = [] {
    TESK_TRACE(StreamsClient, Error, "Poll failed as ListenerImpl is marked for close");
    return kInvalid;
  };
  for (;;) {
    if (TakeWakeup() != 0) return kInterrupted;
    if (markedForClose_) return closed();
    if (!asyncSubscriptionCallbackEnabled_) {
      // One poll thread at a time runs the work items, and the flag keeps the others out while the
      // lock is free. The lock must be let go here: both calls take stateLock_ themselves, and the
      // move takes the subscription lock before it.
      if (!pollRunsSubscrQueue_) {
        pollRunsSubscrQueue_ = true;
        lock.unlock();
        int result = MoveSubscriptionWorkItems();
        if (result == 0) result = RunSubscriptionWorkItems();
        lock.lock();
        pollRunsSubscrQueue_ = false;
        // Comes before the return, so that waiters are told after a failed run too.
        workItemCond_.notify_all();
        if (result != 0) return result;
      } else {
        TESK_TRACE(StreamsClient, Debug,
                   "Poll: skipping subscr work queue run as another poll thread is processing it");
        lock.unlock();
        lock.lock();
      }
      // Tested again because the lock was free above, so a wakeup or a close may have come in.
      if (TakeWakeup() != 0) return kInterrupted;
      if (markedForClose_) return closed();
      // The first poll to see the change clears it. With time-out 0 it returns without looking at
      // the ready feeds; otherwise it goes on to drain them.
      if (subscriptionChanged_) {
        subscriptionChanged_ = false;
        if (timeoutMs == 0) return 0;
      }
    } else if (subscriptionChanged_) {
      subscriptionChanged_ = false;
      // A poll with time-out 0 never waits, not even for the subscription
      // being processed on the flusher threads.
      if (timeoutMs == 0) return TakeWakeup();
    }
    if (!errorPassRan && !feedWithErrorList_.empty()) {
      errorPassRan = true;
      if (ErrorPass(set)) return 0;
    }
    PollLockHeld(set);
    if (timeoutMs == 0) return 0;
    const int64_t now = ConsumerNowMs();
    // The argument tells the set whether the longest fetch wait is over: with start 1000 and
    // fetchMaxWaitMs 500 it is false at 1499 and true from 1500 on.
    if (!set->NeedsMoreData(now >= start + config().fetchMaxWaitMs())) return 0;
    const uint64_t elapsed = static_cast<uint64_t>(now - start);
    if (elapsed >= timeoutMs) {
      TESK_TRACE(StreamsClient, Debug, "Poll took %lld ms, exceeded timeout %lld ms.",
                 static_cast<long long>(elapsed), static_cast<long long>(timeoutMs));
      return 0;
    }
    const uint64_t left = timeoutMs - elapsed;
    // Compared as unsigned before the cast, so that a huge time-out does not turn negative.
    // Time-out 250000 with 30000 elapsed leaves 220000 and waits 100000.
    const int64_t wait = left < static_cast<uint64_t>(kLongestWaitMs) ? static_cast<int64_t>(left)
                                                                     : kLongestWaitMs;
    // A notify sent before the wait starts is lost, so work that is already counted is run now
    // instead of being slept over.
    if (!asyncSubscriptionCallbackEnabled_ && nSubscrWorkItems_ != 0) {
      TESK_TRACE(StreamsClient, Debug,
                 "Poll: found %d subscr work items, continuing in while instead of cond wait",
                 nSubscrWorkItems_);
      continue;
    }
    // A wait that runs out is not told apart: the loop drains the feeds once more before the
    // elapsed time ends the poll. A close is caught at the top of the loop.
    WaitUntilMs(&pollCond_, &lock, now + wait,
                [this] { return wakeupRequested_ || markedForClose_; });
    if (TakeWakeup() != 0) return kInterrupted;
  }
}

// True when Poll would have something to act on before it drains the ready feeds. It reads fields
// that Poll guards with stateLock_, so the caller should hold that lock.
bool ListenerImpl::PollHasWorkFirst() const {
  return wakeupRequested_ || markedForClose_ || subscriptionChanged_ ||
         (!asyncSubscriptionCallbackEnabled_ && nSubscrWorkItems_ != 0) ||
         !feedWithErrorList_.empty();
}

// Hands queued errors to the set in list order. True tells Poll to return now, because the set is
// full or refused an entry; false means the list is empty.
bool ListenerImpl::ErrorPass(ListenerResultSet *set) {
  while (!feedWithErrorList_.empty()) {
    // The binding is a copy, not a reference: `partition` is still used after pop_front has
    // destroyed the list entry.
    auto [partition, code] = feedWithErrorList_.front();
    // No feed buffer is passed, as an entry may concern a topic without one, such as the denied
    // topics RefreshTopicMetaEntries reports.
    ListenerResultSetFeed *feed = set->LookupOrCreateFeed(partition, nullptr);
    if (code == -1) {
      bool full = false;
      if (set->AddMessage(feed, ByteSlice(), ByteSlice(), ByteSlice(), kEofOffset, 0,
                          kEofTimestampType, nullptr, 0, 0, 0, 0, &full) != 0) {
        return true;  // the entry waits for the next poll
      }
    } else {
      feed->SetError(code);
    }
    feedWithErrorList_.pop_front();
    set->AdoptFeed(partition);
    if (set->IsFull()) return true;
  }
  return false;
}

// Makes one pass over the ready list with stateLock_ held. Each feed is read until its rows run
// out, an error comes up or the set is full; then it leaves the list, goes back on it, or keeps
// its place.
void ListenerImpl::PollLockHeld(ListenerResultSet *set) {
  TESK_TRACE(StreamsClient, Debug, " -- Enter ListenerImpl PollLockHeld -- ");
  int64_t claimReturned = 0;
  if (readyHead_ == nullptr) return;
  // The tail at entry bounds the pass. Feeds with more to come are put back on the list while the
  // loop runs, and without this mark they could be visited again.
  FeedBuffer *const last = readyTail_;
  FeedBuffer *feed = readyHead_;
  bool setFull = false;
  while (feed != nullptr && !set->IsFull()) {
    // Read first, because RemoveFromReadyList and AddToReadyList below may change the link.
    FeedBuffer *next = feed->readyNext_;
    ListenerResultSetFeed *resultFeed = set->LookupOrCreateFeed(feed->topicFeed_, feed);
    bool rowUnfinished = false;
    bool failed = false;
    for (Scanner *scanner = feed->scanner_.get();;) {
      if (feed->error_ != 0) {
        resultFeed->SetError(std::abs(feed->error_));
        failed = true;
        break;
      }
      if (scanner == nullptr) break;
      const ScannedRow *row = nullptr;
      int32_t released = 0;
      ScanBuffer *used = nullptr;
      const int result = scanner->GetRowFromBuffer(&row, &released, &used);
      // Released buffers and memory are accounted for before `result` is tested, so that a failed
      // read does not lose them.
      AppendReleasedBuffers(used);
      claimReturned += released;
      if (result != 0) {
        resultFeed->SetError(std::abs(result));
        failed = true;
        break;
      }
      if (row == nullptr) break;
      // The first row of a buffer: the scanner may have room again, for a
      // fetch that is in by the time the poll has read this one.
      if (scanner->rowIterator == 0) RefetchWhenRoom(feed);
      DecodedFeedRow *decoded = DecodedRowOf(*row);
      if (decoded == nullptr) {
        // A row that does not decode is reported once and passed over.
        ++scanner->rowIterator;
        resultFeed->SetError(row->decodeStatus != 0 ? std::abs(row->decodeStatus) : kInvalid);
        failed = true;
        break;
      }
      const int err = AddRowMessages(set, resultFeed, feed, decoded, &setFull, &rowUnfinished);
      // The iterator moves on only when the whole row has been handed out. Otherwise it stays on
      // this row, and row->nextMessage tells where to go on.
      if (err == 0) {
        ++scanner->rowIterator;
        continue;
      }
      TESK_TRACE(StreamsClient, Debug, "StreamName:[%s] TopicName:[%s] TopicFeedId %d hit %d error",
                 feed->topicFeed_->streamName(), feed->topicFeed_->topicName(),
                 feed->topicFeed_->feedId(), err);
      // A full set is no error of the feed: nothing is reported, and the unfinished row keeps the
      // feed on the ready list for the next poll.
      if (err != ListenerResultSet::kFull) {
        resultFeed->SetError(std::abs(err));
        failed = true;
      }
      break;
    }
    if (!rowUnfinished && !failed) {
      RemoveFromReadyList(feed);
      // These defaults count when the scanner gives no buffer state: the feed is then both fetched
      // again and kept ready. Without a scanner, moreData is cleared below.
      bool moreData = true, roomToFetch = true, drained = false;
      int32_t emptyFetches = 0;
      Scanner *scanner = feed->scanner_.get();
      if (scanner != nullptr && scanner->TryBufferState(&roomToFetch, &drained, &emptyFetches)) {
        moreData = !drained;
      }
      if (scanner == nullptr) moreData = false;
      if (roomToFetch && feed->fetcher_ != nullptr) feed->fetcher_->AddActive(feed);
      if (moreData) {
        AddToReadyList(feed);
      } else {
        // Queues one end-of-feed entry per read position. With lastReadOff_ 41 and lastEOFOff 30
        // it is added and lastEOFOff becomes 41; further empty fetches add none until a later
        // offset has been read. ErrorPass delivers it.
        if (config().negativeOffsetRecordOnEof() && emptyFetches > 0 &&
            feed->lastEOFOff < feed->lastReadOff_) {
          TESK_TRACE(StreamsClient, Debug,
                     "Feed Stream: [%s] Topic: [%s] feedid %d adding EOF with nemptyscans %d "
                     "lastEOFOff %lld",
                     feed->topicFeed_->streamName(), feed->topicFeed_->topicName(),
                     feed->topicFeed_->feedId(), emptyFetches,
                     static_cast<long long>(feed->lastEOFOff));
          AddFeedError(feed->topicFeed_, -1);
          feed->lastEOFOff = feed->lastReadOff_;
        }
        TESK_TRACE(
            StreamsClient, Debug,
            "No data for Feed Stream: [%s] Topic: [%s] feedid %d to binding %p",
            feed->topicFeed_->streamName(), feed->topicFeed_->topicName(),
            feed->topicFeed_->feedId(),
            static_cast<const void *>(feed->fetcher_ ? feed->fetcher_->bindings() : nullptr));
        if (scanner != nullptr) {
          TESK_TRACE(StreamsClient, Debug, "StartKey and lastreadoffset %s-%llx",
                     SliceForLog(scanner->request().startrow()),
                     static_cast<unsigned long long>(feed->lastReadOff_));
        }
      }
    }
    if (feed == last || setFull) break;
    feed = next;
  }
  if (claimReturned != 0) ReturnBufferMemory(claimReturned, false);
}

// Hands the messages of one row to the set, starting at row->nextMessage. Returns 0 when the row
// is used up, else the error of AddMessage with the place kept in the row for another call.
int ListenerImpl::AddRowMessages(ListenerResultSet *set, ListenerResultSetFeed *resultFeed,
                                 FeedBuffer *feed, DecodedFeedRow *row, bool *setFull,
                                 bool *rowUnfinished) {
  *rowUnfinished = false;
  const ByteSlice producer = SliceOf(row->producer);
  std::vector<HeaderSlice> headers;
  for (uint32_t i = row->nextMessage; i < row->messageCount; ++i) {
    // Added as unsigned, where overflow wraps instead of being undefined. With firstOffset 1000, i
    // 2 and an adjustment of 3 the offset is 1005.
    const int64_t offset = static_cast<int64_t>(static_cast<uint64_t>(row->firstOffset) + i +
                                                static_cast<uint64_t>(row->offsetAdjust[i]));
    if (config().cdcOpenFormatType() != 1 && feed->topicEntry_->cdcVersion.load() > 0) {
      TESK_TRACE(StreamsClient, Debug, "use json decoding");
    } else {
      TESK_TRACE(StreamsClient, Debug, "use non-json decoding");
    }
    // Drops messages before the start offset and those already handed out. With startOffset_ 100
    // and lastReadOff_ 104, offsets 99 and 104 are skipped and 105 passes. With kNoOffset only the
    // start offset counts.
    if (offset < feed->startOffset_ ||
        (feed->lastReadOff_ != FeedBuffer::kNoOffset && offset <= feed->lastReadOff_)) {
      continue;
    }
    // The vector is reused for each message, so the pointer given to AddMessage holds these
    // headers only until the next turn.
    headers.clear();
    for (uint32_t h = 0; h < row->headerCounts[i]; ++h) {
      headers.push_back({SliceOf(row->headers[i][h].key), SliceOf(row->headers[i][h].value)});
    }
    const int err = set->AddMessage(
        resultFeed, SliceOf(row->keys[i]), SliceOf(row->values[i]), producer, offset,
        row->timestamps[i], row->timestampType, headers.data(),
        static_cast<uint32_t>(headers.size()), row->firstOffset,
        static_cast<int32_t>(row->keyMessageCount), row->timestamp, setFull);
    if (err != 0) {
      // Message i was not taken, so it is tried again: if the third of five is refused,
      // nextMessage is 2 and the next call starts there.
      row->nextMessage = i;
      *rowUnfinished = true;
      return err;
    }
    // The read position moves only after the set took the message; moved earlier, a refused
    // message would be skipped as already read.
    feed->lastReadTime_ = row->timestamp;
    feed->lastReadOff_ = offset;
  }
  row->nextMessage = row->messageCount;
  return 0;
}

// Ends a poll from another thread. If none is waiting, the flag stays set and the next Poll
// returns kInterrupted at its first test.
void ListenerImpl::Wakeup() {
  std::lock_guard<std::mutex> lock(stateLock_);
  if (markedForClose_) {
    TESK_TRACE(StreamsClient, Error, "Wakeup failed as ListenerImpl is marked for close");
    return;
  }
  wakeupRequested_ = true;
  pollCond_.notify_all();
}

// Must be called with stateLock_ free: it takes the subscription lock first and the state lock
// second, the order the other methods use too.
int ListenerImpl::MoveSubscriptionWorkItems() {
  std::unique_lock<OwnedMutex> subscriptions;
  if (!LockSubscriptions("Poll", &subscriptions)) return kDeadlock;
  std::lock_guard<std::mutex> lock(stateLock_);
  if (TakeWakeup() != 0) return kInterrupted;
  if (markedForClose_) {
    TESK_TRACE(StreamsClient, Error, "Poll failed as ListenerImpl is marked for close");
    return kInvalid;
  }
  MoveIncomingWorkItems();
  return 0;
}

void ListenerImpl::MoveIncomingWorkItems() {
  for (auto &[stream, incoming] : incomingQueues_) {
    // A reference to the map slot, so the queue made below is stored in the map. A new slot starts
    // as null.
    SubscriptionQueue *&polling = pollingQueues_[stream];
    if (polling == nullptr) polling = new SubscriptionQueue(this, stream, incoming->streamFid);
    incoming->MoveWorkItems(polling);
  }
}

int ListenerImpl::RunSubscriptionWorkItems() {
  int error = 0;
  void *env = AttachThreadToJVM(&error);
  int result = 0;
  std::unique_lock<std::mutex> lock(stateLock_);
  for (auto &[stream, queue] : pollingQueues_) {
    // Nothing here pops the queue: the loop relies on a finished item leaving it during Run.
    while (SubscriptionWorkItem *item = queue->Front()) {
      TESK_TRACE(StreamsClient, Debug,
                 "Subscription running WorkItem wi %p type %d topicList %p parentQ %p listener %p "
                 "nleft %d",
                 static_cast<const void *>(item), item->type,
                 static_cast<const void *>(&item->topics), static_cast<const void *>(queue),
                 static_cast<const void *>(this), nSubscrWorkItems_);
      queue->busy = true;
      // Run is called without the lock. The outer loop keeps its place in pollingQueues_
      // meanwhile, so entries must not be erased from that map during a run.
      lock.unlock();
      const int r = item->Run(env);
      lock.lock();
      if (r != 0) {
        TESK_TRACE(StreamsClient, Error, "listener %p error %d running workitem %p nleft %d",
                   static_cast<const void *>(this), r, static_cast<const void *>(item),
                   nSubscrWorkItems_);
      }
      result = r;
    }
  }
  return result;
}

}  // namespace tesk
