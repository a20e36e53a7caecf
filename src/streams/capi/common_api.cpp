// streams_config_*, streams_topic_partition_*, the offset queries of any
// client, the full-name check and the build version.
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/build_info.h"
#include "streams/capi/c_handles.h"
#include "streams/full_topic_name.h"
#include "streams/tolvan_client.h"
#include "streams/tolvan_config.h"
#include "streams/tolvan_topic_feed.h"
#include "tesk/streams.h"

using namespace tesk;

namespace {

TolvanConfig *ConfigOf(streams_config_t config) {
  if (config == nullptr) {
    Refuse("Streams config is NULL\n");
    return nullptr;
  }
  if (!IsHandle(config, stream_magic::kConfig)) {
    Refuse("Invalid streams_config_t\n");
    return nullptr;
  }
  return FromHandle<TolvanConfig>(config);
}

bool PartitionNotNull(streams_topic_partition_t partition) {
  if (partition != nullptr) return true;
  Refuse("Topic partition is NULL\n");
  return false;
}

TolvanTopicFeed *PartitionOf(streams_topic_partition_t partition) {
  if (!IsHandle(partition, stream_magic::kTopicFeed)) {
    Refuse("Invalid streams_topic_partition_t\n");
    return nullptr;
  }
  return FromHandle<TolvanTopicFeed>(partition);
}

// A consumer or a producer: both are stream clients.
TolvanClient *ClientOf(streams_client_t client) {
  if (!IsHandle(client, stream_magic::kConsumer) && !IsHandle(client, stream_magic::kProducer)) {
    Refuse("Invalid streams_client_t\n");
    return nullptr;
  }
  return FromHandle<TolvanClient>(client);
}

// The arrays and handles of an offset query, in the order they are checked.
TolvanClient *OffsetQueryClient(streams_client_t client, streams_topic_partition_t *partitions,
                                uint32_t count, const int64_t *offsets, const int32_t *errors,
                                bool needErrors) {
  if (partitions == nullptr) {
    Refuse("topic partition array is NULL\n");
    return nullptr;
  }
  if (offsets == nullptr) {
    Refuse("output offsets array is NULL\n");
    return nullptr;
  }
  if (needErrors && errors == nullptr) {
    Refuse("output errors array is NULL\n");
    return nullptr;
  }
  TolvanClient *target = ClientOf(client);
  if (target == nullptr) return nullptr;
  if (!PartitionsPass(partitions, count, "Invalid topic partition Id\n")) {
    return nullptr;
  }
  return target;
}

}  // namespace

