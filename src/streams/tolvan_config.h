// The configuration of one stream client (consumer, producer or
// administration handle): keys set by name and value text, parsed here.
// A client keeps its own copy; a configuration is not locked.
#pragma once

#include <cstdint>
#include <string>

#include "streams/tolvan_magic.h"

namespace tesk {

class TolvanConfig : public TolvanMagic {
 public:
  enum AutoOffsetReset : int32_t { kResetNone = 0, kResetLatest = 1, kResetEarliest = 2 };

  TolvanConfig();
  // Copies every member; the hash of client.id and the unknown-topic
  // refresh period are recomputed from the copies.
  TolvanConfig(const TolvanConfig &other);
  TolvanConfig &operator=(const TolvanConfig &) = delete;
  ~TolvanConfig() override = default;

  // 0, or 22 (with a line on standard error) for a null or empty name or
  // value, an unknown key or a value its key refuses; a refusal leaves the
  // configuration as it was.
  int SetConfigParam(const char *name, const char *value);
  // The configuration on standard output.
  void Print() const;

  // Value parsers: 0, or 22 (some refusals also write a line on standard
  // error). Booleans are "true" or "false" in any case; numbers are
  // decimal digits without sign, at most 10 (int32) or 19 (int64).
  static int GetBool(const char *value, bool *out);
  static int GetInt32(const char *value, int32_t *out);
  static int GetInt64(const char *value, int64_t *out);

  const std::string &clientId() const { return clientId_; }
  uint64_t clientIdHash() const { return clientIdHash_; }
  int32_t rpcTimeoutMs() const { return rpcTimeoutMs_; }
  bool hardMount() const { return hardMount_; }
  bool parallelFlushersPerPartition() const { return parallelFlushers_; }
  bool enableIdempotence() const { return enableIdempotence_; }
  // Set only by the Java producer binding, which gives its members as
  // values, not texts.
  void setEnableIdempotence(bool on) { enableIdempotence_ = on; }
  struct JavaProducerValues {
    std::string clientId;
    int32_t rpcTimeoutMs = 0;
    bool hardMount = true;
    bool parallelFlushers = true;
    bool idempotence = false;
    int64_t bufferMemory = 0;
    int64_t bufferMaxTimeMs = 0;
    int64_t metadataMaxAgeMs = 0;
  };
  void SetJavaProducerValues(const JavaProducerValues &values);
  // A producer without a client id takes its user's name.
  void setClientId(const std::string &id) { SetClientId(id.c_str()); }
  int64_t bufferMemory() const { return bufferMemory_; }
  int64_t bufferMaxTimeMs() const { return bufferMaxTimeMs_; }
  int64_t metadataMaxAgeMs() const { return metadataMaxAgeMs_; }
  const std::string &producerDefaultStream() const { return producerDefaultStream_; }
  int32_t messageMaxBytes() const { return messageMaxBytes_; }
  const std::string &groupId() const { return groupId_; }
  bool enableAutoCommit() const { return enableAutoCommit_; }
  int64_t autoCommitIntervalMs() const { return autoCommitIntervalMs_; }
  int32_t maxPartitionFetchBytes() const { return maxPartitionFetchBytes_; }
  int32_t fetchMaxBytes() const { return fetchMaxBytes_; }
  int32_t fetchMinBytes() const { return fetchMinBytes_; }
  int32_t fetchMaxWaitMs() const { return fetchMaxWaitMs_; }
  int32_t autoOffsetReset() const { return autoOffsetReset_; }
  const std::string &consumerDefaultStream() const { return consumerDefaultStream_; }
  int64_t unknownTopicRefreshMs() const { return unknownTopicRefreshMs_; }
  bool negativeOffsetRecordOnEof() const { return negativeOffsetRecordOnEof_; }
  int32_t maxPollRecords() const { return maxPollRecords_; }
  int32_t cdcOpenFormatType() const { return cdcOpenFormatType_; }
  // The Java consumer binding gives its members as values, not texts;
  // an offset reset other than "latest", "earliest" or "none" keeps the
  // current one.
  struct JavaConsumerValues {
    std::string clientId;
    std::string groupId;
    int32_t rpcTimeoutMs = 0;
    bool hardMount = true;
    bool enableAutoCommit = true;
    int64_t autoCommitIntervalMs = 0;
    int64_t metadataMaxAgeMs = 0;
    int32_t maxPartitionFetchBytes = 0;
    int32_t fetchMaxBytes = 0;
    int32_t fetchMinBytes = 0;
    int32_t fetchMaxWaitMs = 0;
    std::string autoOffsetReset;
    std::string defaultStream;
    int64_t bufferMemory = 0;
    bool negativeOffsetRecordOnEof = false;
    int32_t cdcOpenFormatType = 0;
    int32_t maxPollRecords = 0;
  };
  void SetJavaConsumerValues(const JavaConsumerValues &values);

  static constexpr int32_t kMinRpcTimeoutMs = 30000;
  static constexpr int32_t kMaxMessageMaxBytes = 1000000000;

 private:
  void SetClientId(const char *value);
  void SetMetadataMaxAge(int64_t ms);

  std::string clientId_;
  uint64_t clientIdHash_ = 0;
  int32_t rpcTimeoutMs_ = 300000;
  bool hardMount_ = true;
  bool parallelFlushers_ = true;
  bool enableIdempotence_ = false;
  int64_t bufferMemory_ = 33554432;
  int64_t bufferMaxTimeMs_ = 3000;
  int64_t metadataMaxAgeMs_ = 300000;
  std::string producerDefaultStream_;
  int32_t messageMaxBytes_ = 1048576;
  std::string groupId_;
  bool enableAutoCommit_ = true;
  int64_t autoCommitIntervalMs_ = 1000;
  int32_t maxPartitionFetchBytes_ = 1048576;
  int32_t fetchMaxBytes_ = 52428800;
  int32_t fetchMinBytes_ = 1;
  int32_t fetchMaxWaitMs_ = 500;
  int32_t autoOffsetReset_ = kResetLatest;
  std::string consumerDefaultStream_;
  int64_t unknownTopicRefreshMs_ = 30000;
  bool negativeOffsetRecordOnEof_ = false;
  int32_t maxPollRecords_ = -1;
  int32_t cdcOpenFormatType_ = 0;
};

}  // namespace tesk
