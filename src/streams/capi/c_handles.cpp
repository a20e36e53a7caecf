/*
 * Checks the handles that C callers pass in and turns them into the C++ objects behind them. A
 * failed check reports its line through Refuse and comes back as false or null, so the caller only
 * has to stop.
 */
#include "streams/capi/c_handles.h"

#include "streams/consumer/listener_impl.h"
#include "streams/tolvan_topic_feed.h"

namespace tesk {

bool PartitionPasses(const void *partition, const char *negativeLine) {
  if (!IsHandle(partition, stream_magic::kTopicFeed)) {
    Refuse("Invalid streams_topic_partition_t\n");
    return false;
  }
  TolvanTopicFeed *feed = FromHandle<TolvanTopicFeed>(partition);
  if (feed->feedId() < 0) {
    Refuse(negativeLine);
    return false;
  }
  // Passing the check also prepares the feed's short names, so this is more than a test. In an
  // array, feeds before a bad one have already been prepared.
  feed->InitShortNames();
  return true;
}

bool PartitionsPass(streams_topic_partition_t *partitions, uint32_t count,
                    const char *negativeLine) {
  for (uint32_t i = 0; i < count; ++i) {
    if (!PartitionPasses(partitions[i], negativeLine)) return false;
  }
  return true;
}

bool ConsumerNotNull(const void *consumer) {
  if (consumer != nullptr) return true;
  Refuse("consumer handle is NULL\n");
  return false;
}

ListenerImpl *ConsumerOf(const void *consumer) {
  if (!IsHandle(consumer, stream_magic::kConsumer)) {
    Refuse("Invalid streams_consumer_t\n");
    return nullptr;
  }
  return FromHandle<ListenerImpl>(consumer);
}

ListenerImpl *ConsumerWithPartitions(streams_consumer_t consumer,
                                     streams_topic_partition_t *partitions, uint32_t count,
                                     const char *negativeLine) {
  if (!ConsumerNotNull(consumer)) return nullptr;
  // A null array is accepted with a count of 0, as the loop then never reads it.
  if (partitions == nullptr && count != 0) {
    Refuse("topic partition array is NULL\n");
    return nullptr;
  }
  ListenerImpl *target = ConsumerOf(consumer);
  if (target == nullptr || !PartitionsPass(partitions, count, negativeLine)) return nullptr;
  return target;
}

// Tests nothing itself: the handles must have gone through PartitionsPass first. The feeds are
// borrowed, not copied.
std::vector<TolvanTopicFeed *> FeedsOf(streams_topic_partition_t *partitions, uint32_t count) {
  std::vector<TolvanTopicFeed *> feeds;
  feeds.reserve(count);
  for (uint32_t i = 0; i < count; ++i) feeds.push_back(FromHandle<TolvanTopicFeed>(partitions[i]));
  return feeds;
}

}  // namespace tesk
