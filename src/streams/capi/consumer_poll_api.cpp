// streams_consumer_poll and the records and messages it returns.
#include <memory>
#include <mutex>
#include <vector>

#include "streams/capi/c_handles.h"
#include "streams/capi/c_poll_queue.h"
#include "streams/consumer/listener_impl.h"
#include "streams/consumer/result_set.h"
#include "streams/handle_slots.h"
#include "tesk/streams.h"

using namespace tesk;

namespace {

// The consumer's queue, made on its first poll (state lock held; null
// once the consumer is closing).
CPollQueue *QueueOf(ListenerImpl *consumer) {
  std::shared_ptr<CPollQueue> &queue = consumer->cPollQueue();
  if (queue == nullptr && !consumer->markedForClose()) queue = std::make_shared<CPollQueue>();
  return queue.get();
}

void ReleaseAll(const std::vector<CPollBatch *> &batches) {
  for (CPollBatch *batch : batches) batch->Release();
}

bool RecordNotNull(streams_consumer_record_t record) {
  if (record != nullptr) return true;
  Refuse("consumer record is NULL\n");
  return false;
}

// A record's handle is a slot of RecordSlots(), looked up without reading
// the memory of a record destroyed.
ListenerResultSetFeed *RecordOf(streams_consumer_record_t record) {
  TolvanMagic *target = RecordSlots().Find(record);
  if (target == nullptr) {
    Refuse("Invalid streams_consumer_record_t\n");
    return nullptr;
  }
  return static_cast<ListenerResultSetFeed *>(target);
}

// The message at `index` of a record whose outputs were checked, and the
// buffer that holds its bytes.
const MessageInfo *MessageOf(streams_consumer_record_t record, uint32_t index,
                             const uint8_t **buffer) {
  ListenerResultSetFeed *target = RecordOf(record);
  if (target == nullptr) return nullptr;
  const MessageInfo *message = target->message(index);
  if (message == nullptr) Refuse("Invalid message index\n");
  *buffer = target->resultSet()->buffer();
  return message;
}

}  // namespace

