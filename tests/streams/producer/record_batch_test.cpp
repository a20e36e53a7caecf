/*
 * Drives record batches and C records directly, with no producer or send buffer around them. Each
 * record claims bytes from the fixture's pool; a batch that accepts the record takes over that
 * claim, and the test returns the batch's total at the end. The tests fix when a batch stops
 * taking records (record count, claimed bytes, timestamp spread), then how one completion call
 * walks a chain of batches and gives every record its own offset or error.
 */
#include "streams/producer/record_batch.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "streams/producer/producer_record.h"
#include "streams/tolvan_topic_feed.h"

namespace tesk {
namespace {

class RecordBatchTest : public ::testing::Test {
 protected:
  // The largest total claimed in one test is 100 * 1000 bytes, far below this limit, so the claim
  // in Record has room.
  void SetUp() override { pool_.SetMaxPoolSz(10 * 1024 * 1024); }
  // A record of the given timestamp holding `bytes` of the pool.
  ProducerRecordC *Record(int64_t timestamp, uint64_t bytes = 10) {
    records_.push_back(
        std::make_unique<ProducerRecordC>(&feed_, nullptr, 0, nullptr, 0, timestamp));
    // The vector holds pointers, so this address stays good when later records make it grow.
    ProducerRecordC *record = records_.back().get();
    EXPECT_TRUE(pool_.TryClaim(bytes, &record->claim, false));
    return record;
  }
  // An accepted record's own claim is zero, so destroying it returns nothing; its bytes go back
  // through the batch.
  void Release(ProducerRecordBatch *batch) { BufferPool::ReleaseBatchClaim(&batch->claim()); }

