// streams_producer_record_*: the records a C program sends.
#include <new>

#include "streams/capi/c_handles.h"
#include "streams/capi/c_producer.h"
#include "streams/handle_slots.h"
#include "streams/tolvan_topic_feed.h"
#include "tesk/streams.h"

namespace tesk {

CProducerRecord *ProducerRecordOf(const void *record) {
  TolvanMagic *target = ProducerRecordSlots().Find(record);
  if (target == nullptr) {
    Refuse("Invalid streams_producer_record_t\n");
    return nullptr;
  }
  return static_cast<CProducerRecord *>(static_cast<ProducerRecordCommon *>(target));
}

}  // namespace tesk

using namespace tesk;

namespace {

constexpr const char *kNullRecord = "producer record is NULL\n";

int32_t CreateRecord(streams_topic_partition_t partition, const void *key, int32_t keySize,
                     const void *value, int32_t valueSize, int64_t timestamp,
                     streams_producer_record_t *record) {
  if (partition == nullptr) return Refuse("topic partition is NULL\n");
  if (value == nullptr && valueSize != 0) return Refuse("value is NULL\n");
  if (value != nullptr && valueSize == 0) {
    return Refuse("value is not NULL but value size is 0\n");
  }
  // A negative size would be read as a length.
  if (valueSize < 0) return Refuse("value size is negative\n");
  if (key == nullptr && keySize != 0) return Refuse("key is NULL\n");
  if (key != nullptr && keySize == 0) return Refuse("key is not NULL, but size is zero\n");
  if (keySize < 0) return Refuse("key size is negative\n");
  if (record == nullptr) return Refuse(kNullRecord);
  if (!IsHandle(partition, stream_magic::kTopicFeed)) {
    return Refuse("Invalid streams_topic_partition_t\n");
  }
  auto *made = new (std::nothrow) CProducerRecord(
      FromHandle<TolvanTopicFeed>(partition), static_cast<const uint8_t *>(key), keySize,
      static_cast<const uint8_t *>(value), valueSize, timestamp);
  *record = nullptr;
  if (made == nullptr) return 0;
  made->handle = static_cast<streams_producer_record_t>(
      const_cast<void *>(ProducerRecordSlots().EnterOne(made)));
  *record = made->handle;
  // With every slot held the record is as one that could not be made.
  if (*record == nullptr) delete made;
  return 0;
}

}  // namespace

extern "C" {

TESK_EXPORT int32_t streams_producer_record_create(streams_topic_partition_t partition,
                                                   const void *key, int32_t key_size,
                                                   const void *value, int32_t value_size,
                                                   streams_producer_record_t *record) {
  return CreateRecord(partition, key, key_size, value, value_size,
                      ProducerRecordCommon::kNoTimestamp, record);
}

TESK_EXPORT int32_t streams_producer_record_create_v10(streams_topic_partition_t partition,
                                                       const void *key, int32_t key_size,
                                                       const void *value, int32_t value_size,
                                                       int64_t timestamp,
                                                       streams_producer_record_t *record) {
  return CreateRecord(partition, key, key_size, value, value_size, timestamp, record);
}

TESK_EXPORT int32_t streams_producer_record_destroy(streams_producer_record_t record) {
  if (record == nullptr) return Refuse(kNullRecord);
  CProducerRecord *target = ProducerRecordOf(record);
  if (target == nullptr) return kRefused;
  if (target->inFlight()) {
    return Refuse("Cannot destroy the record before the callback is returned\n");
  }
  if (!ProducerRecordSlots().Leave(record)) return Refuse("Invalid streams_producer_record_t\n");
  delete target;
  return 0;
}

TESK_EXPORT int32_t streams_producer_record_get_key(streams_producer_record_t record,
                                                    const void **key, int32_t *key_size) {
  if (record == nullptr) return Refuse(kNullRecord);
  if (key == nullptr) return Refuse("key is NULL\n");
  if (key_size == nullptr) return Refuse("key size is NULL\n");
  CProducerRecord *target = ProducerRecordOf(record);
  if (target == nullptr) return kRefused;
  *key = target->GetKey();
  *key_size = target->GetKeyLength();
  return 0;
}

TESK_EXPORT int32_t streams_producer_record_get_value(streams_producer_record_t record,
                                                      const void **value, int32_t *value_size) {
  if (record == nullptr) return Refuse(kNullRecord);
  if (value == nullptr) return Refuse("value is NULL\n");
  if (value_size == nullptr) return Refuse("value size is NULL\n");
  CProducerRecord *target = ProducerRecordOf(record);
  if (target == nullptr) return kRefused;
  *value = target->GetValue();
  *value_size = target->GetValueLength();
  return 0;
}

TESK_EXPORT int32_t streams_producer_record_get_timestamp(streams_producer_record_t record,
                                                          int64_t *timestamp) {
  if (record == nullptr) return Refuse(kNullRecord);
  if (timestamp == nullptr) return Refuse("timestamp ptr is NULL\n");
  CProducerRecord *target = ProducerRecordOf(record);
  if (target == nullptr) return kRefused;
  *timestamp = target->GetTimestamp();
  return 0;
}

TESK_EXPORT int32_t streams_producer_record_get_topic_partition(
    streams_producer_record_t record, streams_topic_partition_t *partition) {
  if (record == nullptr) return Refuse(kNullRecord);
  if (partition == nullptr) return Refuse("topic_partition_t is NULL\n");
  CProducerRecord *target = ProducerRecordOf(record);
  if (target == nullptr) return kRefused;
  *partition = reinterpret_cast<streams_topic_partition_t>(
      static_cast<TolvanMagic *>(target->GetTopicPartition()));
  return 0;
}

}  // extern "C"
