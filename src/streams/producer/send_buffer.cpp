/*
 * Collects one partition's records in a linked list of batches and passes them to the write path
 * as runs. AddRecord fills the tail batch, EnqueueFlush cuts a run off the head, and FlusherDone
 * counts the finished run out and may queue the next, so flushing can go on without a new call.
 * mutex_ guards the list, the counts and the sequence window; it is released around server calls,
 * sleeps and queueing, so the list may have changed afterwards. An idempotent buffer needs
 * StartProducerId to settle its window before batches get sequence numbers.
 */
#include "streams/producer/send_buffer.h"

#include "platform/clock_lease.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "streams/producer/producer_topic_entry.h"

namespace tesk {

namespace {

// A producer-id start that fails with another error than 13 or 40 is
// tried again after a pause that doubles from 100 ms; after kPidStartTries
// failures in a row the records waiting for it complete with the error.
constexpr int kPidStartTries = 5;
// The pause after failure n is this value shifted left by n - 1: 100, 200, 400 and 800 ms. The
// fifth failure completes the records instead of pausing.
constexpr int64_t kPidRetryNanos = 100'000'000;

bool CompletesRecords(int error) { return error == kDenied || error == kSymlinkLoop; }

}  // namespace

// A window size of zero or less becomes 1, since Complete divides by it. done_ takes its size from
// the corrected member, not the parameter, which works because windowSize is declared before
// done_.
ProducerIdWindow::ProducerIdWindow(int32_t producerId, int32_t windowSize)
    : producerId(producerId),
      windowSize(windowSize > 0 ? windowSize : 1),
      done_(static_cast<size_t>(this->windowSize), 0) {}

void ProducerIdWindow::Unref() {
  if (refs_.fetch_sub(1) == 1) delete this;
}

// done_ is a ring in which seq has the slot seq % windowSize. With windowSize 4 and baseSeq 0,
// completing 1 sets slot 1 and returns false; completing 0 then moves baseSeq past both, to 2, and
// returns true.
bool ProducerIdWindow::Complete(int32_t seq) {
  if (seq == 0) firstBatchInFlight = false;
  // Numbers outside the window are ignored: with baseSeq 2 and windowSize 4, a repeated 0 would
  // otherwise mark slot 0, which by then stands for 4.
  if (seq >= baseSeq && seq < baseSeq + windowSize)
    done_[static_cast<size_t>(seq % windowSize)] = 1;
  bool moved = false;
  for (int32_t i = 0; i < windowSize && done_[static_cast<size_t>(baseSeq % windowSize)]; ++i) {
    done_[static_cast<size_t>(baseSeq % windowSize)] = 0;
    ++baseSeq;
    moved = true;
  }
  return moved;
}

FlushRun::~FlushRun() {
  if (window != nullptr) window->Unref();
}

TolvanSendBuffer::TolvanSendBuffer(const std::string &topicName, size_t colonPos,
                                   std::string rowKey, int32_t partition, int32_t feedId,
                                   SendBufferOwner *owner, ProducerTopicEntry *entry,
                                   bool parallelFlushers)
    : topicName_(topicName),
      colonPos_(colonPos),
      rowKey_(std::move(rowKey)),
      partition_(partition),
      feedId_(feedId),
      owner_(owner),
      parallelFlushers_(parallelFlushers),
      idempotent_(owner->idempotent()),
      entry_(entry) {}

// Batches already held stay and can still be flushed. With entry_ null their runs carry no stream
// fid, and a producer-id start passes on a null entry.
void TolvanSendBuffer::MarkClosed() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_.store(true, std::memory_order_release);
  entry_ = nullptr;
}

int64_t TolvanSendBuffer::HeldBytes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return totalSize_;
}

// Batch numbers start at 1 and rise along the list; Flush relies on that order to tell its own
// batches from later ones.
ProducerRecordBatch *TolvanSendBuffer::NewBatch() {
  auto *batch = new ProducerRecordBatch(++lastBatchSeq_);
  if (tail_ == nullptr) {
    head_ = batch;
  } else {
    tail_->next = batch;
  }
  tail_ = batch;
  ++numBatches_;
  return batch;
}

