// A record of the Java producer: its topic, key, value and headers point
// into the one native copy of the bytes of its send call, which its
// records share by reference with the call's Java objects. Completions go
// to the Java producer in calls of at most 400 records.
#pragma once

#include <jni.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "streams/producer/producer_record.h"

namespace tesk {
namespace jni {

// What the records of one Java send call share.
class JniSendContext {
 public:
  // Global references of the producer object and the results array, a
  // copy of the first `byteCount` bytes of `bytes`, one reference per
  // record.
  JniSendContext(JNIEnv *env, jobject producer, int64_t callIdentity, jobjectArray results,
                 jbyteArray bytes, int32_t byteCount, int32_t records);
  // Drops one record's reference; the last frees the context.
  void Release(JNIEnv *env);

  const uint8_t *bytes() const { return bytes_.data(); }
  int32_t byteCount() const { return static_cast<int32_t>(bytes_.size()); }
  jobject producer() const { return producer_; }
  jobjectArray results() const { return results_; }
  int64_t callIdentity() const { return callIdentity_; }

 private:
  ~JniSendContext() = default;
  jobject producer_;
  jobjectArray results_;
  const int64_t callIdentity_;
  std::vector<uint8_t> bytes_;
  std::atomic<int32_t> refs_;
};

// One part of a send call's bytes: offset and length.
struct JniPart {
  int32_t offset = 0;
  int32_t length = 0;
};

class ProducerRecordJNI : public ProducerRecordCommon {
 public:
  // `headersInfo` holds four numbers per header (key offset, key length,
  // value offset, value length); none without headers.
  ProducerRecordJNI(JniSendContext *context, JniPart topic, JniPart key, JniPart value,
                    int32_t headerCount, std::unique_ptr<int32_t[]> headersInfo,
                    int32_t partition, int64_t timestamp, int32_t resultIndex);

  void Release(void *env) override;
  TolvanTopicFeed *GetTopicPartition() override { return nullptr; }
  std::string_view GetTopicName() override { return topicName_; }
  int32_t GetPartition() override { return partition_; }
  int64_t GetTimestamp() override { return timestamp_; }
  const uint8_t *GetKey() override { return key_; }
  int32_t GetKeyLength() override { return keyLength_; }
  const uint8_t *GetValue() override { return value_; }
  int32_t GetValueLength() override { return valueLength_; }
  bool IsExpiryMarker() override { return false; }
  int32_t GetHeaderCount() override { return numHeaders_; }
  const uint8_t *GetHeaderKey(int32_t i) override;
  const uint8_t *GetHeaderValue(int32_t i) override;
  int32_t GetHeaderKeyLength(int32_t i) override;
  int32_t GetHeaderValueLength(int32_t i) override;
  void OnCompletion(const RunResults *result, ProducerRecordBatch *runs, int runCount,
                    int32_t partition, int32_t error, void *env) override;

 private:
  const uint8_t *At(int32_t offset, int32_t length) const;
  // Checks `i` against the header count.
  int32_t HeaderIndex(int32_t i) const;

  JniSendContext *context_;
  std::string_view topicName_;  // in the context's bytes
  int32_t partition_;
  int64_t timestamp_;
  const uint8_t *key_;
  int32_t keyLength_;
  const uint8_t *value_;
  int32_t valueLength_;
  int32_t numHeaders_;
  std::unique_ptr<int32_t[]> headersInfo_;
  std::unique_ptr<const uint8_t *[]> headerPtrs_;  // key, value per header; null when empty
  int32_t resultIndex_;
};

// The cached "handleJniCallbacks" of the producer class and the global
// reference of TolvanProducerResult, filled by the first producer opened.
bool CacheProducerCallbacks(JNIEnv *env, jobject producer);

}  // namespace jni
}  // namespace tesk
