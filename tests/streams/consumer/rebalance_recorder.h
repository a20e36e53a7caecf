// A rebalance callback for tests: the partitions of every assignment and
// revocation, in order, kept in a record that outlives the callback (the
// consumer deletes the callback when it lets go of it).
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "streams/consumer/listener_callbacks.h"
#include "streams/tolvan_topic_feed.h"

namespace tesk {
namespace testing_streams {

struct RebalanceRecord {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;  // "+topic/partition" and "-topic/partition"
  std::set<std::string> held;       // partitions held now
  int callbacks = 0;
  // Runs inside OnPartitionsAssigned, on the callback's thread.
  std::function<void()> onAssigned;

  // Waits (up to `ms` of real time) until `held` has `count` partitions.
  bool WaitHeld(size_t count, int64_t ms = 60000);
};

class RecordingRebalance : public ListenerRebalanceCallback {
 public:
  explicit RecordingRebalance(std::shared_ptr<RebalanceRecord> record)
      : record_(std::move(record)) {}
  void ReleaseResources(void *) override {}
  void OnPartitionsAssigned(void *, TolvanTopicFeed *const *partitions, uint32_t count) override;
  void OnPartitionsRevoked(void *, TolvanTopicFeed *const *partitions, uint32_t count) override;

 private:
  void Note(char sign, TolvanTopicFeed *const *partitions, uint32_t count);
  std::shared_ptr<RebalanceRecord> record_;
};

}  // namespace testing_streams
}  // namespace tesk