int TolvanSendBuffer::AddRecord(RecordCompletion *completion, void *env) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (shuttingDown_ || closed_) {
    TESK_TRACE(StreamsProducer, Error, "AddRecord: producer shutting down.  Cannot add record");
    return kInvalid;
  }
  if (window_ != nullptr && window_->expired.load()) {
    TESK_TRACE(StreamsProducer, Error,
               "AddRecord: Producer id has expired for producer client id %s and partition %d",
               owner_->clientId(), feedId_);
    return kKeyExpired;
  }
  if (entry_ != nullptr) entry_->used.store(true, std::memory_order_relaxed);
  if (head_ == nullptr) {
    TESK_TRACE(StreamsProducer, Debug, "AddRecord: empty send buffer");
    NewBatch();
  }
  const int64_t size = static_cast<int64_t>(completion->record->claim.bytes);
  // The byte limit is tested only when the tail refuses the record, so a record that still fits is
  // added even when the buffer holds kMaxHeldBytes or more.
  while (!tail_->AddRecordToBatch(completion)) {
    if (totalSize_ < kMaxHeldBytes) {
      NewBatch();
      TESK_TRACE(StreamsProducer, Debug,
                 "AddRecord: new batch, flushPendingSize_ %ld, totalSize_ %ld, numBatches_ %d",
                 static_cast<long>(flushPendingSize.load()), static_cast<long>(totalSize_),
                 numBatches_);
    } else {
      TESK_TRACE(StreamsProducer, Debug,
                 "AddRecord: waiting on flushers, flushPendingSize_ %ld, totalSize_ %ld, "
                 "numBatches_ %d",
                 static_cast<long>(flushPendingSize.load()), static_cast<long>(totalSize_),
                 numBatches_);
      // FlusherDone lowers totalSize_ and signals this. The lock is free during the wait, so
      // flushes may take all batches and leave tail_ null; hence the test of head_ before the loop
      // uses tail_ again.
      spaceCond_.wait(lock, [this] { return totalSize_ < kMaxHeldBytes; });
      if (head_ == nullptr) {
        TESK_TRACE(StreamsProducer, Debug, "AddRecord: empty send buffer, all flushed");
        NewBatch();
      }
    }
  }
  const bool force = owner_->AddPending(this, size);
  totalSize_ += size;
  TESK_TRACE(StreamsProducer, Debug,
             "AddRecord: record added, flushPendingSize_ %ld, totalSize_ %ld, numBatches_ %d, "
             "recordSz %lu",
             static_cast<long>(flushPendingSize.load()), static_cast<long>(totalSize_), numBatches_,
             static_cast<unsigned long>(size));
  if (numBatches_ > 1 || tail_->IsFull()) {
    TESK_TRACE(StreamsProducer, Debug, "Attempting to queue a job after AddRecord");
    EnqueueFlush(false, true, env, &lock);
  }
  // mutex_ is not recursive: a forced flush that came back to this buffer would block on its own
  // thread if the lock were still held.
  lock.unlock();
  if (force) owner_->CheckAndForceFlush(env);
  return 0;
}

