/*
 * Gives the C API's record its completion and its topic lookups. A finished write's answer is
 * walked run by run and record by record: each record loses its claim and its in-flight mark, then
 * its callback gets the error and the offset. Topic name and partition come from the caller's
 * topic handle, while the header accessors fail a check.
 */
#include "streams/producer/producer_record.h"

#include "platform/check.h"
#include "streams/producer/record_batch.h"
#include "streams/tolvan_topic_feed.h"

namespace tesk {

ProducerRecordCommon::~ProducerRecordCommon() {
  // Completion empties the claim first, so a completed record gives nothing back a second time.
  if (claim.bytes > 0) BufferPool::ReleaseBatchClaim(&claim);
}

ProducerRecordC::ProducerRecordC(TolvanTopicFeed *topicPartition, const uint8_t *key,
                                 int32_t keyLength, const uint8_t *value, int32_t valueLength,
                                 int64_t timestamp)
    : topicPartition_(topicPartition),
      key_(key),
      keyLength_(keyLength),
      value_(value),
      valueLength_(valueLength),
      timestamp_(timestamp) {}

ProducerRecordC *ProducerRecordC::ExpiryMarker(TolvanTopicFeed *topicPartition) {
  auto *marker = new ProducerRecordC(topicPartition, nullptr, 0, nullptr, 0, kNoTimestamp);
  marker->expiryMarker_ = true;
  return marker;
}

std::string_view ProducerRecordC::GetTopicName() { return topicPartition_->TopicFullName(); }

int32_t ProducerRecordC::GetPartition() { return topicPartition_->partition(); }

const uint8_t *ProducerRecordC::GetHeaderKey(int32_t) {
  TESK_CHECK_TEXT(false, "Headers not supported for C API!");
  return nullptr;
}
const uint8_t *ProducerRecordC::GetHeaderValue(int32_t) {
  TESK_CHECK_TEXT(false, "Headers not supported for C API!");
  return nullptr;
}
int32_t ProducerRecordC::GetHeaderKeyLength(int32_t) {
  TESK_CHECK_TEXT(false, "Headers not supported for C API!");
  return 0;
}
int32_t ProducerRecordC::GetHeaderValueLength(int32_t) {
  TESK_CHECK_TEXT(false, "Headers not supported for C API!");
  return 0;
}

void ProducerRecordC::OnCompletion(const RunResults *result, ProducerRecordBatch *runs,
                                   int runCount, int32_t partition, int32_t error, void *) {
  // Uses only the runs, never this object's own fields, so one record can complete the others.
  ProducerRecordBatch *run = runs;
  for (int i = 0; i < runCount && run != nullptr; ++i, run = run->next) {
    // Each run (row) has its own answer when the write was answered.
    const int32_t runError = error != 0 || result == nullptr ? error : result->RunError(i);
    // With a first offset of 40, three records get 40, 41 and 42; in a failed run each gets -1.
    int64_t offset = runError == 0 && result != nullptr ? result->FirstOffset(i) : -1;
    RecordCompletion *link = run->head();
    while (link != nullptr) {
      // The callback may destroy or resend the record: read its link first.
      RecordCompletion *next = link->next;
      auto *record = static_cast<ProducerRecordC *>(link->record);
      // Claim and in-flight mark are reset before the callback, which may then destroy the record
      // without a second release, or start its flight again.
      record->claim = PoolClaim();
      record->setInFlight(false);
      if (link->callback != nullptr) {
        link->callback(runError, record, partition, offset, link->context);
      }
      if (runError == 0) ++offset;
      link = next;
    }
  }
}

}  // namespace tesk
