// A feed's scanner carries the consumer's identity: the hash of its
// client id.
#include "streams/consumer/feed_buffer.h"

#include <gtest/gtest.h>

#include <mutex>

#include "rpc/runtime/murmur_hash.h"
#include "streams/consumer/consumer_support.h"
#include "streams/consumer/listener_impl.h"
#include "streams/consumer/listener_topic_entry.h"
#include "table/scan/scanner.h"

namespace tesk {
namespace {

using testing_streams::CloseConsumer;
using testing_streams::NewConsumer;
using testing_streams::Partition;
using testing_streams::TestStream;

TEST(FeedBufferTest, TheScannerCarriesTheConsumersClientIdHash) {
  TestStream stream;
  ASSERT_EQ(stream.CreateTopic("t", 1), 0);
  ListenerImpl *consumer =
      NewConsumer({{"enable.auto.commit", "false"}, {"client.id", "reader-7"}});
  auto *entry = new ListenerTopicEntry(stream.Topic("t"), ListenerTopicEntry::kPlainTopic);
  auto partition = Partition(stream.Topic("t"), 0);
  const int64_t start = 70;
  FeedBuffer *feed = nullptr;
  // The feed is made directly, with no subscription, so the test itself has to drop both the feed
  // and the topic entry.
  ASSERT_EQ(consumer->CreateNewFeedBuffer(partition.get(), entry, &start, &feed), 0);
  {
    // Held while the feed is built and dropped; the scope ends before CloseConsumer, so closing
    // finds the mutex free.
    std::lock_guard<std::mutex> lock(consumer->stateLock());
    feed->BuildScanner();
    ASSERT_NE(feed->scanner_, nullptr);
    // The 8 is the length of "reader-7" and has to follow if the client id changes.
    EXPECT_EQ(feed->scanner_->clientIdHash(), MurmurHash64A("reader-7", 8, 0x7fffffff));
    // Taken first so that the Release below has a reference to drop.
    feed->AddRef();
    feed->Release();  // the last reference: the feed goes
    // Given up after the feed that was created with it.
    UnrefTopicEntry(entry);
  }
  CloseConsumer(consumer);
}

}  // namespace
}  // namespace tesk
