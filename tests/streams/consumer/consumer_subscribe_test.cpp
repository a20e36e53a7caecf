// Subscriptions without a consumer group: topics, patterns and explicit
// partitions resolved from the topic meta rows, announced through the
// rebalance callback, and the refusals of mixed modes and of calls made
// from inside a rebalance callback.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/clock.h"
#include "streams/consumer/consumer_support.h"
#include "streams/consumer/listener_impl.h"
#include "streams/consumer/rebalance_recorder.h"

namespace tesk {
namespace {

using testing_streams::CloseConsumer;
using testing_streams::NewConsumer;
using testing_streams::NumberedMessages;
using testing_streams::Partition;
using testing_streams::PollMessages;
using testing_streams::RebalanceRecord;
using testing_streams::RecordingRebalance;
using testing_streams::TestStream;

std::set<std::string> TopicsOf(const std::vector<testing_streams::Received> &got) {
  std::set<std::string> topics;
  for (const auto &r : got) topics.insert(r.topic + "/" + std::to_string(r.partition));
  return topics;
}

TEST(ConsumerSubscribeTest, TopicsAreResolvedFromTheirMetaRowsAndAnnounced) {
  TestStream stream;
  ASSERT_EQ(stream.CreateTopic("a", 2), 0);
  ASSERT_EQ(stream.CreateTopic("b", 1), 0);
  stream.PutBatch("a", 0, NumberedMessages(0, 2));
  stream.PutBatch("a", 1, NumberedMessages(2, 2));
  stream.PutBatch("b", 0, NumberedMessages(4, 3));
  auto record = std::make_shared<RebalanceRecord>();
  ListenerImpl *consumer = NewConsumer({{"enable.auto.commit", "false"}});
  // A name without a colon is passed over; the other subscribes.
  ASSERT_EQ(consumer->SubscribeTopics(nullptr, {stream.Topic("a"), "no-colon"},
                                      new RecordingRebalance(record), false),
            0);
  EXPECT_TRUE(record->WaitHeld(2));
  EXPECT_EQ(TopicsOf(PollMessages(consumer, 4)), (std::set<std::string>{"a/0", "a/1"}));
  std::vector<std::string> subscribed;
  ASSERT_EQ(consumer->GetSubscriptionList(nullptr, &subscribed), 0);
  EXPECT_EQ(subscribed, (std::vector<std::string>{stream.Topic("a")}));

  // A new list replaces the old one: a's partitions are revoked first.
  ASSERT_EQ(consumer->SubscribeTopics(nullptr, {stream.Topic("b")}, new RecordingRebalance(record),
                                      false),
            0);
  EXPECT_TRUE(record->WaitHeld(1));
  EXPECT_EQ(TopicsOf(PollMessages(consumer, 3)), (std::set<std::string>{"b/0"}));
  {
    std::lock_guard<std::mutex> lock(record->mutex);
    EXPECT_EQ(record->events,
              (std::vector<std::string>{"+a/0", "+a/1", "-a/0", "-a/1", "+b/0"}));
  }
  // Modes exclude each other until an unsubscribe.
  auto p0 = Partition(stream.Topic("a"), 0);
  TolvanTopicFeed *one[] = {p0.get()};
  EXPECT_EQ(consumer->AssignFeeds(nullptr, one, 1, false), 22);
  EXPECT_EQ(consumer->SubscribeRegex(nullptr, stream.path() + ":.*", nullptr, nullptr), 22);
  ASSERT_EQ(consumer->Unsubscribe(nullptr), 0);
  EXPECT_TRUE(record->WaitHeld(0));
  ASSERT_EQ(consumer->AssignFeeds(nullptr, one, 1, false), 0);
  EXPECT_EQ(consumer->GetSubscriptionList(nullptr, &subscribed), 22);
  std::vector<TolvanTopicFeed *> assigned;
  for (int i = 0; i < 100 && assigned.empty(); ++i) {
    ASSERT_EQ(consumer->GetAssignmentList(nullptr, &assigned), 0);
    if (assigned.empty()) PollMessages(consumer, 1, 100);
  }
  ASSERT_EQ(assigned.size(), 1u);
  EXPECT_EQ(assigned[0]->topicName(), "a");
  for (TolvanTopicFeed *f : assigned) delete f;
  CloseConsumer(consumer);
}

// A rebalance callback runs with the subscription lock held: a
// subscription call made from inside it answers 35 instead of waiting for
// itself, while the assignment list is still served.
TEST(ConsumerSubscribeTest, CallsFromInsideARebalanceCallbackDoNotWaitForThemselves) {
  TestStream stream;
  ASSERT_EQ(stream.CreateTopic("a", 1), 0);
  auto record = std::make_shared<RebalanceRecord>();
  ListenerImpl *consumer = NewConsumer({{"enable.auto.commit", "false"}});
  int subscribeResult = -1, unsubscribeResult = -1, listResult = -1, closeResult = -1;
  size_t listed = 0;
  record->onAssigned = [&] {
    subscribeResult = consumer->SubscribeTopics(nullptr, {stream.Topic("a")}, nullptr, false);
    unsubscribeResult = consumer->Unsubscribe(nullptr);
    closeResult = consumer->Close(nullptr, 1000);
    std::vector<TolvanTopicFeed *> assigned;
    listResult = consumer->GetAssignmentList(nullptr, &assigned);
    listed = assigned.size();
    for (TolvanTopicFeed *f : assigned) delete f;
  };
  ASSERT_EQ(consumer->SubscribeTopics(nullptr, {stream.Topic("a")}, new RecordingRebalance(record),
                                      false),
            0);
  EXPECT_TRUE(record->WaitHeld(1));
  EXPECT_EQ(subscribeResult, kDeadlock);
  EXPECT_EQ(unsubscribeResult, kDeadlock);
  EXPECT_EQ(closeResult, kDeadlock);
  EXPECT_EQ(listResult, 0);
  EXPECT_EQ(listed, 1u);
  {
    std::lock_guard<std::mutex> lock(record->mutex);
    record->onAssigned = nullptr;
  }
  CloseConsumer(consumer);
}

TEST(ConsumerSubscribeTest, PatternsMatchTopicsOnTheServerAndMustStayInTheirGroup) {
  TestStream stream;
  for (const char *topic : {"t1", "t2", "u1"}) {
    ASSERT_EQ(stream.CreateTopic(topic, 1), 0);
    stream.PutBatch(topic, 0, NumberedMessages(0, 1));
  }
  ListenerImpl *consumer = NewConsumer({{"enable.auto.commit", "false"}});
  // Refused patterns leave no subscription.
  for (const std::string &bad :
       {stream.path() + "-no-colon", stream.path() + ":t1)|(.*", stream.path() + ":t(1",
        stream.path() + ":t1\\", stream.path() + ":[", stream.path() + ":" + std::string(256, 't'),
        stream.path() + ":.."}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(consumer->SubscribeRegex(nullptr, bad, nullptr, nullptr), 22);
  }
  const std::string blacklist = stream.path() + ":t2";
  ASSERT_EQ(consumer->SubscribeRegex(nullptr, stream.path() + ":t.*", &blacklist, nullptr), 0);
  EXPECT_EQ(TopicsOf(PollMessages(consumer, 1)), (std::set<std::string>{"t1/0"}));
  ASSERT_EQ(consumer->SubscribeRegex(nullptr, stream.path() + ":^t.*", nullptr, nullptr), 0);
  EXPECT_EQ(TopicsOf(PollMessages(consumer, 2)), (std::set<std::string>{"t1/0", "t2/0"}));
  std::vector<std::string> subscribed;
  ASSERT_EQ(consumer->GetSubscriptionList(nullptr, &subscribed), 0);
  std::sort(subscribed.begin(), subscribed.end());
  EXPECT_EQ(subscribed, (std::vector<std::string>{stream.Topic("t1"), stream.Topic("t2")}));
  CloseConsumer(consumer);
}

// The server matches a pattern without back-tracking: one that a
// back-tracking engine would try for ages on a long topic name is answered
// at once, and the topics it matches are read.
TEST(ConsumerSubscribeTest, APatternThatWouldBacktrackForAgesIsMatchedAtOnce) {
  TestStream stream;
  for (const std::string &topic : {std::string(40, 'a'), std::string("aab")}) {
    ASSERT_EQ(stream.CreateTopic(topic, 1), 0);
    stream.PutBatch(topic, 0, NumberedMessages(0, 1));
  }
  ListenerImpl *consumer = NewConsumer({{"enable.auto.commit", "false"}});
  ASSERT_EQ(consumer->SubscribeRegex(nullptr, stream.path() + ":(a*)*b", nullptr, nullptr), 0);
  EXPECT_EQ(TopicsOf(PollMessages(consumer, 1)), (std::set<std::string>{"aab/0"}));
  EXPECT_TRUE(PollMessages(consumer, 1, 200).empty());
  CloseConsumer(consumer);
}

// Topics that do not exist yet are retried by the unknown-topic
// refresher; a topic deleted and made again starts over with its new
// partitions.
TEST(ConsumerSubscribeTest, LateAndRecreatedTopicsAreFollowed) {
  TestStream stream;
  ManualClock clock;
  ScopedClockOverride use(clock);
  auto record = std::make_shared<RebalanceRecord>();
  ListenerImpl *consumer = NewConsumer({{"enable.auto.commit", "false"}});
  ASSERT_EQ(consumer->SubscribeTopics(nullptr, {stream.Topic("late")},
                                      new RecordingRebalance(record), false),
            0);
  EXPECT_TRUE(PollMessages(consumer, 1, 200).empty());
  ASSERT_EQ(stream.CreateTopic("late", 2), 0);
  stream.PutBatch("late", 1, NumberedMessages(0, 3));
  clock.Advance(int64_t{30000} * 1000000);  // the unknown-topic refresher's period
  EXPECT_TRUE(record->WaitHeld(2));
  auto got = PollMessages(consumer, 3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].key, "k2");

  ASSERT_EQ(stream.DeleteTopic("late"), 0);
  int32_t uniq = 0;
  ASSERT_EQ(stream.CreateTopic("late", 1, &uniq), 0);
  EXPECT_EQ(uniq, 2);
  stream.PutBatch("late", 0, NumberedMessages(50, 2));
  clock.Advance(int64_t{300000} * 1000000);  // the metadata refresher's period
  got = PollMessages(consumer, 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].offset, 0);
  EXPECT_EQ(got[0].key, "k50");
  EXPECT_TRUE(record->WaitHeld(1));
  CloseConsumer(consumer);
}

}  // namespace
}  // namespace tesk
