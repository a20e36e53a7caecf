/*
 * Turns a consumer's assign and revoke callbacks into an event list and a set of held partitions,
 * kept under the record's mutex. Both callbacks go through Note, which enters a whole batch before
 * it wakes WaitHeld, so a waiter never sees half of one. An assignment then runs the test's hook,
 * if set.
 */
#include "streams/consumer/rebalance_recorder.h"

#include <chrono>

namespace tesk {
namespace testing_streams {

bool RebalanceRecord::WaitHeld(size_t count, int64_t ms) {
  std::unique_lock<std::mutex> lock(mutex);
  return changed.wait_for(lock, std::chrono::milliseconds(ms),
                          [&] { return held.size() == count; });
}

void RecordingRebalance::Note(char sign, TolvanTopicFeed *const *partitions, uint32_t count) {
  std::lock_guard<std::mutex> lock(record_->mutex);
  ++record_->callbacks;
  for (uint32_t i = 0; i < count; ++i) {
    const std::string name =
        partitions[i]->topicName() + "/" + std::to_string(partitions[i]->feedId());
    record_->events.push_back(sign + name);
    if (sign == '+') {
      record_->held.insert(name);
    } else {
      record_->held.erase(name);
    }
  }
  record_->changed.notify_all();
}

void RecordingRebalance::OnPartitionsAssigned(void *, TolvanTopicFeed *const *partitions,
                                              uint32_t count) {
  Note('+', partitions, count);
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(record_->mutex);
    // Copied under the lock but run after its release, since a hook that calls WaitHeld would
    // otherwise lock the same mutex twice.
    hook = record_->onAssigned;
  }
  if (hook) hook();
}

void RecordingRebalance::OnPartitionsRevoked(void *, TolvanTopicFeed *const *partitions,
                                             uint32_t count) {
  Note('-', partitions, count);
}

}  // namespace testing_streams
}  // namespace tesk
