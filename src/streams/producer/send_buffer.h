// The records of one partition of one topic between Send and their write:
// a list of batches, handed to the write path as runs of batches (one
// flush, one table put of up to 131072 bytes), with a limit on the bytes a
// partition holds, flushes of a partition one at a time or in parallel,
// waits for flushes, and, for an idempotent producer, the partition's
// producer id with its window of sequence numbers in flight.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "fs/cache/plain_fid.h"
#include "streams/producer/record_batch.h"

namespace tesk {

class ProducerTopicEntry;
class TolvanSendBuffer;

// The producer's size class of a send buffer with `pending` bytes no flush
// has taken: 0 to 3 by 2048 bytes below 8192, then one a further 8192
// bytes, at most 19 (131072 bytes and more).
int32_t PendingSizeClass(int64_t pending);

// The producer id of an idempotent producer's partition: sequence numbers
// of batches taken and not yet completed stay within `windowSize` of the
// lowest one not completed. Shared by the send buffer and its flushes.
class ProducerIdWindow {
 public:
  ProducerIdWindow(int32_t producerId, int32_t windowSize);
  void Ref() { refs_.fetch_add(1); }
  void Unref();
  // Room for the next sequence number.
  bool HasRoom() const { return nextSeq < baseSeq + windowSize; }
  // Marks `seq` completed and moves the base over completed slots; true
  // when it moved.
  bool Complete(int32_t seq);

  const int32_t producerId;
  const int32_t windowSize;  // at least 1
  int32_t nextSeq = 0;
  int32_t baseSeq = 0;
  bool firstBatchInFlight = false;
  std::atomic<bool> expired{false};  // the server said the id expired

 private:
  std::vector<uint8_t> done_;
  std::atomic<int32_t> refs_{1};
};

// A run of batches taken by one flush. The producer makes the object (its
// write path derives from it) and queues it; the send buffer links it in
// its list of flushes in use until FlusherDone.
class FlushRun {
 public:
  virtual ~FlushRun();
  // Ends the run after its records were completed (the stream it opened
  // is released with its error).
  virtual void Finish() {}

  TolvanSendBuffer *sendBuffer = nullptr;
  ProducerRecordBatch *firstBatch = nullptr;
  ProducerRecordBatch *lastBatch = nullptr;
  int32_t numBatches = 0;
  uint64_t bytes = 0;
  int64_t firstBatchSeq = 0;
  bool hasStreamFid = false;
  PlainFid streamFid;
  int32_t timestampType = 2;
  int32_t error = 0;  // a producer-id error the records complete with
  ProducerIdWindow *window = nullptr;  // one reference, or none
  std::vector<int32_t> completedSeqs;  // of the batches handed back
  FlushRun *newer = nullptr;
  FlushRun *older = nullptr;
};

// What a send buffer needs of its producer.
class SendBufferOwner {
 public:
  virtual ~SendBufferOwner() = default;
  // Bytes entering (positive) or leaving (negative) `sb`'s pending bytes,
  // or 0 to re-class it; true when the producer is at or above its
  // force-flush threshold. Called with `sb`'s mutex held.
  virtual bool AddPending(TolvanSendBuffer *sb, int64_t delta) = 0;
  virtual void CheckAndForceFlush(void *env) = 0;
  virtual void KickTimeBasedFlusher() = 0;
  virtual bool idempotent() const = 0;
  virtual int InitProducerID(ProducerTopicEntry *entry, int32_t *producerId,
                             int32_t *windowSize) = 0;
  virtual void RequestTopicRefresh(const std::string &topicName) = 0;
  virtual const std::string &clientId() const = 0;
  // A new flush of `sb` and its queueing (true: the queue is backlogged).
  virtual FlushRun *NewFlush(TolvanSendBuffer *sb) = 0;
  virtual bool QueueFlush(FlushRun *run) = 0;
  virtual void WaitWhileBacklogged() = 0;
};

class TolvanSendBuffer {
 public:
  static constexpr int64_t kMaxHeldBytes = 1048576;
  static constexpr int64_t kFlushBytes = 131072;

  // `rowKey` is the feed row key of the partition's rows.
  TolvanSendBuffer(const std::string &topicName, size_t colonPos, std::string rowKey,
                   int32_t partition, int32_t feedId, SendBufferOwner *owner,
                   ProducerTopicEntry *entry, bool parallelFlushers);
  TolvanSendBuffer(const TolvanSendBuffer &) = delete;
  TolvanSendBuffer &operator=(const TolvanSendBuffer &) = delete;

