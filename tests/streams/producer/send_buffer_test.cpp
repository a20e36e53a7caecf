// A send buffer with an owner that keeps the flushes it is given, so that
// the test completes them in any order: batches taken per flush, flushes
// of a partition one at a time, the producer-id window (the first batch
// alone, then at most the window's size in flight, the base moving over
// completed sequences only), and a producer-id start that fails, also
// with two flushes waiting out its pause.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/clock_lease.h"
#include "platform/stop_signal.h"
#include "streams/producer/producer_record.h"
#include "streams/producer/send_buffer.h"
#include "streams/tolvan_topic_feed.h"

namespace tesk {
namespace {

class KeepingOwner : public SendBufferOwner {
 public:
  bool AddPending(TolvanSendBuffer *sb, int64_t delta) override {
    sb->flushPendingSize += delta;
    return false;
  }
  void CheckAndForceFlush(void *) override {}
  void KickTimeBasedFlusher() override {}
  bool idempotent() const override { return idempotent_; }
  // Starts from number `holdFrom` on wait until `released`; the first
  // answers come from `pidErrors`, then `pidError`.
  int InitProducerID(ProducerTopicEntry *, int32_t *producerId, int32_t *windowSize) override {
    std::unique_lock<std::mutex> lock(pidMutex);
    const int start = ++pidStarts;
    pidCond.notify_all();
    pidCond.wait(lock, [&] { return holdFrom == 0 || start < holdFrom || released; });
    *producerId = 77;
    *windowSize = window;
    if (pidErrors.empty()) return pidError;
    const int err = pidErrors.front();
    pidErrors.pop_front();
    return err;
  }
  int Starts() {
    std::lock_guard<std::mutex> lock(pidMutex);
    return pidStarts;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(pidMutex);
    released = true;
    pidCond.notify_all();
  }
  void RequestTopicRefresh(const std::string &) override {}
  const std::string &clientId() const override { return id_; }
  FlushRun *NewFlush(TolvanSendBuffer *) override { return new FlushRun; }
  bool QueueFlush(FlushRun *run) override {
    std::lock_guard<std::mutex> lock(mutex);
    queued.push_back(run);
    return false;
  }
  void WaitWhileBacklogged() override {}

  // Completes the `i`-th queued flush as a flush buffer would (once).
  void Complete(size_t i) {
    FlushRun *run = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex);
      run = queued[i];
      queued[i] = nullptr;
    }
    if (run == nullptr) return;
    int32_t n = 0;
    for (ProducerRecordBatch *b = run->firstBatch; b != nullptr; ++n) {
      ProducerRecordBatch *next = b->next;
      if (idempotent_) run->completedSeqs.push_back(b->seqNum);
      b->head()->record->OnCompletion(nullptr, b, 1, 0, 0, nullptr);
      delete b;
      b = next;
    }
    run->firstBatch = nullptr;
    run->sendBuffer->FlusherDone(run, n, nullptr);
  }
  size_t Queued() {
    std::lock_guard<std::mutex> lock(mutex);
    return queued.size();
  }
  // The sequence numbers of the batches of flush `i`.
  std::vector<int32_t> Seqs(size_t i) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<int32_t> seqs;
    for (ProducerRecordBatch *b = queued[i]->firstBatch; b != nullptr; b = b->next) {
      seqs.push_back(b->seqNum);
    }
    return seqs;
  }

  bool idempotent_ = false;
  int32_t window = 4;
  int pidError = 0;
  std::deque<int> pidErrors;
  int pidStarts = 0;
  int holdFrom = 0;
  bool released = false;
  std::mutex pidMutex;
  std::condition_variable pidCond;
  std::mutex mutex;
  std::vector<FlushRun *> queued;

 private:
  std::string id_ = "client";
};

