/*
 * Passes consumer events on to plain C functions, turning feeds into registered handles first. A
 * commit callback either replays the caller's own arrays, taken over by TakeCallerArrays, or
 * builds handles for feeds put in by the engine; ReleaseEntries then frees both kinds.
 */
#include "streams/consumer/listener_callbacks_c.h"

#include <cstdlib>
#include <set>

#include "platform/check.h"
#include "streams/capi/c_handles.h"
#include "streams/tolvan_topic_feed.h"

namespace tesk {

std::vector<streams_topic_partition_t> PartitionHandles(TolvanTopicFeed *const *partitions,
                                                        uint32_t count) {
  std::vector<streams_topic_partition_t> handles;
  handles.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    handles.push_back(ToHandle<streams_topic_partition_t>(partitions[i]));
  }
  return handles;
}

void ListenerRebalanceCallbackC::OnPartitionsAssigned(void *, TolvanTopicFeed *const *partitions,
                                                      uint32_t count) {
  // A null function means the application did not ask for this event.
  if (assignedFn_ == nullptr) return;
  std::vector<streams_topic_partition_t> handles = PartitionHandles(partitions, count);
  assignedFn_(handles.data(), count, ctx_);
}

void ListenerRebalanceCallbackC::OnPartitionsRevoked(void *, TolvanTopicFeed *const *partitions,
                                                     uint32_t count) {
  if (revokedFn_ == nullptr) return;
  std::vector<streams_topic_partition_t> handles = PartitionHandles(partitions, count);
  revokedFn_(handles.data(), count, ctx_);
}

ListenerCommitCallbackC::~ListenerCommitCallbackC() { FreeCallerArrays(); }

void ListenerCommitCallbackC::TakeCallerArrays(streams_topic_partition_t *partitions,
                                               int64_t *offsets, uint32_t count) {
  callerPartitions_ = partitions;
  callerOffsets_ = offsets;
  // A handle named twice is deleted once.
  std::set<TolvanTopicFeed *> seen;
  for (uint32_t i = 0; i < count; ++i) {
    TolvanTopicFeed *feed = FromHandle<TolvanTopicFeed>(partitions[i]);
    // The null keeps feeds as long as the caller's arrays: handles A, B, A give A, B, null, and
    // OnCompletion still passes a count of 3.
    feeds.push_back(seen.insert(feed).second ? feed : nullptr);
    this->offsets.push_back(offsets[i]);
  }
}

void ListenerCommitCallbackC::OnCompletion(void *, int error, bool consumerOpen) {
  // Nothing is reported while the consumer closes, yet CompleteCommitCallback still frees the
  // entries.
  if (fn_ == nullptr || !consumerOpen) return;
  if (callerPartitions_ != nullptr) {
    // The C function gets back the very arrays it committed with, repeated handles included.
    fn_(callerPartitions_, callerOffsets_, static_cast<uint32_t>(feeds.size()), error, ctx_);
    return;
  }
  // A commit of all positions: the engine's copies.
  std::vector<streams_topic_partition_t> handles =
      PartitionHandles(feeds.data(), static_cast<uint32_t>(feeds.size()));
  fn_(handles.data(), offsets.data(), static_cast<uint32_t>(handles.size()), error, ctx_);
}

void ListenerCommitCallbackC::ReleaseEntries(void *, bool) {
  // The C API never passes commit metadata.
  TESK_CHECK_TEXT(metadatas.empty(), "metadatas_ == NULL");
  ClearEntries();
  FreeCallerArrays();
}

void ListenerCommitCallbackC::FreeCallerArrays() {
  std::free(callerPartitions_);
  std::free(callerOffsets_);
  // Nulling makes a second call harmless, as when the destructor follows ReleaseEntries, and sends
  // a later OnCompletion to the engine's copies.
  callerPartitions_ = nullptr;
  callerOffsets_ = nullptr;
}

}  // namespace tesk