// True with *error 0 means batches may be taken, true with an error means they are taken and
// complete with it, and false, possible only without force, leaves them listed. The lock may be
// released on the way, so the list can differ on return.
bool TolvanSendBuffer::StartProducerId(bool force, std::unique_lock<std::mutex> *lock,
                                       int32_t *error) {
  *error = 0;
  if (!idempotent_) return true;
  for (;;) {
    // One start at a time: a flush that finds one under way (also after
    // its own pause) waits for it, so the buffer only ever has one window.
    if (window_ != nullptr) return true;
    if (pidInitInProgress_) {
      if (!force) return false;
      pidInitCond_.wait(*lock, [this] { return !pidInitInProgress_; });
      continue;
    }
    // After a failure the next try waits for its pause: a flush that is
    // not forced leaves the records for later, a forced one sleeps.
    const int64_t wait = pidRetryAtNanos_ - LeasedMonotonicNanos();
    if (pidFailures_ > 0 && wait > 0) {
      if (!force) return false;
      lock->unlock();
      LeasedSleepNanos(wait);
      lock->lock();
      continue;
    }
    // This flag stands in for the lock during the server call: records can still be added, while
    // other flushes wait or leave.
    pidInitInProgress_ = true;
    ProducerTopicEntry *entry = entry_;
    lock->unlock();
    int32_t producerId = 0;
    int32_t windowSize = 0;
    const int err = owner_->InitProducerID(entry, &producerId, &windowSize);
    lock->lock();
    pidInitInProgress_ = false;
    pidInitCond_.notify_all();
    if (err == 0) {
      window_ = new ProducerIdWindow(producerId, windowSize);
      pidFailures_ = 0;
      return true;
    }
    TESK_TRACE(StreamsProducer, Error, "InitProducerID failed, error = %d", err);
    if (CompletesRecords(err) || ++pidFailures_ >= kPidStartTries) {
      pidFailures_ = 0;
      *error = err;  // the records taken now complete with it
      return true;
    }
    pidRetryAtNanos_ = LeasedMonotonicNanos() + (kPidRetryNanos << (pidFailures_ - 1));
    if (!force) return false;  // a later flush tries again
  }
}

uint64_t TolvanSendBuffer::EnqueueFlush(bool force, bool waitIfBacklogged, void *env,
                                        std::unique_lock<std::mutex> *lock) {
  // A caller counts from its start, not from its hand-over: the producer
  // id's start lets the lock go too, and the buffer goes only once no
  // caller is inside (every return holds the lock).
  ++enqueuers_;
  struct Leave {
    TolvanSendBuffer *buffer;
    ~Leave() {
      if (--buffer->enqueuers_ == 0 && buffer->numInUseFlushBuffers_ == 0) {
        buffer->spaceCond_.notify_all();
      }
    }
  } leave{this};
  // Type 0 takes full batches. Type 1 (forced) also takes an open batch if at most one batch is
  // already in the run. Type 2 (a Flush is under way) takes open batches without that limit.
  const int flushType = flushing_ ? 2 : force ? 1 : 0;
  int32_t err = 0;
  if (!StartProducerId(force, lock, &err)) return 0;
  const bool windowInUse = WindowInUse() && err == 0;
  int64_t pending = flushPendingSize.load();
  // An open tail does not count towards an unforced flush: with 140000 bytes pending, 10000 of
  // them in an open tail, the remaining 130000 are below 131072 and nothing is queued.
  if (tail_ != nullptr && !tail_->IsFull()) pending -= static_cast<int64_t>(tail_->claim().bytes);
  if ((windowInUse && window_->firstBatchInFlight) || !CanQueueFlush() || numBatches_ == 0 ||
      (pending < kFlushBytes && flushType == 0)) {
    TESK_TRACE(StreamsProducer, Debug,
               "EnqueueFlush: No batches for flusher. numInUseFlushBuffers_ %d, numBatches_ %d "
               "flushPendingSize_ %ld flushType %d",
               numInUseFlushBuffers_, numBatches_, static_cast<long>(flushPendingSize.load()),
               flushType);
    return 0;
  }
  int32_t n = 0;
  uint64_t sum = 0;
  ProducerRecordBatch *last = nullptr;
  for (ProducerRecordBatch *b = head_; b != nullptr; b = b->next) {
    // The run ends where the window is full: baseSeq 0, windowSize 5 and nextSeq 3 leave room for
    // the numbers 3 and 4.
    if (windowInUse && !window_->HasRoom()) break;
    if (!b->IsFull() && (flushType == 0 || (flushType == 1 && n > 1))) break;
    if (windowInUse) {
      if (window_->nextSeq == 0) window_->firstBatchInFlight = true;
      b->seqNum = window_->nextSeq++;
      b->producerId = window_->producerId;
    }
    ++n;
    sum += b->claim().bytes;
    last = b;
    if (sum >= static_cast<uint64_t>(kFlushBytes)) break;
  }
  if (n == 0) return 0;
  owner_->AddPending(this, -static_cast<int64_t>(sum));
  FlushRun *run = owner_->NewFlush(this);
  run->sendBuffer = this;
  run->firstBatch = head_;
  run->lastBatch = last;
  run->numBatches = n;
  run->bytes = sum;
  run->firstBatchSeq = head_->batchSeq();
  if (entry_ != nullptr) {
    run->hasStreamFid = true;
    run->streamFid = entry_->streamFid();
    run->timestampType = entry_->timestampType.load(std::memory_order_relaxed);
  }
  run->error = err;
  if (windowInUse) {
    window_->Ref();
    run->window = window_;
  }
  numBatches_ -= n;
  numBatchesInFlush_ += n;
  head_ = last->next;
  if (head_ == nullptr) tail_ = nullptr;
  last->next = nullptr;
  idleMark = false;
  run->older = newestFlush_;
  if (newestFlush_ != nullptr) newestFlush_->newer = run;
  newestFlush_ = run;
  if (oldestFlush_ == nullptr) oldestFlush_ = run;
  ++numInUseFlushBuffers_;
  sizeInFlush_ += static_cast<int64_t>(sum);
  // FlusherDone needs this lock, so waiting for the backlog with it held could keep the flushers
  // from finishing and the queue from emptying.
  lock->unlock();
  TESK_TRACE(StreamsProducer, Debug,
             "Enqueuing a flush with %d batches, %lu bytes (numInUseFlushBuffers_ %d numBatches_ "
             "%d flushPendingSize_ %ld flushType %d)",
             n, static_cast<unsigned long>(sum), numInUseFlushBuffers_, numBatches_,
             static_cast<long>(flushPendingSize.load()), flushType);
  // Once queued, the run may be finished and deleted by another thread at any moment, so it is not
  // touched again here.
  const bool backlogged = owner_->QueueFlush(run);
  if (waitIfBacklogged && backlogged) {
    TESK_TRACE(StreamsProducer, Debug, "EnqueueFlush: wait for writeQueue to empty");
    owner_->WaitWhileBacklogged();
  }
  (void)env;
  lock->lock();
  return sum;
}