class SendBufferTest : public ::testing::Test {
 protected:
  TolvanSendBuffer *NewBuffer(bool parallel) {
    return new TolvanSendBuffer("/s:t", 2, "key", 0, 0, &owner_, nullptr, parallel);
  }
  // A record that claims `bytes` (without a pool).
  RecordCompletion *Record(uint64_t bytes) {
    records_.push_back(std::make_unique<ProducerRecordC>(&feed_, nullptr, 0, nullptr, 0, -1));
    records_.back()->claim.bytes = bytes;
    return &records_.back()->completion;
  }
  void Add(TolvanSendBuffer *sb, int count, uint64_t bytes) {
    for (int i = 0; i < count; ++i) ASSERT_EQ(sb->AddRecord(Record(bytes), nullptr), 0);
  }
  // Drops the buffer, completing the flushes its final flush queues.
  void Finish(TolvanSendBuffer *sb) {
    std::atomic<bool> dropped{false};
    std::thread dropper([&] {
      sb->Unref(nullptr);
      dropped = true;
    });
    size_t done = 0;
    while (!dropped) {
      if (done < owner_.Queued()) {
        owner_.Complete(done++);
      } else {
        std::this_thread::yield();
      }
    }
    dropper.join();
  }
  // One full batch of 16384 bytes, then the immediate flush.
  void AddAndFlush(TolvanSendBuffer *sb) {
    Add(sb, 1, 16384);
    sb->FlushNow(nullptr);
  }

  KeepingOwner owner_;
  TolvanTopicFeed feed_{"/s", "t", 0};
  std::vector<std::unique_ptr<ProducerRecordC>> records_;
};

TEST_F(SendBufferTest, AFlushTakesBatchesUntilItHolds131072Bytes) {
  TolvanSendBuffer *sb = NewBuffer(true);
  // 100-byte records: batches close at 64 records; with two batches listed
  // a flush is tried, and taken only once 131072 bytes wait in full ones.
  Add(sb, 65, 100);
  EXPECT_EQ(owner_.Queued(), 0u);
  // 16000-byte records: a batch closes at its second (16384 or more).
  Add(sb, 17, 16000);
  ASSERT_EQ(owner_.Queued(), 1u);
  {
    std::lock_guard<std::mutex> lock(owner_.mutex);
    const FlushRun *run = owner_.queued[0];
    EXPECT_GE(run->bytes, 131072u);
    EXPECT_EQ(run->firstBatch->batchSeq(), 1);
  }
  // The immediate flush takes the open batch too.
  EXPECT_GT(sb->FlushNow(nullptr), 0u);
  EXPECT_EQ(owner_.Queued(), 2u);
  Finish(sb);
}

TEST_F(SendBufferTest, WithoutParallelFlushersTheNextFlushWaitsForTheLast) {
  TolvanSendBuffer *sb = NewBuffer(false);
  Add(sb, 18, 16000);  // enough for two flushes
  ASSERT_EQ(owner_.Queued(), 1u);
  Add(sb, 10, 16000);
  EXPECT_EQ(owner_.Queued(), 1u);  // the first is still in flight
  owner_.Complete(0);              // and its end queues the next
  EXPECT_EQ(owner_.Queued(), 2u);
  Finish(sb);
}

TEST_F(SendBufferTest, TheProducerIdWindowBoundsTheSequencesInFlight) {
  owner_.idempotent_ = true;
  owner_.window = 4;
  TolvanSendBuffer *sb = NewBuffer(true);
  // Sequence 0 goes alone until it completes.
  AddAndFlush(sb);
  AddAndFlush(sb);
  ASSERT_EQ(owner_.Queued(), 1u);
  EXPECT_EQ(owner_.Seqs(0), std::vector<int32_t>{0});
  owner_.Complete(0);
  // The batch left behind, then three more: sequences 1 to 4 in flight.
  sb->FlushNow(nullptr);
  for (int i = 0; i < 3; ++i) AddAndFlush(sb);
  ASSERT_EQ(owner_.Queued(), 5u);
  EXPECT_EQ(owner_.Seqs(4), std::vector<int32_t>{4});
  AddAndFlush(sb);  // sequence 5 waits: 1 + 4 is the window's end
  EXPECT_EQ(owner_.Queued(), 5u);
  // Out of order: 3 done first moves nothing; 1 moves the base to 2.
  owner_.Complete(3);
  sb->FlushNow(nullptr);
  EXPECT_EQ(owner_.Queued(), 5u);
  owner_.Complete(1);
  sb->FlushNow(nullptr);
  ASSERT_EQ(owner_.Queued(), 6u);
  EXPECT_EQ(owner_.Seqs(5), std::vector<int32_t>{5});
  owner_.Complete(2);  // 2 and 3 done: the base is 4, the window ends at 8
  for (int i = 0; i < 3; ++i) AddAndFlush(sb);
  ASSERT_EQ(owner_.Queued(), 8u);
  EXPECT_EQ(owner_.Seqs(7), std::vector<int32_t>{7});
  Finish(sb);
  EXPECT_EQ(owner_.pidStarts, 1);
}

