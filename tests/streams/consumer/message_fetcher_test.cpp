// The fetcher's own checks of its lists and of its idle work items: a
// feed is put on a list only from none and taken off only the list it is
// on, the count of idle helpers stays within 0 and 15, and idle helpers
// are taken in the order they went idle. Each case runs
// in a child process against a fetcher of its own holding one feed made
// active, as the consumer makes a feed it takes in; a misuse stops the
// child with the check's text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <vector>

#include "streams/consumer/consumer_support.h"
#include "streams/consumer/feed_buffer.h"
#include "streams/consumer/listener_impl.h"
#include "streams/consumer/listener_topic_entry.h"
#include "streams/consumer/message_fetcher.h"

namespace tesk {
namespace {

using testing_streams::NewConsumer;
using testing_streams::Partition;
using testing_streams::TestStream;

using Steps = std::function<void(MessageFetcher *fetcher, FeedBuffer *feed)>;

// Runs `steps` under the state lock on an active feed of a new fetcher,
// then ends the process with 0.
void RunOnActiveFeed(const TestStream &stream, const Steps &steps) {
  ListenerImpl *consumer = NewConsumer({{"enable.auto.commit", "false"}});
  auto *entry = new ListenerTopicEntry(stream.Topic("t"), ListenerTopicEntry::kPlainTopic);
  auto partition = Partition(stream.Topic("t"), 0);
  const int64_t start = 0;
  FeedBuffer *feed = nullptr;
  if (consumer->CreateNewFeedBuffer(partition.get(), entry, &start, &feed) != 0) std::_Exit(2);
  std::unique_lock<std::mutex> lock(consumer->stateLock());
  MessageFetcher fetcher(nullptr, 0, feed->client_, consumer);
  feed->attached_ = true;
  fetcher.AttachFeed(feed);
  if (feed->listType_ != FeedsListTypeActive) std::_Exit(3);
  steps(&fetcher, feed);
  std::_Exit(0);
}

TEST(MessageFetcherTest, ListsAndIdleItemsAreChecked) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TestStream stream;
  ASSERT_EQ(stream.CreateTopic("t", 1), 0);
  struct Case {
    const char *name;
    Steps steps;
    const char *check;  // null: every step is allowed
  };
  const Case cases[] = {
      {"through both lists and every idle item",
       [](MessageFetcher *f, FeedBuffer *feed) {
         f->RemoveActive(feed);
         f->AddInactive(feed);
         f->RemoveInactive(feed);
         std::vector<FetchWorkItem *> taken;
         while (f->idleItems() > 0) taken.push_back(f->TakeIdleItem());
         if (taken.size() != MessageFetcher::kMaxParallelRpcs - 1) std::_Exit(4);
         for (FetchWorkItem *item : taken) f->ReturnIdleItem(item);
       },
       nullptr},
      {"idle items are taken in the order they were returned",
       [](MessageFetcher *f, FeedBuffer *) {
         std::vector<FetchWorkItem *> returned;
         while (f->idleItems() > 0) returned.insert(returned.begin(), f->TakeIdleItem());
         for (FetchWorkItem *item : returned) f->ReturnIdleItem(item);
         for (FetchWorkItem *item : returned) {
           if (f->TakeIdleItem() != item) std::_Exit(5);
         }
       },
       nullptr},
      {"an active feed made inactive without leaving its list",
       [](MessageFetcher *f, FeedBuffer *feed) { f->AddInactive(feed); },
       "check failed: feed->listType_ == FeedsListTypeNone"},
      {"an active feed taken off the inactive list",
       [](MessageFetcher *f, FeedBuffer *feed) { f->RemoveInactive(feed); },
       "check failed: feed->listType_ == FeedsListTypeInactive"},
      {"a feed taken off the active list twice",
       [](MessageFetcher *f, FeedBuffer *feed) {
         f->RemoveActive(feed);
         f->RemoveActive(feed);
       },
       "check failed: feed->listType_ == FeedsListTypeActive"},
      {"a sixteenth idle item taken",
       [](MessageFetcher *f, FeedBuffer *) {
         for (int i = 0; i < MessageFetcher::kMaxParallelRpcs; ++i) f->TakeIdleItem();
       },
       "check failed: nIdleWI_ > 0"},
      {"the primary item returned as a sixteenth idle one",
       [](MessageFetcher *f, FeedBuffer *) { f->ReturnIdleItem(f->primary()); },
       "check failed: nIdleWI_ < kMaxParallelRpcs - 1"},
      {"an idle item returned twice",
       [](MessageFetcher *f, FeedBuffer *) {
         FetchWorkItem *item = f->TakeIdleItem();
         f->TakeIdleItem();
         f->ReturnIdleItem(item);
         f->ReturnIdleItem(item);
       },
       "check failed: !item->idle"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.check == nullptr) {
      EXPECT_EXIT(RunOnActiveFeed(stream, c.steps), ::testing::ExitedWithCode(0), "");
    } else {
      EXPECT_DEATH(RunOnActiveFeed(stream, c.steps), c.check);
    }
  }
}

}  // namespace
}  // namespace tesk
