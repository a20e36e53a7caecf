// A record handed to the producer, seen by the producer core, the batches
// and the flush buffers only through ProducerRecordCommon: its topic,
// partition, key, value, timestamp and headers, its share of the buffer
// pool, its link in a batch, and the completion of runs of records.
// ProducerRecordC is the C API's record over the caller's buffers.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "streams/producer/buffer_pool.h"
#include "streams/tolvan_magic.h"

namespace tesk {

class ProducerRecordBatch;
class ProducerRecordCommon;
class TolvanTopicFeed;

// Called once per completed record: its error, the partition written and
// the record's offset (-1 on an error).
using ProducerRecordCallback = void (*)(int32_t error, ProducerRecordCommon *record,
                                        int32_t partition, int64_t offset, void *context);

// A record's link in its batch.
struct RecordCompletion {
  ProducerRecordCommon *record = nullptr;
  ProducerRecordCallback callback = nullptr;
  void *context = nullptr;
  RecordCompletion *next = nullptr;
};

// What the write of a partition's runs answered, per run.
class RunResults {
 public:
  virtual ~RunResults() = default;
  virtual int64_t FirstOffset(int run) const = 0;
  virtual int32_t RunError(int run) const = 0;
  virtual bool HasTimestamps() const = 0;
  virtual int64_t Timestamp(int run) const = 0;
};

class ProducerRecordCommon : public TolvanMagic {
 public:
  static constexpr int32_t kChoosePartition = -1;
  static constexpr int64_t kNoTimestamp = -1;

  ProducerRecordCommon() : TolvanMagic(stream_magic::kProducerRecord) { completion.record = this; }
  // Gives back pool bytes the record still holds (it never reached a batch).
  ~ProducerRecordCommon() override;
  ProducerRecordCommon(const ProducerRecordCommon &) = delete;
  ProducerRecordCommon &operator=(const ProducerRecordCommon &) = delete;

  // Drops what the record holds outside itself (`env`: a JNI environment).
  virtual void Release(void *env) = 0;
  virtual TolvanTopicFeed *GetTopicPartition() = 0;
  // The topic's full name: stream path, ":" and topic.
  virtual std::string_view GetTopicName() = 0;
  virtual int32_t GetPartition() = 0;
  virtual int64_t GetTimestamp() = 0;
  virtual const uint8_t *GetKey() = 0;
  virtual int32_t GetKeyLength() = 0;
  virtual const uint8_t *GetValue() = 0;
  virtual int32_t GetValueLength() = 0;
  virtual bool IsExpiryMarker() = 0;
  virtual int32_t GetHeaderCount() = 0;
  virtual const uint8_t *GetHeaderKey(int32_t i) = 0;
  virtual const uint8_t *GetHeaderValue(int32_t i) = 0;
  virtual int32_t GetHeaderKeyLength(int32_t i) = 0;
  virtual int32_t GetHeaderValueLength(int32_t i) = 0;
  // Completes every record of `runCount` runs of one partition, starting
  // with `runs`; `result` is the write's answer or null, `error` the error
  // of the whole write.
  virtual void OnCompletion(const RunResults *result, ProducerRecordBatch *runs, int runCount,
                            int32_t partition, int32_t error, void *env) = 0;

  PoolClaim claim;
  RecordCompletion completion;
};

class ProducerRecordC : public ProducerRecordCommon {
 public:
  // The buffers and the handle are the caller's; they stay valid until the
  // record's callback has run. Null buffers with length 0 are valid.
  ProducerRecordC(TolvanTopicFeed *topicPartition, const uint8_t *key, int32_t keyLength,
                  const uint8_t *value, int32_t valueLength, int64_t timestamp);
  // A producer-id expiry marker: no key, value or timestamp.
  static ProducerRecordC *ExpiryMarker(TolvanTopicFeed *topicPartition);

  void Release(void *) override {}
  TolvanTopicFeed *GetTopicPartition() override { return topicPartition_; }
  std::string_view GetTopicName() override;
  int32_t GetPartition() override;
  int64_t GetTimestamp() override { return timestamp_; }
  const uint8_t *GetKey() override { return key_; }
  int32_t GetKeyLength() override { return keyLength_; }
  const uint8_t *GetValue() override { return value_; }
  int32_t GetValueLength() override { return valueLength_; }
  bool IsExpiryMarker() override { return expiryMarker_; }
  // C records carry no headers: the count is 0 and the accessors are
  // never called.
  int32_t GetHeaderCount() override { return 0; }
  const uint8_t *GetHeaderKey(int32_t) override;
  const uint8_t *GetHeaderValue(int32_t) override;
  int32_t GetHeaderKeyLength(int32_t) override;
  int32_t GetHeaderValueLength(int32_t) override;
  void OnCompletion(const RunResults *result, ProducerRecordBatch *runs, int runCount,
                    int32_t partition, int32_t error, void *env) override;

  bool inFlight() const { return inFlight_.load(std::memory_order_acquire); }
  void setInFlight(bool on) { inFlight_.store(on, std::memory_order_release); }
  // Marks the record in flight: false when it was already (a second
  // sender of the same record).
  bool StartFlight() {
    bool expected = false;
    return inFlight_.compare_exchange_strong(expected, true, std::memory_order_acq_rel);
  }

 private:
  TolvanTopicFeed *topicPartition_;
  const uint8_t *key_;
  int32_t keyLength_;
  const uint8_t *value_;
  int32_t valueLength_;
  int64_t timestamp_;
  std::atomic<bool> inFlight_{false};
  bool expiryMarker_ = false;
};

}  // namespace tesk