TEST_F(SendBufferTest, AProducerIdStartThatFails) {
  owner_.idempotent_ = true;
  // A refused access: the taken records complete with it, without a window.
  owner_.pidError = 13;
  TolvanSendBuffer *sb = NewBuffer(true);
  Add(sb, 1, 100);
  EXPECT_GT(sb->FlushNow(nullptr), 0u);
  ASSERT_EQ(owner_.Queued(), 1u);
  {
    std::lock_guard<std::mutex> lock(owner_.mutex);
    EXPECT_EQ(owner_.queued[0]->error, 13);
    EXPECT_EQ(owner_.queued[0]->window, nullptr);
  }
  Finish(sb);
  // Another error leaves the records for a later flush when nothing forces.
  owner_.pidError = 2;
  owner_.pidStarts = 0;
  owner_.queued.clear();
  sb = NewBuffer(true);
  Add(sb, 65, 2100);  // more than 131072 bytes in full batches
  EXPECT_EQ(owner_.Queued(), 0u);
  EXPECT_GE(owner_.pidStarts, 1);
  owner_.pidError = 0;
  EXPECT_GT(sb->FlushNow(nullptr), 0u);
  Finish(sb);
}

// A manual clock that counts the sleeps of the test's flushing threads
// apart from those of the library's own threads, which sleep on it too.
class FlushSleepClock : public ManualClock {
 public:
  // The library's threads that still sleep on this clock (holding it
  // through a lease) wake and let it go before its overrides are taken
  // apart: they would call them while it is destroyed.
  ~FlushSleepClock() override {
    Advance(int64_t{24} * 3600 * 1'000'000'000);
    WaitForClockLeases(this);
  }
  using ManualClock::SleepNanos;
  void SleepNanos(int64_t nanos) override {
    if (!flushing) return ManualClock::SleepNanos(nanos);
    // The deadline is fixed before the sleep is counted, so that a step
    // made once it is counted ends it.
    StopSignal never;
    const int64_t deadline = MonotonicNanos() + nanos;
    ++asleep;
    SleepUntilNanos(deadline, never);
    ++woke;
  }
  static thread_local bool flushing;
  std::atomic<int> asleep{0};
  std::atomic<int> woke{0};
};
thread_local bool FlushSleepClock::flushing = false;

TEST_F(SendBufferTest, FlushesWaitingOutAPauseTogetherStartOneProducerId) {
  FlushSleepClock clock;
  ScopedClockOverride useClock(clock);
  owner_.idempotent_ = true;
  owner_.pidErrors = {2};
  TolvanSendBuffer *sb = NewBuffer(true);
  // A full batch tries a flush, whose start fails: the next waits 100 ms.
  Add(sb, 1, 16384);
  ASSERT_EQ(owner_.Starts(), 1);
  ASSERT_EQ(owner_.Queued(), 0u);
  owner_.holdFrom = 2;
  // Two forced flushes sleep out the pause; once it is over, one of them
  // starts the producer id and the other waits for that start, however
  // they wake.
  auto flushNow = [&] {
    FlushSleepClock::flushing = true;
    sb->FlushNow(nullptr);
  };
  std::thread first(flushNow);
  std::thread second(flushNow);
  while (clock.asleep < 2) std::this_thread::yield();
  clock.Advance(100'000'000);
  {
    std::unique_lock<std::mutex> lock(owner_.pidMutex);
    owner_.pidCond.wait(lock, [&] { return owner_.pidStarts >= 2; });
  }
  while (clock.woke < 2) std::this_thread::yield();
  owner_.Release();
  first.join();
  second.join();
  EXPECT_EQ(owner_.Starts(), 2);
  // The batch went as sequence 0 of the one window, whose first batch
  // completes: a flush of everything then ends.
  ASSERT_EQ(owner_.Queued(), 1u);
  EXPECT_EQ(owner_.Seqs(0), std::vector<int32_t>{0});
  owner_.Complete(0);
  Add(sb, 1, 100);
  std::thread flusher([&] { EXPECT_EQ(sb->Flush(nullptr), 0); });
  while (owner_.Queued() < 2) std::this_thread::yield();
  owner_.Complete(1);
  flusher.join();
  Finish(sb);
  EXPECT_EQ(owner_.Starts(), 2);
}

}  // namespace
}  // namespace tesk
