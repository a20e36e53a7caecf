// The restart suite's `streams_*` clients: a producer sending batches to
// the partitions of a topic, each batch flushed, and a consumer of a group
// polling the topic and committing what it read, both living through the
// restarts. Each remembers what it was told; Verify checks it through
// fresh clients.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "restarting_cluster.h"
#include "tesk/streams.h"

namespace tesk::testing_restarts {

constexpr int32_t kRestartPartitions = 2;

class StreamProducer : public Workload {
 public:
  // Sends to `topic` ("/stream:topic", of kRestartPartitions partitions).
  explicit StreamProducer(std::string topic);
  ~StreamProducer() override;
  bool ok() const { return producer_ != nullptr; }
  void Step(CallCount *calls) override;
  // Every record acknowledged with 0 is read back, byte-exact, at the
  // offset it was acknowledged with; every record read is one that was
  // sent; each callback came once; no flush outlasted the time-outs.
  void Verify() override;

  // Sends one record more to each partition through a fresh producer and
  // waits for them: false when one failed.
  static bool SendOneEach(const std::string &topic, const std::string &value);

 private:
  struct Outgoing;
  std::string topic_;
  // The partitions' handles (the producer's send buffers) and the records
  // sent, which live as long as the producer.
  std::vector<streams_topic_partition_t> partitions_;
  std::vector<std::unique_ptr<Outgoing>> outgoing_;
  streams_producer_t producer_ = nullptr;
  uint64_t steps_ = 0;
  std::mutex mutex_;  // the callbacks' side
  std::map<std::pair<int32_t, int64_t>, std::string> acked_;  // partition, offset -> value
  std::set<std::string> sent_;
  std::vector<std::string> faults_;
  int failures_ = 0;
};

class StreamConsumer : public Workload {
 public:
  // A member of group `group` reading `topic` from its start.
  StreamConsumer(std::string topic, std::string group);
  ~StreamConsumer() override;
  bool ok() const { return consumer_ != nullptr; }
  void Step(CallCount *calls) override;
  // Messages read and a commit acknowledged.
  bool Progressed() override { return progressed_; }
  // No message came from below an offset the group had committed for its
  // partition (a restart kept the committed offsets); then, committed once
  // more and closed, a fresh member of the group resumes at exactly the
  // offsets committed last.
  void Verify() override;

 private:
  // Commits the consumer's positions: true with them when the commit
  // said 0.
  bool Commit(CallCount *calls, std::map<int32_t, int64_t> *positions);

  std::string topic_;
  std::string group_;
  streams_consumer_t consumer_ = nullptr;
  uint64_t steps_ = 0;
  std::map<int32_t, int64_t> committed_;  // by partition: the last commit that said 0
  uint64_t messages_ = 0;
  std::atomic<bool> progressed_{false};
  std::vector<std::string> faults_;
  int failures_ = 0;
};

}  // namespace tesk::testing_restarts
