/*
 * Builds topic feeds from separate names, from full "stream:topic" names and from names with the
 * default cluster's prefix, and checks that all spellings of one partition hash, compare and print
 * alike. The hash is checked against a second implementation run in Python. The fixture has to
 * open the default cluster first, because the prefix is empty until then.
 */
#include "streams/tolvan_topic_feed.h"

#include <gtest/gtest.h>

#include <memory>
#include <unordered_set>

#include "streams/stream_clusters.h"
#include "streams/tolvan_client.h"
#include "support/python_oracle.h"

namespace tesk {
namespace {

// The default cluster's prefix is known once a stream client opened it.
class TolvanTopicFeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int err = -1;
    TolvanClient client(nullptr, &err, 0, nullptr);
    ASSERT_EQ(err, 0);
    // The client is needed only to open the cluster; the prefix remains known after it is gone.
    client.ReleaseStreams();
    prefix_ = DefaultClusterPath();
    ASSERT_FALSE(prefix_.empty());
  }
  std::string prefix_;
};

// The published 64-bit MurmurHash2, written in Python from its description.
uint64_t PythonFeedHash(const std::string &topic, int32_t feed, const std::string &stream) {
  // The result adds the topic's hash, seeded with the feed id, to the stream's hash with seed 0,
  // cut to 64 bits. Masking the seed turns feed -1 into 64 one bits, as sign extension does.
  const char *script = R"(
import sys
M = 0xc6a4a7935bd1e995
MASK = 2**64 - 1
def murmur(data, seed):
    h = (seed ^ (len(data) * M)) & MASK
    n = len(data) // 8 * 8
    for i in range(0, n, 8):
        k = int.from_bytes(data[i:i+8], 'little')
        k = (k * M) & MASK
        k ^= k >> 47
        k = (k * M) & MASK
        h ^= k
        h = (h * M) & MASK
    rest = data[n:]
    if rest:
        h ^= int.from_bytes(rest, 'little')
        h = (h * M) & MASK
    h ^= h >> 47
    h = (h * M) & MASK
    h ^= h >> 47
    return h
topic, feed, stream = sys.argv[1].encode(), int(sys.argv[2]), sys.argv[3].encode()
print((murmur(topic, feed & MASK) + murmur(stream, 0)) & MASK)
)";
  int status = -1;
  const std::string out =
      testing::RunPython(script, {topic, std::to_string(feed), stream}, &status);
  EXPECT_EQ(status, 0);
  return std::stoull(out);
}

TEST_F(TolvanTopicFeedTest, HashCodeMatchesAnIndependentMurmur) {
  struct Case {
    const char *stream;
    const char *topic;
    int32_t feed;
  };
  // The lengths cover both parts of the algorithm: "t1" is shorter than one 8-byte block, while
  // the 17-byte topic makes two blocks and a tail of one byte.
  for (const Case &c : {Case{"/s1", "t1", 0}, Case{"/s1", "t1", 1},
                        Case{"/a/b/stream", "x.y-z", 4095}, Case{"/s", "topic-with-17byte", -1}}) {
    SCOPED_TRACE(c.topic);
    TolvanTopicFeed feed(c.stream, c.topic, c.feed);
    EXPECT_EQ(feed.HashCode(), PythonFeedHash(c.topic, c.feed, c.stream));
    EXPECT_EQ(feed.magic(), 0x22222222u);
  }
  TolvanTopicFeed zero("/s1", "t1", 0), one("/s1", "t1", 1);
  EXPECT_NE(zero.HashCode(), one.HashCode());
}

TEST_F(TolvanTopicFeedTest, FeedsOfTheSamePartitionAreEqual) {
  const std::string full = "/s1:t1";
  TolvanTopicFeed separate("/s1", "t1", 3);
  TolvanTopicFeed fromFull(full, 3, 2, 3, 42);
  const std::string global = prefix_ + "/s1:t1";
  // The numbers are the lengths of the stream name and the topic, then the feed id. The stream's
  // length includes the prefix, hence the added 3 for "/s1".
  TolvanTopicFeed fromGlobal(global, prefix_.size() + 3, 2, 3);
  TolvanTopicFeed prefixed(prefix_ + "/s1", "t1", 3);
  // The set holds pointers, so without these two functors it would compare addresses and end up
  // with four members.
  std::unordered_set<TolvanTopicFeed *, TolvanTopicFeedHash, TolvanTopicFeedEqual> set;
  for (TolvanTopicFeed *feed : {&separate, &fromFull, &fromGlobal, &prefixed}) {
    feed->InitShortNames();
    set.insert(feed);
  }
  EXPECT_EQ(set.size(), 1u);
  EXPECT_EQ(fromFull.startOffset(), 42);
  EXPECT_EQ(separate.startOffset(), -1);

  // Each of these differs from separate in exactly one of the three parts.
  TolvanTopicFeed otherFeed("/s1", "t1", 4), otherTopic("/s1", "t2", 3),
      otherStream("/s2", "t1", 3);
  for (TolvanTopicFeed *feed : {&otherFeed, &otherTopic, &otherStream}) {
    EXPECT_FALSE(separate.Equals(*feed));
  }
}

TEST_F(TolvanTopicFeedTest, FullNameAsShown) {
  TolvanTopicFeed separate("/s1", "t1", 0);
  EXPECT_EQ(separate.TopicFullName(), "/s1:t1");
  EXPECT_EQ(&separate.TopicFullName(), &separate.TopicFullName());  // built once
  const std::string global = prefix_ + "/s1:t1";
  TolvanTopicFeed fromGlobal(global, prefix_.size() + 3, 2, 0);
  EXPECT_EQ(fromGlobal.streamName(), prefix_ + "/s1");
  EXPECT_EQ(fromGlobal.topicName(), "t1");
  EXPECT_EQ(fromGlobal.shortStreamName(), "");  // not made yet
  // Asking for the full name also creates the short stream name, so the check for an empty one has
  // to come before this call.
  EXPECT_EQ(fromGlobal.TopicFullName(), "/s1:t1");
  EXPECT_EQ(fromGlobal.shortStreamName(), "/s1");
}

}  // namespace
}  // namespace tesk
