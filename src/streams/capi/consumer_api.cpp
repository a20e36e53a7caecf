// streams_consumer_*: creation, subscriptions and assignments.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "streams/capi/c_handles.h"
#include "streams/capi/c_arrays.h"
#include "streams/consumer/listener_callbacks_c.h"
#include "streams/consumer/listener_impl.h"
#include "streams/tolvan_config.h"
#include "tesk/streams.h"

using namespace tesk;

namespace {

int32_t CreateConsumer(streams_config_t config, streams_commit_cb commitFn, void *ctx,
                       streams_consumer_t *consumer) {
  if (consumer == nullptr) return Refuse("consumer is NULL\n");
  if (config != nullptr && !IsHandle(config, stream_magic::kConfig)) {
    return Refuse("Invalid streams_config_t\n");
  }
  const TolvanConfig *settings = config != nullptr ? FromHandle<TolvanConfig>(config) : nullptr;
  ListenerCommitCallback *defaultCommit =
      commitFn != nullptr ? new ListenerCommitCallbackC(commitFn, ctx, false) : nullptr;
  *consumer = ToHandle<streams_consumer_t>(
      ListenerImpl::Create(settings, nullptr, nullptr, nullptr, defaultCommit));
  return 0;
}

int32_t Assign(streams_consumer_t consumer, streams_topic_partition_t *partitions, uint32_t count,
               bool keepCurrent) {
  ListenerImpl *target =
      ConsumerWithPartitions(consumer, partitions, count, "Invalid topic partition id\n");
  if (target == nullptr) return kRefused;
  return target->AssignFeeds(nullptr, FeedsOf(partitions, count).data(), count, keepCurrent);
}

}  // namespace

extern "C" {

TESK_EXPORT int32_t streams_consumer_create(streams_config_t config,
                                            streams_consumer_t *consumer) {
  return CreateConsumer(config, nullptr, nullptr, consumer);
}

TESK_EXPORT int32_t streams_consumer_create_v10(streams_config_t config,
                                                streams_commit_cb commit_cb, void *ctx,
                                                streams_consumer_t *consumer) {
  return CreateConsumer(config, commit_cb, ctx, consumer);
}

TESK_EXPORT int32_t streams_consumer_destroy(streams_consumer_t consumer) {
  if (consumer == nullptr) return Refuse("consumer is NULL\n");
  ListenerImpl *target = ConsumerOf(consumer);
  if (target == nullptr) return kRefused;
  // A close that begins retires the handle itself (a close refused from
  // inside a rebalance callback leaves it usable): once Close has returned
  // the consumer may already be freed and is not touched again.
  return target->Close(nullptr, 2147483647);
}

TESK_EXPORT int32_t streams_consumer_subscribe_topics(streams_consumer_t consumer,
                                                      const char **topics, uint32_t count,
                                                      streams_rebalance_cb assigned_cb,
                                                      streams_rebalance_cb revoked_cb,
                                                      void *ctx) {
  if (!ConsumerNotNull(consumer)) return kRefused;
  if (topics == nullptr && count != 0) return Refuse("topic array is NULL\n");
  ListenerImpl *target = ConsumerOf(consumer);
  if (target == nullptr) return kRefused;
  std::vector<std::string> names;
  for (uint32_t i = 0; i < count; ++i) {
    // The engine logs and skips names that are not full topic names; a
    // null one is refused before anything changes.
    if (topics[i] == nullptr) return Refuse("topic array is NULL\n");
    names.emplace_back(topics[i]);
  }
  auto *callback = new ListenerRebalanceCallbackC(assigned_cb, revoked_cb, ctx);
  const int err = target->SubscribeTopics(nullptr, names, callback, false);
  if (err != 0) {
    callback->ReleaseResources(nullptr);
    delete callback;
  }
  return err;
}

TESK_EXPORT int32_t streams_consumer_subscribe_regex(streams_consumer_t consumer,
                                                     const char *regex,
                                                     const char *excluding_regex,
                                                     streams_rebalance_cb assigned_cb,
                                                     streams_rebalance_cb revoked_cb, void *ctx) {
  if (!ConsumerNotNull(consumer)) return kRefused;
  if (regex == nullptr) return Refuse("topic regex is NULL\n");
  ListenerImpl *target = ConsumerOf(consumer);
  if (target == nullptr) return kRefused;
  const std::string pattern(regex);
  const std::string excluding = excluding_regex != nullptr ? excluding_regex : "";
  auto *callback = new ListenerRebalanceCallbackC(assigned_cb, revoked_cb, ctx);
  const int err = target->SubscribeRegex(nullptr, pattern,
                                         excluding_regex != nullptr ? &excluding : nullptr,
                                         callback);
  if (err != 0) {
    callback->ReleaseResources(nullptr);
    delete callback;
  }
  return err;
}

TESK_EXPORT int32_t streams_consumer_unsubscribe(streams_consumer_t consumer) {
  if (!ConsumerNotNull(consumer)) return kRefused;
  ListenerImpl *target = ConsumerOf(consumer);
  if (target == nullptr) return kRefused;
  return target->Unsubscribe(nullptr);
}

TESK_EXPORT int32_t streams_consumer_get_subscription(streams_consumer_t consumer,
                                                      char ***topics, uint32_t *count) {
  if (!ConsumerNotNull(consumer)) return kRefused;
  if (topics == nullptr || count == nullptr) return Refuse("NULL input variable\n");
  ListenerImpl *target = ConsumerOf(consumer);
  if (target == nullptr) return kRefused;
  std::vector<std::string> names;
  target->GetSubscriptionList(nullptr, &names);
  *topics = MallocTexts(names);
  *count = *topics != nullptr ? static_cast<uint32_t>(names.size()) : 0;
  return 0;
}

TESK_EXPORT int32_t streams_consumer_assign_partitions(streams_consumer_t consumer,
                                                       streams_topic_partition_t *partitions,
                                                       uint32_t count) {
  return Assign(consumer, partitions, count, false);
}

TESK_EXPORT int32_t streams_consumer_assign_more_partitions(
    streams_consumer_t consumer, streams_topic_partition_t *partitions, uint32_t count) {
  return Assign(consumer, partitions, count, true);
}

TESK_EXPORT int32_t streams_consumer_unassign_partitions(streams_consumer_t consumer,
                                                         streams_topic_partition_t *partitions,
                                                         uint32_t count) {
  ListenerImpl *target =
      ConsumerWithPartitions(consumer, partitions, count, "Invalid topic partition id\n");
  if (target == nullptr) return kRefused;
  target->UnassignFeeds(FeedsOf(partitions, count).data(), count);
  return 0;
}

TESK_EXPORT int32_t streams_consumer_get_assignment(streams_consumer_t consumer,
                                                    streams_topic_partition_t **partitions,
                                                    uint32_t *count) {
  if (!ConsumerNotNull(consumer)) return kRefused;
  if (partitions == nullptr || count == nullptr) return Refuse("NULL input variable\n");
  ListenerImpl *target = ConsumerOf(consumer);
  if (target == nullptr) return kRefused;
  std::vector<TolvanTopicFeed *> assigned;
  target->GetAssignmentList(nullptr, &assigned);
  *partitions = MallocPartitionHandles(assigned);
  *count = *partitions != nullptr ? static_cast<uint32_t>(assigned.size()) : 0;
  return 0;
}

}  // extern "C"
