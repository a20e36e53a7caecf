// Topic watches of a consumer (the Java client's topic refresher) against
// the simulated cluster under the manual clock: a list watch and a pattern
// watch report their topics on their first pass, and their later passes
// (one every metadata age) report only when the watched set changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "streams/consumer/consumer_support.h"
#include "streams/consumer/listener_callbacks.h"
#include "streams/consumer/listener_impl.h"
#include "streams/stream_sim_cluster.h"
#include "streams/tolvan_topic_feed.h"

namespace tesk {
namespace {

using testing_streams::CloseConsumer;
using testing_streams::NewConsumer;
using testing_streams::StreamSimCluster;
using testing_streams::TestStream;

constexpr int32_t kTableProgram = 35;
constexpr uint16_t kScan = 2;
constexpr int64_t kMaxAgeMs = 300000;

// Every report of a watch: its topics as "topic/partition id".
struct Reports {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::vector<std::string>> passes;

  void Add(TolvanTopicFeed *const *topics, uint32_t count) {
    std::vector<std::string> pass;
    for (uint32_t i = 0; i < count; ++i) {
      pass.push_back(topics[i]->topicName() + "/" + std::to_string(topics[i]->feedId()));
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      passes.push_back(std::move(pass));
    }
    changed.notify_all();
  }
  std::vector<std::vector<std::string>> Taken() {
    std::lock_guard<std::mutex> lock(mutex);
    return passes;
  }
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60), [&] { return passes.size() >= count; });
  }
};

// A watch of a topic list or of a pattern that adds each report to
// `reports`.
template <typename Callback>
class Watch : public Callback {
 public:
  explicit Watch(std::shared_ptr<Reports> reports) : reports_(std::move(reports)) {}
  void ReleaseResources(void *) override {}
  void UpdatedTopics(void *, TolvanTopicFeed *const *topics, uint32_t count) override {
    reports_->Add(topics, count);
  }

 private:
  std::shared_ptr<Reports> reports_;
};
using ListWatch = Watch<TopicRefresherListCallback>;
using PatternWatch = Watch<TopicRefresherRegexCallback>;

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

TEST(TopicWatchTest, LaterPassesReportOnlyChanges) {
  TestStream stream;
  ASSERT_EQ(stream.CreateTopic("t1", 3), 0);
  ASSERT_EQ(stream.CreateTopic("t2", 5), 0);
  ASSERT_EQ(stream.CreateTopic("u1", 1), 0);
  ManualClock clock;
  ScopedClockOverride use(clock);
  testcluster::Switchboard &board = StreamSimCluster().switchboard();
  ListenerImpl *consumer = NewConsumer({{"enable.auto.commit", "false"}});
  auto listed = std::make_shared<Reports>();
  auto matched = std::make_shared<Reports>();
  ASSERT_EQ(consumer->TopicRefresherList(nullptr, {stream.Topic("t1"), stream.Topic("t2")},
                                         new ListWatch(listed)),
            0);
  const std::string pattern = stream.path() + ":t.*";
  ASSERT_EQ(consumer->TopicRefresherRegex(nullptr, &pattern, nullptr, new PatternWatch(matched)),
            0);
  ASSERT_TRUE(listed->WaitFor(1));
  ASSERT_TRUE(matched->WaitFor(1));

  // A pass of the refresher comes a metadata age after the last one ended;
  // each scans for the pattern, which tells that it ran. The clock moves
  // again while the refresher was still busy with the last pass.
  auto passes = [&](int count) {
    for (int i = 0; i < count; ++i) {
      const size_t scans = board.Count(kTableProgram, kScan);
      bool ran = false;
      for (int tries = 0; tries < 600 && !ran; ++tries) {
        clock.Advance(kMaxAgeMs * 1'000'000);
        ran =
            board.WaitForRequests(kTableProgram, kScan, scans + 1, std::chrono::milliseconds(100));
      }
      ASSERT_TRUE(ran);
    }
  };
  passes(3);
  ASSERT_EQ(stream.DeleteTopic("t2"), 0);
  ASSERT_EQ(stream.CreateTopic("t3", 2), 0);
  passes(1);
  ASSERT_TRUE(listed->WaitFor(2));
  ASSERT_TRUE(matched->WaitFor(2));
  passes(3);

  const auto lists = listed->Taken();
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(Sorted(lists[0]), (std::vector<std::string>{"t1/3", "t2/5"}));
  EXPECT_EQ(Sorted(lists[1]), (std::vector<std::string>{"t1/3"}));
  const auto patterns = matched->Taken();
  ASSERT_EQ(patterns.size(), 2u);
  EXPECT_EQ(Sorted(patterns[0]), (std::vector<std::string>{"t1/0", "t2/0"}));
  EXPECT_EQ(Sorted(patterns[1]), (std::vector<std::string>{"t1/0", "t3/0"}));
  CloseConsumer(consumer);
}

}  // namespace
}  // namespace tesk