uint64_t TolvanSendBuffer::FlushNow(void *env) {
  std::unique_lock<std::mutex> lock(mutex_);
  return EnqueueFlush(true, false, env, &lock);
}

int TolvanSendBuffer::Flush(void *env) {
  std::unique_lock<std::mutex> lock(mutex_);
  TESK_TRACE(StreamsProducer, Debug, "Flush: start %d", flushing_ ? 1 : 0);
  flushCond_.wait(lock, [this] { return !flushing_; });
  // Batches opened later get higher numbers and do not hold this call up; records that still join
  // a batch up to this number do.
  const int64_t upTo = lastBatchSeq_;
  flushing_ = true;
  TESK_TRACE(StreamsProducer, Debug, "Flush: flush up to seqnum %lu",
             static_cast<unsigned long>(upTo));
  // Without parallel flushes the loop stops after queueing one run; FlusherDone then queues the
  // following ones because flushing_ is set.
  while (CanQueueFlush() && head_ != nullptr && head_->batchSeq() <= upTo) {
    TESK_TRACE(StreamsProducer, Debug, "Attempting to queue a job after Flush()");
    EnqueueFlush(true, true, env, &lock);
    if (WindowInUse()) {
      // EnqueueFlush takes nothing in either of these states, so the loop would spin without the
      // two waits.
      firstBatchCond_.wait(lock, [this] { return !window_->firstBatchInFlight; });
      windowCond_.wait(lock, [this] { return window_->HasRoom(); });
    }
  }
  TESK_TRACE(StreamsProducer, Debug, "Flush: wait on flushers to complete");
  flushCond_.wait(lock, [this, upTo] {
    const bool listed = numBatches_ > 0 && head_->batchSeq() <= upTo;
    const bool inFlush = numInUseFlushBuffers_ > 0 && oldestFlush_->firstBatchSeq <= upTo;
    return !listed && !inFlush;
  });
  TESK_TRACE(StreamsProducer, Debug, "Flush: done");
  flushing_ = false;
  flushCond_.notify_all();
  return 0;
}

