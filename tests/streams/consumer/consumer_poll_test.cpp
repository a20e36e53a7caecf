// Polls of the consumer engine against the simulated cluster: partitions
// assigned or subscribed without a group are fetched from the stream
// servers and handed out in offset order per partition, once each.
#include <gtest/gtest.h>

#include <map>

#include "streams/consumer/consumer_support.h"
#include "streams/consumer/listener_impl.h"

namespace tesk {
namespace {

using testing_streams::CloseConsumer;
using testing_streams::NewConsumer;
using testing_streams::NumberedMessages;
using testing_streams::Partition;
using testing_streams::PollMessages;
using testing_streams::Received;
using testing_streams::TestStream;

// The offsets and keys each partition handed out, in order.
std::map<int32_t, std::vector<std::pair<int64_t, std::string>>> ByPartition(
    const std::vector<Received> &got) {
  std::map<int32_t, std::vector<std::pair<int64_t, std::string>>> out;
  for (const Received &r : got) out[r.partition].emplace_back(r.offset, r.key);
  return out;
}

std::vector<std::pair<int64_t, std::string>> Expected(int64_t firstOffset, int firstKey,
                                                      int count) {
  std::vector<std::pair<int64_t, std::string>> out;
  for (int i = 0; i < count; ++i) out.emplace_back(firstOffset + i, "k" + std::to_string(firstKey + i));
  return out;
}

TEST(ConsumerPollTest, AssignedPartitionsAreReadInOffsetOrder) {
  TestStream stream;
  ASSERT_EQ(stream.CreateTopic("t", 2), 0);
  EXPECT_EQ(stream.PutBatch("t", 0, NumberedMessages(0, 10)), 0);
  EXPECT_EQ(stream.PutBatch("t", 0, NumberedMessages(10, 5)), 10);
  EXPECT_EQ(stream.PutBatch("t", 1, NumberedMessages(100, 3)), 0);
  ListenerImpl *consumer = NewConsumer({{"enable.auto.commit", "false"}});
  auto p0 = Partition(stream.Topic("t"), 0);
  auto p1 = Partition(stream.Topic("t"), 1);
  TolvanTopicFeed *both[] = {p0.get(), p1.get()};
  ASSERT_EQ(consumer->AssignFeeds(nullptr, both, 2, false), 0);
  auto got = ByPartition(PollMessages(consumer, 18));
  EXPECT_EQ(got[0], Expected(0, 0, 15));
  EXPECT_EQ(got[1], Expected(0, 100, 3));
  // Rows written later reach a consumer that has read everything.
  EXPECT_EQ(stream.PutBatch("t", 1, NumberedMessages(103, 4)), 3);
  got = ByPartition(PollMessages(consumer, 4));
  EXPECT_EQ(got[1], Expected(3, 103, 4));
  EXPECT_TRUE(got[0].empty());
  CloseConsumer(consumer);
}

}  // namespace
}  // namespace tesk
