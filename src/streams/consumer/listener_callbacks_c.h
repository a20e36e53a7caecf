// The C API's callback adapters: rebalances and commit completions passed
// on to plain C functions with the caller's context pointer. Every
// partition handed to a C function is entered in the handle registry
// first, so that the C API accepts it during the call.
#pragma once

#include <vector>

#include "streams/consumer/listener_callbacks.h"
#include "tesk/streams.h"

namespace tesk {

class ListenerRebalanceCallbackC : public ListenerRebalanceCallback {
 public:
  ListenerRebalanceCallbackC(streams_rebalance_cb assigned, streams_rebalance_cb revoked,
                             void *ctx)
      : assignedFn_(assigned), revokedFn_(revoked), ctx_(ctx) {}
  void ReleaseResources(void *) override {}
  void OnPartitionsAssigned(void *env, TolvanTopicFeed *const *partitions,
                            uint32_t count) override;
  void OnPartitionsRevoked(void *env, TolvanTopicFeed *const *partitions,
                           uint32_t count) override;

 private:
  const streams_rebalance_cb assignedFn_;
  const streams_rebalance_cb revokedFn_;
  void *const ctx_;
};

class ListenerCommitCallbackC : public ListenerCommitCallback {
 public:
  ListenerCommitCallbackC(streams_commit_cb fn, void *ctx, bool deleteWhenDone)
      : ListenerCommitCallback(deleteWhenDone), fn_(fn), ctx_(ctx) {}
  ~ListenerCommitCallbackC() override;
  // The commit carries the caller's partitions (owned from here on) and
  // its two malloc() arrays, freed with the entries.
  void TakeCallerArrays(streams_topic_partition_t *partitions, int64_t *offsets, uint32_t count);

  void OnCompletion(void *env, int error, bool consumerOpen) override;
  void ReleaseEntries(void *env, bool releaseTarget) override;

 private:
  void FreeCallerArrays();

  const streams_commit_cb fn_;
  void *const ctx_;
  streams_topic_partition_t *callerPartitions_ = nullptr;
  int64_t *callerOffsets_ = nullptr;
};

// The handles of `partitions`, each registered.
std::vector<streams_topic_partition_t> PartitionHandles(TolvanTopicFeed *const *partitions,
                                                        uint32_t count);

}  // namespace tesk