void TolvanSendBuffer::FlusherDone(FlushRun *run, int32_t n, void *env) {
  // The stream goes back first: once the last flush is counted out, the
  // buffer and its producer may go.
  run->Finish();
  std::unique_lock<std::mutex> lock(mutex_);
  if (WindowInUse() && run->window == window_) {
    for (int32_t seq : run->completedSeqs) {
      if (seq == 0) {
        window_->firstBatchInFlight = false;
        firstBatchCond_.notify_all();
      }
      if (window_->Complete(seq)) windowCond_.notify_all();
    }
  }
  numBatchesInFlush_ -= n;
  sizeInFlush_ -= static_cast<int64_t>(run->bytes);
  totalSize_ -= static_cast<int64_t>(run->bytes);
  TESK_TRACE(StreamsProducer, Debug, "FlusherDone: flushed %d, sizeInFlush_ %lu, totalSize_ %lu",
             n, static_cast<unsigned long>(sizeInFlush_), static_cast<unsigned long>(totalSize_));
  --numInUseFlushBuffers_;
  if (run->newer != nullptr) run->newer->older = run->older;
  if (run->older != nullptr) run->older->newer = run->newer;
  if (newestFlush_ == run) newestFlush_ = run->older;
  if (oldestFlush_ == run) oldestFlush_ = run->newer;
  if (flushing_ || numBatches_ > 1 || (tail_ != nullptr && tail_->IsFull())) {
    TESK_TRACE(StreamsProducer, Debug, "Attempting to queue a job after FlusherDone");
    EnqueueFlush(flushing_, false, env, &lock);
  }
  if (flushing_) flushCond_.notify_all();
  // A delta of 0 moves no bytes but lets the owner class the buffer again, as the finished run may
  // have made it eligible for a flush.
  const bool kick = owner_->AddPending(this, 0);
  if (kick) owner_->KickTimeBasedFlusher();
  TESK_TRACE(StreamsProducer, Debug, "FlusherDone: returning");
  // Signalled with the lock held: the final Unref cannot leave its wait and delete the buffer
  // before the unlock below, after which no member is used.
  spaceCond_.notify_all();
  lock.unlock();
  delete run;
}

void TolvanSendBuffer::RequestTopicRefresh() { owner_->RequestTopicRefresh(topicName_); }

void TolvanSendBuffer::Unref(void *env) {
  if (refs_.fetch_sub(1) != 1) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    shuttingDown_ = true;
  }
  TESK_TRACE(StreamsProducer, Debug, "~TolvanSendBuffer(): shutting down.  Flush()");
  Flush(env);
  {
    std::unique_lock<std::mutex> lock(mutex_);
    TESK_TRACE(StreamsProducer, Debug, "~TolvanSendBuffer(): waiting for flushers %d",
               numInUseFlushBuffers_);
    // Both counts must be zero: FlusherDone lowers the run count before it calls EnqueueFlush,
    // which may release the lock and still go on using the buffer.
    spaceCond_.wait(lock, [this] { return numInUseFlushBuffers_ == 0 && enqueuers_ == 0; });
  }
  // Batches no flush could take (none after the final flush, unless its
  // producer id could not be had): their records hear 22 rather than
  // nothing.
  while (head_ != nullptr) {
    ProducerRecordBatch *batch = head_;
    head_ = batch->next;
    batch->next = nullptr;
    if (batch->head() != nullptr) {
      batch->head()->record->OnCompletion(nullptr, batch, 1, partition_, kInvalid, env);
    }
    BufferPool::ReleaseBatchClaim(&batch->claim());
    delete batch;
  }
  TESK_TRACE(StreamsProducer, Debug, "~TolvanSendBuffer(): deleting all batches");
  delete this;
}

// The owner is called only while the buffer is in one of its size classes; with sizeClass -1 the
// producer may already be gone. Bytes still pending here belong to batches no run took.
TolvanSendBuffer::~TolvanSendBuffer() {
  if (window_ != nullptr) window_->Unref();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (sizeClass >= 0) owner_->AddPending(this, -flushPendingSize);
  }
  TESK_TRACE(StreamsProducer, Debug, "~TolvanSendBuffer(): done");
}

}  // namespace tesk