extern "C" {

TESK_EXPORT int32_t streams_config_create(streams_config_t *config) {
  if (config == nullptr) return Refuse("Config is NULL\n");
  *config = ToHandle<streams_config_t>(new (std::nothrow) TolvanConfig());
  return 0;
}

TESK_EXPORT int32_t streams_config_destroy(streams_config_t config) {
  TolvanConfig *target = ConfigOf(config);
  if (target == nullptr) return kRefused;
  delete target;
  return 0;
}

TESK_EXPORT int32_t streams_config_print(streams_config_t config) {
  TolvanConfig *target = ConfigOf(config);
  if (target == nullptr) return kRefused;
  target->Print();
  return 0;
}

TESK_EXPORT int32_t streams_config_set(streams_config_t config, const char *key,
                                       const char *value) {
  if (config == nullptr) return Refuse("Streams config is NULL\n");
  if (key == nullptr) return Refuse("Param name is NULL\n");
  if (value == nullptr) return Refuse("Param value is NULL\n");
  TolvanConfig *target = ConfigOf(config);
  if (target == nullptr) return kRefused;
  return target->SetConfigParam(key, value);
}

TESK_EXPORT int32_t streams_topic_partition_create(const char *full_topic_name,
                                                   int32_t partition_id,
                                                   streams_topic_partition_t *partition) {
  if (full_topic_name == nullptr) return Refuse("Topic name is NULL\n");
  if (full_topic_name[0] == '\0') return Refuse("Topic name has length zero\n");
  if (partition_id < -1) return Refuse("Partition id can not be negative\n");
  if (partition == nullptr) return Refuse("Partition is NULL\n");
  size_t colon = 0;
  size_t topicLength = 0;
  if (CheckFullTopicName(full_topic_name, &colon, &topicLength) != FullNameCheck::kValid) {
    return Refuse("Topic name is not valid\n");
  }
  *partition = ToHandle<streams_topic_partition_t>(new (std::nothrow) TolvanTopicFeed(
      full_topic_name, colon, topicLength, partition_id, TolvanTopicFeed::kNoOffset, true));
  return 0;
}

TESK_EXPORT int32_t streams_topic_partition_destroy(streams_topic_partition_t partition) {
  if (!PartitionNotNull(partition)) return kRefused;
  TolvanTopicFeed *target = PartitionOf(partition);
  if (target == nullptr) return kRefused;
  target->ReleaseSendBuffer(nullptr);
  delete target;
  return 0;
}

TESK_EXPORT int32_t streams_topic_partition_get_partition_id(streams_topic_partition_t partition,
                                                             int32_t *partition_id) {
  if (!PartitionNotNull(partition)) return kRefused;
  if (partition_id == nullptr) return Refuse("Partition id is NULL\n");
  TolvanTopicFeed *target = PartitionOf(partition);
  if (target == nullptr) return kRefused;
  *partition_id = target->feedId();
  return 0;
}

TESK_EXPORT int32_t streams_topic_partition_get_topic_name(streams_topic_partition_t partition,
                                                           const char **topic_name) {
  if (!PartitionNotNull(partition)) return kRefused;
  if (topic_name == nullptr) return Refuse("Topic name is NULL\n");
  TolvanTopicFeed *target = PartitionOf(partition);
  if (target == nullptr) return kRefused;
  // A name given in full is shown relative to the default cluster, which is
  // known once the handle has been given to a client.
  if (target->fromFullName() && !target->shortNamesMade()) {
    *topic_name = nullptr;
    return 0;
  }
  *topic_name = target->TopicFullName().c_str();
  return 0;
}

TESK_EXPORT int32_t streams_get_begin_offsets(streams_client_t client,
                                              streams_topic_partition_t *partitions,
                                              uint32_t count, int64_t *offsets, int32_t *errors,
                                              int64_t timeout_ms) {
  TolvanClient *target = OffsetQueryClient(client, partitions, count, offsets, errors, true);
  if (target == nullptr) return kRefused;
  std::memset(errors, 0, sizeof(int32_t) * count);
  const std::vector<int64_t> times(count, 0);
  return target->OffsetsForTimes(FeedsOf(partitions, count).data(), count,
                                 timeout_ms, times.data(), offsets, nullptr, errors);
}

TESK_EXPORT int32_t streams_get_end_offsets(streams_client_t client,
                                            streams_topic_partition_t *partitions, uint32_t count,
                                            int64_t *offsets, int64_t timeout_ms) {
  TolvanClient *target = OffsetQueryClient(client, partitions, count, offsets, nullptr, false);
  if (target == nullptr) return kRefused;
  return target->EndOffsetsSync(FeedsOf(partitions, count).data(), count,
                                offsets, timeout_ms);
}

TESK_EXPORT bool streams_is_full_path_valid(const char *full_topic_name,
                                            bool *has_bad_topic_bytes) {
  if (has_bad_topic_bytes != nullptr) *has_bad_topic_bytes = false;
  if (full_topic_name == nullptr) return false;
  size_t colon = 0;
  size_t topicLength = 0;
  switch (CheckFullTopicName(full_topic_name, &colon, &topicLength)) {
    case FullNameCheck::kValid:
      return true;
    case FullNameCheck::kBadTopicBytes:
      if (has_bad_topic_bytes == nullptr) return false;
      *has_bad_topic_bytes = true;
      return true;
    case FullNameCheck::kInvalid:
      break;
  }
  return false;
}

TESK_EXPORT int32_t streams_tesk_build_version_get(char **version) {
  if (version == nullptr) return Refuse("Version is NULL\n");
  const char *text = GetBuildVersionString();
  const size_t length = std::strlen(text);
  *version = static_cast<char *>(std::malloc(length + 1));
  if (*version != nullptr) std::memcpy(*version, text, length + 1);
  return 0;
}

TESK_EXPORT void streams_tesk_build_version_destroy(char *version) { std::free(version); }

}  // extern "C"
