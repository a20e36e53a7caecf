// streams_consumer_* commits, positions, seeks, pauses and resumes.
#include <vector>

#include "streams/capi/c_handles.h"
#include "streams/consumer/listener_callbacks_c.h"
#include "streams/consumer/listener_impl.h"
#include "streams/tolvan_topic_feed.h"
#include "tesk/streams.h"

using namespace tesk;

namespace {

// The arguments of a commit of given offsets, checked in order.
ListenerImpl *CommitTarget(streams_consumer_t consumer, streams_topic_partition_t *partitions,
                           const int64_t *offsets, uint32_t count) {
  if (!ConsumerNotNull(consumer)) return nullptr;
  if (count != 0 && partitions == nullptr) {
    Refuse("topic partition array is NULL\n");
    return nullptr;
  }
  if (count != 0 && offsets == nullptr) {
    Refuse("cursor array is NULL\n");
    return nullptr;
  }
  ListenerImpl *target = ConsumerOf(consumer);
  if (target == nullptr) return nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    if (!PartitionPasses(partitions[i], "Partition id is negative\n")) return nullptr;
    if (offsets[i] < 0) {
      Refuse("cursor value is negative\n");
      return nullptr;
    }
  }
  return target;
}

// The arguments of a question about one partition.
ListenerImpl *PartitionQueryTarget(streams_consumer_t consumer,
                                   streams_topic_partition_t partition, const int64_t *offset) {
  if (!ConsumerNotNull(consumer)) return nullptr;
  if (partition == nullptr) {
    Refuse("topic partition is NULL\n");
    return nullptr;
  }
  if (offset == nullptr) {
    Refuse("offset is NULL\n");
    return nullptr;
  }
  ListenerImpl *target = ConsumerOf(consumer);
  if (target == nullptr || !PartitionPasses(partition, "Invalid topic partition Id\n")) {
    return nullptr;
  }
  return target;
}

int32_t SeekAll(streams_consumer_t consumer, streams_topic_partition_t *partitions,
                uint32_t count, int64_t offset) {
  ListenerImpl *target =
      ConsumerWithPartitions(consumer, partitions, count, "Invalid topic partition Id\n");
  if (target == nullptr) return kRefused;
  const std::vector<int64_t> offsets(count, offset);
  return target->Seek(FeedsOf(partitions, count).data(), offsets.data(), count);
}

}  // namespace

extern "C" {

TESK_EXPORT int32_t streams_consumer_commit_sync(streams_consumer_t consumer,
                                                 streams_topic_partition_t *partitions,
                                                 int64_t *offsets, uint32_t count) {
  ListenerImpl *target = CommitTarget(consumer, partitions, offsets, count);
  if (target == nullptr) return kRefused;
  return target->Commit(nullptr, FeedsOf(partitions, count).data(), offsets, nullptr, count,
                        true, nullptr);
}

TESK_EXPORT int32_t streams_consumer_commit_async(streams_consumer_t consumer,
                                                  streams_topic_partition_t *partitions,
                                                  int64_t *offsets, uint32_t count,
                                                  streams_commit_cb commit_cb, void *ctx) {
  ListenerImpl *target = CommitTarget(consumer, partitions, offsets, count);
  if (commit_cb == nullptr) Refuse("consumer commit callback is NULL\n");
  if (target == nullptr || commit_cb == nullptr) return kRefused;
  auto *callback = new ListenerCommitCallbackC(commit_cb, ctx, true);
  callback->TakeCallerArrays(partitions, offsets, count);
  const std::vector<TolvanTopicFeed *> feeds = FeedsOf(partitions, count);
  return target->Commit(nullptr, feeds.data(), offsets, nullptr, count, false, callback);
}

TESK_EXPORT int32_t streams_consumer_commit_all_sync(streams_consumer_t consumer) {
  if (!ConsumerNotNull(consumer)) return kRefused;
  ListenerImpl *target = ConsumerOf(consumer);
  if (target == nullptr) return kRefused;
  return target->CommitAll(nullptr, true, nullptr);
}

TESK_EXPORT int32_t streams_consumer_commit_all_async(streams_consumer_t consumer,
                                                      streams_commit_cb commit_cb, void *ctx) {
  if (!ConsumerNotNull(consumer)) return kRefused;
  ListenerImpl *target = ConsumerOf(consumer);
  if (target == nullptr) return kRefused;
  ListenerCommitCallback *callback =
      commit_cb != nullptr ? new ListenerCommitCallbackC(commit_cb, ctx, true) : nullptr;
  return target->CommitAll(nullptr, false, callback);
}

TESK_EXPORT int32_t streams_consumer_committed(streams_consumer_t consumer,
                                               streams_topic_partition_t partition,
                                               int64_t *offset) {
  ListenerImpl *target = PartitionQueryTarget(consumer, partition, offset);
  if (target == nullptr) return kRefused;
  return target->QueryCommitted(FromHandle<TolvanTopicFeed>(partition), offset, nullptr,
                                nullptr);
}

TESK_EXPORT int32_t streams_consumer_position(streams_consumer_t consumer,
                                              streams_topic_partition_t partition,
                                              int64_t *offset) {
  ListenerImpl *target = PartitionQueryTarget(consumer, partition, offset);
  if (target == nullptr) return kRefused;
  return target->QueryPosition(FromHandle<TolvanTopicFeed>(partition), offset);
}

TESK_EXPORT int32_t streams_consumer_seek(streams_consumer_t consumer,
                                          streams_topic_partition_t partition, int64_t offset) {
  if (!ConsumerNotNull(consumer)) return kRefused;
  if (partition == nullptr) return Refuse("topic partition is NULL\n");
  if (offset < 0) return Refuse("offset is negative\n");
  ListenerImpl *target = ConsumerOf(consumer);
  if (target == nullptr || !PartitionPasses(partition, "Partition id is negative\n")) {
    return kRefused;
  }
  TolvanTopicFeed *feed = FromHandle<TolvanTopicFeed>(partition);
  return target->Seek(&feed, &offset, 1);
}

TESK_EXPORT int32_t streams_consumer_seek_to_beginning(streams_consumer_t consumer,
                                                       streams_topic_partition_t *partitions,
                                                       uint32_t count) {
  return SeekAll(consumer, partitions, count, -1);
}

TESK_EXPORT int32_t streams_consumer_seek_to_end(streams_consumer_t consumer,
                                                 streams_topic_partition_t *partitions,
                                                 uint32_t count) {
  return SeekAll(consumer, partitions, count, ListenerImpl::kEndOffset);
}

TESK_EXPORT int32_t streams_consumer_pause(streams_consumer_t consumer,
                                           streams_topic_partition_t *partitions, uint32_t count) {
  ListenerImpl *target =
      ConsumerWithPartitions(consumer, partitions, count, "Partition id is negative\n");
  if (target == nullptr) return kRefused;
  return target->Pause(FeedsOf(partitions, count).data(), count);
}

TESK_EXPORT int32_t streams_consumer_resume(streams_consumer_t consumer,
                                            streams_topic_partition_t *partitions,
                                            uint32_t count) {
  ListenerImpl *target =
      ConsumerWithPartitions(consumer, partitions, count, "Partition id is negative\n");
  if (target == nullptr) return kRefused;
  return target->Resume(FeedsOf(partitions, count).data(), count);
}

}  // extern "C"
