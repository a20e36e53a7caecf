// streams_producer_*: creation, destruction, flushes, topic queries and
// sends.
#include <cstdio>
#include <string>

#include "platform/trace.h"
#include "streams/capi/c_handles.h"
#include "streams/capi/c_producer.h"
#include "streams/producer/tolvan_producer.h"
#include "streams/tolvan_config.h"
#include "tesk/streams.h"

namespace tesk {

TolvanProducer *ProducerOf(const void *producer, const char *wrongKindLine) {
  if (!IsHandle(producer, stream_magic::kProducer)) {
    Refuse(wrongKindLine);
    return nullptr;
  }
  return FromHandle<TolvanProducer>(producer);
}

void CProducerRecord::Complete(int32_t error, ProducerRecordCommon *record, int32_t partition,
                               int64_t offset, void *) {
  auto *sent = static_cast<CProducerRecord *>(record);
  sent->callback(error, sent->handle, partition, offset, sent->context);
}

}  // namespace tesk

using namespace tesk;

namespace {

constexpr const char *kNullProducer = "producer handle is NULL\n";
constexpr const char *kWrongProducer = "Invalid streams_producer_t\n";

}  // namespace

extern "C" {

TESK_EXPORT int32_t streams_producer_create(streams_config_t config,
                                            streams_producer_t *producer) {
  if (producer == nullptr) return Refuse("Producer is NULL\n");
  if (config != nullptr && !IsHandle(config, stream_magic::kConfig)) {
    return Refuse("Invalid streams_config_t\n");
  }
  const TolvanConfig *settings = config != nullptr ? FromHandle<TolvanConfig>(config) : nullptr;
  *producer = ToHandle<streams_producer_t>(
      TolvanProducer::GetProducer(settings, nullptr, nullptr, nullptr, false));
  if (*producer == nullptr) {
    std::fputs("TolvanProducer::GetProducer returned NULL", stderr);
    return kRefused;
  }
  return 0;
}

TESK_EXPORT int32_t streams_producer_destroy(streams_producer_t producer) {
  if (producer == nullptr) return Refuse("Producer is NULL\n");
  TolvanProducer *target = ProducerOf(producer, kWrongProducer);
  if (target == nullptr) return kRefused;
  // The close retires the handle as it begins and frees the producer.
  return target->Close(nullptr);
}

TESK_EXPORT int32_t streams_producer_flush(streams_producer_t producer) {
  if (producer == nullptr) return Refuse(kNullProducer);
  TolvanProducer *target = ProducerOf(producer, kWrongProducer);
  if (target == nullptr) return kRefused;
  return target->Flush(nullptr, false);
}

TESK_EXPORT int32_t streams_producer_get_num_partitions(streams_producer_t producer,
                                                        const char *topic_name,
                                                        uint32_t *num_partitions) {
  if (producer == nullptr) return Refuse(kNullProducer);
  if (topic_name == nullptr) return Refuse("topic name is NULL\n");
  if (num_partitions == nullptr) return Refuse("num_partitions is NULL\n");
  TolvanProducer *target = ProducerOf(producer, kWrongProducer);
  if (target == nullptr) return kRefused;
  *num_partitions = 0;
  int32_t count = 0;
  const int err = target->GetNumPartitions(topic_name, &count, nullptr);
  if (err != 0) {
    TESK_TRACE(StreamsProducer, Error, "fetching topic %s metadata failed (err %d)", topic_name,
               err);
    return err;
  }
  *num_partitions = static_cast<uint32_t>(count);
  return 0;
}

TESK_EXPORT int32_t streams_producer_send_buffer_get_size(streams_producer_t producer,
                                                          int32_t *count) {
  if (producer == nullptr) return Refuse(kNullProducer);
  TolvanProducer *target = ProducerOf(producer, kWrongProducer);
  if (target == nullptr) return kRefused;
  if (count == nullptr) return Refuse("count is NULL\n");
  target->GetSendBuffersSize(count);
  return 0;
}

TESK_EXPORT int32_t streams_producer_send_v10(streams_producer_t producer,
                                              streams_producer_record_t record,
                                              streams_producer_cb callback, void *ctx,
                                              bool block) {
  if (producer == nullptr) return Refuse(kNullProducer);
  if (record == nullptr) return Refuse("record handle is NULL\n");
  if (callback == nullptr) return Refuse("callback is NULL\n");
  TolvanProducer *target = ProducerOf(producer, "Invalid streams_producer_t send\n");
  if (target == nullptr) return kRefused;
  CProducerRecord *sent = ProducerRecordOf(record);
  if (sent == nullptr) return kRefused;
  if (!sent->StartFlight()) {
    return Refuse("Cannot send the record again before callback is returned\n");
  }
  sent->callback = callback;
  sent->context = ctx;
  // Once admitted the record may complete (and be destroyed by its
  // callback) before Send returns: it is not touched after success.
  const int err = target->Send(sent, &CProducerRecord::Complete, nullptr, nullptr, block);
  if (err != 0) {
    sent->setInFlight(false);
    callback(err, record, -1, -1, ctx);
  }
  return err;
}

TESK_EXPORT int32_t streams_producer_send(streams_producer_t producer,
                                          streams_producer_record_t record,
                                          streams_producer_cb callback, void *ctx) {
  return streams_producer_send_v10(producer, record, callback, ctx, true);
}

}  // extern "C"