  BufferPool pool_;
  TolvanTopicFeed feed_{"/s1", "t1", 0};
  // Declared last, so destroyed first: a record still holding a claim gives it back while the pool
  // is alive.
  std::vector<std::unique_ptr<ProducerRecordC>> records_;
};

TEST_F(RecordBatchTest, SixtyFourRecordsCloseTheBatch) {
  ProducerRecordBatch batch(1);
  for (int i = 0; i < 64; ++i) {
    ASSERT_FALSE(batch.IsFull()) << i;
    ASSERT_TRUE(batch.AddRecordToBatch(&Record(1000)->completion));
  }
  EXPECT_TRUE(batch.IsFull());
  ProducerRecordC *late = Record(1000);
  EXPECT_FALSE(batch.AddRecordToBatch(&late->completion));
  EXPECT_EQ(late->claim.bytes, 10u);  // the refused record keeps its claim
  EXPECT_EQ(batch.numRecords(), 64);
  // 64 * 10; the refused record's 10 bytes are not counted.
  EXPECT_EQ(batch.claim().bytes, 640u);
  // Records are kept in arrival order.
  int n = 0;
  for (RecordCompletion *c = batch.head(); c != nullptr; c = c->next, ++n) {
    EXPECT_EQ(c->record, records_[static_cast<size_t>(n)].get());
    EXPECT_EQ(c->record->claim.bytes, 0u);
  }
  EXPECT_EQ(n, 64);
  Release(&batch);
}

// Claims alone decide here, as the records have null keys and values: 16000 + 383 leaves the batch
// open, 16000 + 384 closes it.
TEST_F(RecordBatchTest, ClaimedBytesCloseTheBatchAt16384) {
  ProducerRecordBatch open(1);
  ASSERT_TRUE(open.AddRecordToBatch(&Record(5, 16000)->completion));
  ASSERT_TRUE(open.AddRecordToBatch(&Record(5, 383)->completion));
  EXPECT_FALSE(open.IsFull());  // 16383
  ProducerRecordBatch closed(2);
  ASSERT_TRUE(closed.AddRecordToBatch(&Record(5, 16000)->completion));
  ASSERT_TRUE(closed.AddRecordToBatch(&Record(5, 384)->completion));
  EXPECT_TRUE(closed.IsFull());
  // Moving a claim from record to batch leaves the pool's use unchanged.
  EXPECT_EQ(pool_.used(), 16383u + 16384u);
  Release(&open);
  Release(&closed);
  EXPECT_EQ(pool_.used(), 0u);
}

TEST_F(RecordBatchTest, TimestampWindow) {
  ProducerRecordBatch batch(1);
  EXPECT_FALSE(batch.HasTimestamps());
  ASSERT_TRUE(batch.AddRecordToBatch(&Record(1000)->completion));
  ASSERT_TRUE(batch.AddRecordToBatch(&Record(31000)->completion));  // exactly 30000 apart
  ProducerRecordC *far = Record(31001);
  // Asking does not close the batch; the refused add below does, even though only two records are
  // in it.
  EXPECT_FALSE(batch.FitsTimestampWindow(far));
  EXPECT_FALSE(batch.IsFull());
  EXPECT_FALSE(batch.AddRecordToBatch(&far->completion));  // 30001 from the earliest
  EXPECT_TRUE(batch.IsFull());
  EXPECT_EQ(batch.numRecords(), 2);
  EXPECT_EQ(batch.minTimestamp(), 1000);
  EXPECT_EQ(batch.maxTimestamp(), 31000);
  EXPECT_EQ(far->claim.bytes, 10u);
  Release(&batch);

  ProducerRecordBatch small(2);
  ASSERT_TRUE(small.AddRecordToBatch(&Record(0)->completion));
  // The maximum can stand above every record's timestamp: the only record here is at 0.
  EXPECT_EQ(small.maxTimestamp(), 2);
  EXPECT_EQ(small.minTimestamp(), 0);
  EXPECT_TRUE(small.HasTimestamps());
  ASSERT_TRUE(small.AddRecordToBatch(&Record(1)->completion));
  Release(&small);

  // Distances that overflow a signed 64-bit difference are simply far.
  ProducerRecordBatch extremes(3);
  // The true distance is 2^64 - 6, which wraps to -6 as a signed value and would pass for near.
  ASSERT_TRUE(extremes.AddRecordToBatch(&Record(INT64_MIN + 5)->completion));
  EXPECT_FALSE(extremes.AddRecordToBatch(&Record(INT64_MAX)->completion));
  Release(&extremes);
  EXPECT_EQ(extremes.timestampType(), 2);
}

TEST_F(RecordBatchTest, GatheringBatchAcceptsEverything) {
  // Number -1 lifts all three limits at once: 100 records, 100000 claimed bytes and timestamps
  // 1000000000 apart.
  ProducerRecordBatch gather(-1);
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(gather.AddRecordToBatch(&Record(i % 2 == 0 ? 0 : 1000000000, 1000)->completion));
  }
  EXPECT_EQ(gather.numRecords(), 100);
  Release(&gather);
}

struct Completed {
  int32_t error;
  ProducerRecordCommon *record;
  int32_t partition;
  int64_t offset;
};

void Collect(int32_t error, ProducerRecordCommon *record, int32_t partition, int64_t offset,
             void *context) {
  static_cast<std::vector<Completed> *>(context)->push_back({error, record, partition, offset});
}

// One entry of first per batch in the chain, indexed unchecked, so it needs as many entries as the
// batches completed.
struct Results : RunResults {
  std::vector<int64_t> first;
  int64_t FirstOffset(int run) const override { return first[static_cast<size_t>(run)]; }
  int32_t RunError(int) const override { return 0; }
  bool HasTimestamps() const override { return false; }
  int64_t Timestamp(int) const override { return -1; }
};

TEST_F(RecordBatchTest, CRecordsCompleteRunByRunInOrder) {
  std::vector<Completed> done;
  ProducerRecordBatch first(1), second(2);
  first.next = &second;
  for (ProducerRecordBatch *batch : {&first, &first, &first, &second, &second}) {
    ProducerRecordC *record = Record(7);
    record->completion.callback = Collect;
    record->completion.context = &done;
    record->setInFlight(true);
    ASSERT_TRUE(batch->AddRecordToBatch(&record->completion));
  }
  Results results;
  results.first = {100, 500};
  // Called on the first record only, for 2 batches and partition 4. Offsets count up within a
  // batch and restart at the next one's first offset: 100 to 102 for three records, then 500 and
  // 501.
  first.head()->record->OnCompletion(&results, &first, 2, 4, 0, nullptr);
  ASSERT_EQ(done.size(), 5u);
  const int64_t offsets[] = {100, 101, 102, 500, 501};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(done[i].record, records_[i].get());
    EXPECT_EQ(done[i].offset, offsets[i]);
    EXPECT_EQ(done[i].partition, 4);
    EXPECT_EQ(done[i].error, 0);
    EXPECT_FALSE(records_[i]->inFlight());
  }
  done.clear();
  // An error for the whole call overrides the results: the same offsets are passed, yet each
  // record hears 5 and -1.
  first.head()->record->OnCompletion(&results, &first, 2, 4, 5, nullptr);
  ASSERT_EQ(done.size(), 5u);
  for (const Completed &c : done) {
    EXPECT_EQ(c.offset, -1);
    EXPECT_EQ(c.error, 5);
  }
  Release(&first);
  Release(&second);
}

TEST_F(RecordBatchTest, ACRecordMayCarryNothing) {
  ProducerRecordC empty(&feed_, nullptr, 0, nullptr, 0, -1);
  EXPECT_EQ(empty.magic(), 0x66666666u);
  EXPECT_EQ(empty.GetKey(), nullptr);
  EXPECT_EQ(empty.GetValueLength(), 0);
  EXPECT_EQ(empty.GetHeaderCount(), 0);
  EXPECT_EQ(empty.GetTopicName(), "/s1:t1");
  EXPECT_EQ(empty.GetPartition(), 0);
  // The caller owns the marker, hence the unique_ptr.
  std::unique_ptr<ProducerRecordC> marker(ProducerRecordC::ExpiryMarker(&feed_));
  EXPECT_TRUE(marker->IsExpiryMarker());
  EXPECT_EQ(marker->GetTimestamp(), -1);
}

// A record that never reached a batch gives its bytes back when destroyed.
TEST_F(RecordBatchTest, AnUnbatchedRecordReturnsItsClaim) {
  Record(1, 4000);
  EXPECT_EQ(pool_.used(), 4000u);
  records_.clear();
  EXPECT_EQ(pool_.used(), 0u);
}

}  // namespace
}  // namespace tesk