  void Ref() { refs_.fetch_add(1); }
  // The last reference flushes what is held, waits for every flush and
  // frees the buffer.
  void Unref(void *env);

  // 0, 22 (the buffer is shutting down or was dropped by its topic) or 127
  // (the producer id expired).
  // May wait while the buffer holds kMaxHeldBytes or more.
  int AddRecord(RecordCompletion *completion, void *env);
  // Queues one flush of everything held (the immediate flush): the bytes
  // queued.
  uint64_t FlushNow(void *env);
  // Queues everything held when called and waits until it has completed.
  int Flush(void *env);
  // A flush's records were completed and its `n` batches handed back.
  void FlusherDone(FlushRun *run, int32_t n, void *env);
  void RequestTopicRefresh();

  // With the size-class lock of the owner held.
  bool CanQueueFlush() const { return parallelFlushers_ || numInUseFlushBuffers_ == 0; }
  bool IsFlushEligible() const { return flushPendingSize > 0 && CanQueueFlush(); }

  // The topic dropped the buffer: it takes no more records.
  void MarkClosed();
  bool closed() const { return closed_.load(std::memory_order_acquire); }
  // Bytes added and not yet completed.
  int64_t HeldBytes();

  const std::string &topicName() const { return topicName_; }
  std::string streamPath() const { return topicName_.substr(0, colonPos_); }
  const std::string &rowKey() const { return rowKey_; }
  int32_t partition() const { return partition_; }
  int32_t feedId() const { return feedId_; }
  SendBufferOwner *owner() const { return owner_; }

  // The owner's size-class state, changed under its size-class lock (the
  // buffer reads the two counts without it, and clears the time-based
  // flush mark whenever it queues a flush).
  std::atomic<int64_t> flushPendingSize{0};
  std::atomic<int32_t> sizeClass{-1};
  TolvanSendBuffer *classNext = nullptr;
  TolvanSendBuffer *classPrev = nullptr;
  std::atomic<bool> idleMark{false};

 private:
  ~TolvanSendBuffer();
  ProducerRecordBatch *NewBatch();
  // With the mutex held (released while the flush is queued): the bytes
  // queued in one new flush, 0 when none was.
  uint64_t EnqueueFlush(bool force, bool waitIfBacklogged, void *env,
                        std::unique_lock<std::mutex> *lock);
  // The producer-id start before a flush: false when nothing may be taken
  // now; `*error` is what the taken records complete with.
  bool StartProducerId(bool force, std::unique_lock<std::mutex> *lock, int32_t *error);
  bool WindowInUse() const { return idempotent_ && window_ != nullptr; }

  const std::string topicName_;
  const size_t colonPos_;
  const std::string rowKey_;
  const int32_t partition_;
  const int32_t feedId_;
  SendBufferOwner *const owner_;
  const bool parallelFlushers_;
  // The owner's, kept: a buffer dropped by its topic may outlive the
  // producer in a handle, and then never calls it.
  const bool idempotent_;

  std::mutex mutex_;
  std::condition_variable spaceCond_;
  std::condition_variable flushCond_;
  std::condition_variable pidInitCond_;
  std::condition_variable windowCond_;
  std::condition_variable firstBatchCond_;
  ProducerTopicEntry *entry_;
  ProducerRecordBatch *head_ = nullptr;
  ProducerRecordBatch *tail_ = nullptr;
  int32_t numBatches_ = 0;
  int32_t numBatchesInFlush_ = 0;
  int64_t lastBatchSeq_ = 0;
  int64_t sizeInFlush_ = 0;
  int64_t totalSize_ = 0;
  int32_t numInUseFlushBuffers_ = 0;
  int32_t enqueuers_ = 0;  // callers inside EnqueueFlush
  FlushRun *newestFlush_ = nullptr;
  FlushRun *oldestFlush_ = nullptr;
  bool flushing_ = false;
  bool shuttingDown_ = false;
  std::atomic<bool> closed_{false};
  ProducerIdWindow *window_ = nullptr;
  bool pidInitInProgress_ = false;
  int pidFailures_ = 0;           // producer-id starts failed in a row
  int64_t pidRetryAtNanos_ = 0;   // not tried again before (monotonic)
  std::atomic<int32_t> refs_{1};
};

}  // namespace tesk
