/*
 * Gathers records into a batch and decides when it takes no more. AddRecordToBatch first checks
 * the full flag and the timestamp window, then links the record at the tail, moves its memory
 * claim into the batch and checks the limits. No locking is done here, so callers must serialize
 * their calls.
 */
#include "streams/producer/record_batch.h"

#include "platform/trace.h"
#include "streams/stream_load_time_values.h"

namespace tesk {

namespace {

int64_t UnsetTimestamp() { return StreamVocabulary().notimestamp(); }

// |a - b| > window, without signed overflow.
bool Apart(int64_t a, int64_t b, int64_t window) {
  // Unsigned subtraction wraps to the true distance: for 5 and -3 it gives 8.
  const uint64_t distance = a >= b ? static_cast<uint64_t>(a) - static_cast<uint64_t>(b)
                                   : static_cast<uint64_t>(b) - static_cast<uint64_t>(a);
  return distance > static_cast<uint64_t>(window);
}

}  // namespace

ProducerRecordBatch::ProducerRecordBatch(int64_t batchSeq)
    : batchSeq_(batchSeq),
      unbounded_(batchSeq < 0),
      maxTimestamp_(UnsetTimestamp()),
      minTimestamp_(UnsetTimestamp()),
      timestampType_(StreamVocabulary().defaulttimestamptype()) {}

bool ProducerRecordBatch::HasTimestamps() const { return maxTimestamp_ != UnsetTimestamp(); }

bool ProducerRecordBatch::FitsTimestampWindow(ProducerRecordCommon *record) const {
  if (numRecords_ == 0) return true;
  const int64_t ts = record->GetTimestamp();
  // With an earliest time of 1000, a record at 31000 fits and one at 31001 does not.
  if (minTimestamp_ != UnsetTimestamp() && Apart(ts, minTimestamp_, kTimestampWindowMs)) {
    return false;
  }
  return maxTimestamp_ == UnsetTimestamp() || !Apart(ts, maxTimestamp_, kTimestampWindowMs);
}

void ProducerRecordBatch::TakeRecordClaim(RecordCompletion *completion) {
  BufferPool::TransferRecordClaimToBatch(&completion->record->claim, &claim_);
}

bool ProducerRecordBatch::AddRecordToBatch(RecordCompletion *completion) {
  ProducerRecordCommon *record = completion->record;
  const int64_t ts = record->GetTimestamp();
  if (!unbounded_) {
    if (full_) {
      TESK_TRACE(StreamsProducer, Debug,
                 "AddRecordToBatch: cannot add record, need to flush, sz %lu numRecords %lu",
                 static_cast<unsigned long>(claim_.bytes), static_cast<unsigned long>(numRecords_));
      return false;
    }
    if (!FitsTimestampWindow(record)) {
      // Closing on a refusal keeps a later record that would fit from getting ahead of the refused
      // one.
      full_ = true;
      TESK_TRACE(StreamsProducer, Debug,
                 "AddRecordToBatch: cannot add record, wide difference in timestamps");
      return false;
    }
  }
  if (maxTimestamp_ < ts) maxTimestamp_ = ts > 2 ? ts : 2;
  if (minTimestamp_ == UnsetTimestamp() || ts < minTimestamp_) minTimestamp_ = ts;
  completion->next = nullptr;
  if (tail_ == nullptr) {
    head_ = completion;
  } else {
    tail_->next = completion;
  }
  tail_ = completion;
  ++numRecords_;
  TakeRecordClaim(completion);
  // Checked after adding, so the last record may pass the byte limit: 16000 claimed plus 1000 is
  // accepted and then closes the batch. Unbounded batches ignore the flag.
  if (claim_.bytes >= kMaxClaimedBytes || numRecords_ == kMaxRecords) full_ = true;
  TESK_TRACE(StreamsProducer, Debug, "AddRecordToBatch: added record, sz %lu numRecords %lu",
             static_cast<unsigned long>(claim_.bytes), static_cast<unsigned long>(numRecords_));
  return true;
}

}  // namespace tesk
