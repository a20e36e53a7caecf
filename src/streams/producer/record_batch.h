// A run of records of one partition that becomes one row of the topic's
// stream table. A batch closes itself at 64 records, at 16384 claimed
// bytes, or when a record's timestamp lies more than 30000 ms from the
// batch's earliest or latest one (the row stores 16-bit deltas). A batch
// with a negative sequence gathers records without any check.
#pragma once

#include <cstdint>

#include "streams/producer/buffer_pool.h"
#include "streams/producer/producer_record.h"

namespace tesk {

class ProducerRecordBatch {
 public:
  static constexpr int32_t kMaxRecords = 64;
  static constexpr uint64_t kMaxClaimedBytes = 16384;
  static constexpr int64_t kTimestampWindowMs = 30000;

  explicit ProducerRecordBatch(int64_t batchSeq);
  ProducerRecordBatch(const ProducerRecordBatch &) = delete;
  ProducerRecordBatch &operator=(const ProducerRecordBatch &) = delete;

  // True when added (its claim moves into the batch's); false when the
  // batch refuses it (the record keeps its claim).
  bool AddRecordToBatch(RecordCompletion *completion);
  bool IsFull() const { return full_; }
  bool HasTimestamps() const;
  bool FitsTimestampWindow(ProducerRecordCommon *record) const;
  void TakeRecordClaim(RecordCompletion *completion);

  int32_t numRecords() const { return numRecords_; }
  RecordCompletion *head() const { return head_; }
  int64_t batchSeq() const { return batchSeq_; }
  int64_t maxTimestamp() const { return maxTimestamp_; }
  int64_t minTimestamp() const { return minTimestamp_; }
  int32_t timestampType() const { return timestampType_; }
  void setTimestampType(int32_t type) { timestampType_ = type; }
  // A batch without time stamps takes the flush's time as its newest.
  void SetMaxTimestamp(int64_t ms) { maxTimestamp_ = ms; }
  PoolClaim &claim() { return claim_; }

  int32_t producerId = 0;
  int32_t seqNum = 0;
  ProducerRecordBatch *next = nullptr;

 private:
  int32_t numRecords_ = 0;
  RecordCompletion *head_ = nullptr;
  RecordCompletion *tail_ = nullptr;
  const int64_t batchSeq_;
  PoolClaim claim_;
  const bool unbounded_;
  bool full_ = false;
  int64_t maxTimestamp_;
  int64_t minTimestamp_;
  int32_t timestampType_;
};

}  // namespace tesk