extern "C" {

TESK_EXPORT int32_t streams_consumer_poll(streams_consumer_t consumer, uint64_t timeout_ms,
                                          streams_consumer_record_t **records,
                                          uint32_t *count) {
  if (!ConsumerNotNull(consumer)) return kRefused;
  if (records == nullptr) return Refuse("Record array is NULL\n");
  if (count == nullptr) return Refuse("records_size is NULL\n");
  ListenerImpl *target = ConsumerOf(consumer);
  if (target == nullptr) return kRefused;
  *records = nullptr;
  *count = 0;
  std::vector<CPollBatch *> spent;
  std::unique_lock<std::mutex> lock(target->stateLock());
  CPollQueue *queue = QueueOf(target);
  // A message drained before goes out at once, unless the poll has
  // something to do first.
  if (queue != nullptr && !target->PollHasWorkFirst() && queue->HandOut(records, count, &spent)) {
    lock.unlock();
    ReleaseAll(spent);
    return 0;
  }
  int err = 0;
  if (queue == nullptr) {
    lock.unlock();
    auto *set = new OneMessageListenerResultSet(target);
    err = target->Poll(set, timeout_ms);
    delete set;
    return err;
  }
  lock.unlock();
  auto *batch = new CPollBatch(target, queue);
  err = target->Poll(batch, timeout_ms);
  spent.push_back(batch);
  lock.lock();
  if (err == 0) queue->HandOut(records, count, &spent);
  lock.unlock();
  ReleaseAll(spent);
  return err;
}

TESK_EXPORT int32_t streams_consumer_wakeup(streams_consumer_t consumer) {
  if (!ConsumerNotNull(consumer)) return kRefused;
  ListenerImpl *target = ConsumerOf(consumer);
  if (target == nullptr) return kRefused;
  target->Wakeup();
  return 0;
}

TESK_EXPORT int32_t streams_consumer_record_destroy(streams_consumer_record_t record) {
  if (!RecordNotNull(record)) return kRefused;
  ListenerResultSetFeed *target = RecordOf(record);
  if (target == nullptr) return kRefused;
  if (!RecordSlots().Leave(record)) return Refuse("Invalid streams_consumer_record_t\n");
  static_cast<CPollRecord *>(target)->batch()->Release();
  return 0;
}

TESK_EXPORT int32_t streams_consumer_record_get_error(streams_consumer_record_t record,
                                                      int32_t *error) {
  if (!RecordNotNull(record)) return kRefused;
  if (error == nullptr) return Refuse("error is NULL\n");
  ListenerResultSetFeed *target = RecordOf(record);
  if (target == nullptr) return kRefused;
  *error = target->error();
  return 0;
}

TESK_EXPORT int32_t streams_consumer_record_get_message_count(streams_consumer_record_t record,
                                                              uint32_t *count) {
  if (!RecordNotNull(record)) return kRefused;
  if (count == nullptr) return Refuse("num msg is NULL\n");
  ListenerResultSetFeed *target = RecordOf(record);
  if (target == nullptr) return kRefused;
  *count = target->messageCount();
  return 0;
}

TESK_EXPORT int32_t streams_consumer_record_get_topic_partition(
    streams_consumer_record_t record, streams_topic_partition_t *partition) {
  if (!RecordNotNull(record)) return kRefused;
  if (partition == nullptr) return Refuse("topic partition is NULL\n");
  ListenerResultSetFeed *target = RecordOf(record);
  if (target == nullptr) return kRefused;
  *partition = ToHandle<streams_topic_partition_t>(target->partition());
  return 0;
}

TESK_EXPORT int32_t streams_msg_get_key(streams_consumer_record_t record, uint32_t index,
                                        void **key, uint32_t *key_size) {
  if (!RecordNotNull(record)) return kRefused;
  if (key == nullptr) return Refuse("key is NULL\n");
  if (key_size == nullptr) return Refuse("key size is NULL\n");
  const uint8_t *buffer = nullptr;
  const MessageInfo *message = MessageOf(record, index, &buffer);
  if (message == nullptr) return kRefused;
  *key = message->keyLength == 0
             ? nullptr
             : const_cast<uint8_t *>(buffer + message->keyOffset);
  *key_size = message->keyLength;
  return 0;
}

TESK_EXPORT int32_t streams_msg_get_value(streams_consumer_record_t record, uint32_t index,
                                          void **value, uint32_t *value_size) {
  if (!RecordNotNull(record)) return kRefused;
  if (value == nullptr) return Refuse("value is NULL\n");
  if (value_size == nullptr) return Refuse("value size is NULL\n");
  const uint8_t *buffer = nullptr;
  const MessageInfo *message = MessageOf(record, index, &buffer);
  if (message == nullptr) return kRefused;
  *value = message->valueLength == 0
               ? nullptr
               : const_cast<uint8_t *>(buffer + message->valueOffset);
  *value_size = message->valueLength;
  return 0;
}

TESK_EXPORT int32_t streams_msg_get_offset(streams_consumer_record_t record, uint32_t index,
                                           int64_t *offset) {
  if (!RecordNotNull(record)) return kRefused;
  if (offset == nullptr) return Refuse("offset is NULL\n");
  const uint8_t *buffer = nullptr;
  const MessageInfo *message = MessageOf(record, index, &buffer);
  if (message == nullptr) return kRefused;
  *offset = message->offset;
  return 0;
}

TESK_EXPORT int32_t streams_msg_get_producer(streams_consumer_record_t record, uint32_t index,
                                             const char **producer) {
  if (!RecordNotNull(record)) return kRefused;
  if (producer == nullptr) return Refuse("value is NULL\n");
  const uint8_t *buffer = nullptr;
  const MessageInfo *message = MessageOf(record, index, &buffer);
  if (message == nullptr) return kRefused;
  *producer = message->producerOffset == MessageInfo::kNoProducer
                  ? nullptr
                  : reinterpret_cast<const char *>(buffer + message->producerOffset);
  return 0;
}

TESK_EXPORT int32_t streams_msg_get_timestamp(streams_consumer_record_t record, uint32_t index,
                                              int64_t *timestamp, int32_t *type) {
  if (!RecordNotNull(record)) return kRefused;
  if (timestamp == nullptr) return Refuse("timestamp is NULL\n");
  const uint8_t *buffer = nullptr;
  const MessageInfo *message = MessageOf(record, index, &buffer);
  if (message == nullptr) return kRefused;
  *timestamp = message->timestamp;
  if (type != nullptr) *type = message->timestampType;
  return 0;
}

}  // extern "C"
