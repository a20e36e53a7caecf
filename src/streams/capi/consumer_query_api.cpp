// streams_consumer_* queries: partition counts, offsets for times, the
// topics of a stream, the groups of a stream and group membership.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "streams/capi/c_arrays.h"
#include "streams/capi/c_assign_info.h"
#include "streams/capi/c_handles.h"
#include "streams/consumer/listener_impl.h"
#include "streams/tolvan_topic_feed.h"
#include "tesk/streams.h"

using namespace tesk;

extern "C" {

TESK_EXPORT int32_t streams_consumer_get_num_partitions(streams_consumer_t consumer,
                                                        const char *topic_name,
                                                        uint32_t *num_partitions) {
  if (topic_name == nullptr) return Refuse("topic name is NULL\n");
  if (num_partitions == nullptr) return Refuse("num_partitions is NULL\n");
  *num_partitions = 0;
  if (!ConsumerNotNull(consumer)) return kRefused;
  ListenerImpl *target = ConsumerOf(consumer);
  if (target == nullptr) return kRefused;
  const int count = target->GetTopicInfo(topic_name);
  if (count < 0) {
    TESK_TRACE(StreamsClient, Error, "fetching topic %s metadata failed (err %d)", topic_name,
               -count);
    return -count;
  }
  *num_partitions = static_cast<uint32_t>(count);
  return 0;
}

TESK_EXPORT int32_t streams_consumer_get_offsets_for_times(
    streams_consumer_t consumer, streams_topic_partition_t *partitions, uint32_t count,
    int64_t timeout_ms, int64_t *timestamps, int64_t *offsets, int64_t *message_timestamps,
    int32_t *errors) {
  if (!ConsumerNotNull(consumer)) return kRefused;
  if (partitions == nullptr) return Refuse("topic partition array is NULL\n");
  if (offsets == nullptr) return Refuse("output offsets array is NULL\n");
  if (errors == nullptr) return Refuse("output errors array is NULL\n");
  if (timestamps == nullptr && count != 0) return Refuse("timestamps array is NULL\n");
  ListenerImpl *target = ConsumerOf(consumer);
  if (target == nullptr || !PartitionsPass(partitions, count, "Invalid topic partition Id\n")) {
    return kRefused;
  }
  return target->OffsetsForTimes(FeedsOf(partitions, count).data(), count, timeout_ms,
                                 timestamps, offsets, message_timestamps, errors);
}

TESK_EXPORT int32_t streams_consumer_list_topics(streams_consumer_t consumer,
                                                 const char *stream_name, char ***topic_names,
                                                 uint32_t **num_partitions,
                                                 uint32_t *num_topics) {
  if (topic_names == nullptr) return Refuse("topic_names is NULL\n");
  if (num_partitions == nullptr) return Refuse("num_partitions is NULL\n");
  if (num_topics == nullptr) return Refuse("num_topics is NULL\n");
  *num_topics = 0;
  *topic_names = nullptr;
  *num_partitions = nullptr;
  if (!ConsumerNotNull(consumer)) return kRefused;
  ListenerImpl *target = ConsumerOf(consumer);
  if (target == nullptr) return kRefused;
  std::vector<std::string> names;
  std::vector<int32_t> partitions;
  const int err = target->GetTopicsFromStream(nullptr, stream_name, &names, &partitions);
  if (err != 0 || names.empty()) return err;
  const std::vector<uint32_t> counts(partitions.begin(), partitions.end());
  *topic_names = MallocTexts(names);
  *num_partitions = MallocCopy(counts);
  if (*topic_names == nullptr || *num_partitions == nullptr) {
    FreeTexts(*topic_names, names.size());
    std::free(*num_partitions);
    *topic_names = nullptr;
    *num_partitions = nullptr;
    return kNoMemory;
  }
  *num_topics = static_cast<uint32_t>(names.size());
  return 0;
}

TESK_EXPORT int32_t streams_consumer_list_groups(streams_consumer_t consumer,
                                                 const char *stream_name,
                                                 const char *group_filter, int64_t time_limit_ms,
                                                 int32_t *num_groups, int32_t *num_records,
                                                 streams_assign_info_t *list) {
  if (!ConsumerNotNull(consumer)) return kRefused;
  if (num_groups == nullptr || num_records == nullptr || list == nullptr) {
    return Refuse("NULL input variable\n");
  }
  ListenerImpl *target = ConsumerOf(consumer);
  if (target == nullptr) return kRefused;
  auto *made = new streams_assign_info_s;
  const int err =
      target->ListConsumerGroups(stream_name, group_filter, time_limit_ms, num_groups,
                                 &made->records);
  made->Index();
  *num_records = static_cast<int32_t>(made->records.size());
  *list = made;
  return err;
}

TESK_EXPORT int32_t streams_consumer_is_part_of_consumer_group(streams_consumer_t consumer,
                                                               bool *in_group) {
  if (!ConsumerNotNull(consumer)) return kRefused;
  if (in_group == nullptr) return Refuse("in_group is NULL\n");
  ListenerImpl *target = ConsumerOf(consumer);
  if (target == nullptr) return kRefused;
  *in_group = target->partOfGroup();
  return 0;
}

}  // extern "C"
