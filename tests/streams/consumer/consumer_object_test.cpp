// The consumer object itself: the client id it takes when none is given,
// a close that finds the consumer already closing, and a fetcher thread
// whose fetcher is gone.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "streams/consumer/consumer_support.h"
#include "streams/consumer/feed_buffer.h"
#include "streams/consumer/listener_impl.h"
#include "streams/consumer/listener_topic_entry.h"
#include "streams/consumer/message_fetcher.h"
#include "streams/stream_trace.h"
#include "streams/tolvan_config.h"
#include "table/common/api_common_rows.h"
#include "table/scan/scanner.h"

namespace tesk {
namespace {

using testing_streams::CloseConsumer;
using testing_streams::NewConsumer;
using testing_streams::Partition;
using testing_streams::StreamTraceOf;
using testing_streams::TestStream;

std::string ProcessUserName() {
  const struct passwd *user = getpwuid(geteuid());
  return user != nullptr ? user->pw_name : "";
}

TEST(ConsumerObjectTest, AConsumerWithoutAClientIdIsNamedAfterItsUser) {
  TestStream stream;
  const struct {
    const char *given;  // null: not set
    std::string expected;
  } cases[] = {
      {nullptr, ProcessUserName()},
      {"reader-7", "reader-7"},
  };
  ASSERT_FALSE(ProcessUserName().empty());
  for (const auto &c : cases) {
    TolvanConfig config;
    ASSERT_EQ(config.SetConfigParam("enable.auto.commit", "false"), 0);
    if (c.given != nullptr) {
      ASSERT_EQ(config.SetConfigParam("client.id", c.given), 0);
    }
    TolvanConfig expected;
    ASSERT_EQ(expected.SetConfigParam("client.id", c.expected.c_str()), 0);
    ListenerImpl *consumer = ListenerImpl::Create(&config, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(consumer, nullptr);
    EXPECT_EQ(consumer->config().clientId(), c.expected) << (c.given ? c.given : "(unset)");
    EXPECT_EQ(consumer->config().clientIdHash(), expected.clientIdHash());
    EXPECT_EQ(consumer->Close(nullptr, 30000), 0);
  }
  EXPECT_TRUE(ListenerImpl::WaitForDestroyedConsumers(60000));
}

// The second close returns at once: the handle is already retired and no
// second deletion is queued (the object lives on until its holds go, so
// the second close finds it whether or not the deletion ran).
TEST(ConsumerObjectTest, ASecondCloseReturnsAtOnce) {
  TestStream stream;
  TolvanConfig config;
  ListenerImpl *consumer = ListenerImpl::Create(&config, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(consumer, nullptr);
  consumer->AddHold();
  EXPECT_EQ(consumer->Close(nullptr, 30000), 0);
  EXPECT_EQ(consumer->magic(), 0u);
  EXPECT_EQ(consumer->Close(nullptr, 30000), 0);
  // A second deletion would tear the consumer down twice and drop a hold
  // it never had.
  consumer->DropHold();
  EXPECT_TRUE(ListenerImpl::WaitForDestroyedConsumers(60000));
}

// A fetcher thread looks its fetcher up by (bindings, client) when it
// starts; a consumer that holds none for that key (here one that never
// fetched) ends the thread at once with an error line that names the key.
// The bindings are those of the server that holds the stream's tablet.
TEST(ConsumerObjectTest, AFetcherThreadWithoutItsFetcherEnds) {
  TestStream stream;
  ASSERT_EQ(stream.CreateTopic("t", 1), 0);
  ListenerImpl *consumer = NewConsumer({{"enable.auto.commit", "false"}});
  auto *entry = new ListenerTopicEntry(stream.Topic("t"), ListenerTopicEntry::kPlainTopic);
  auto partition = Partition(stream.Topic("t"), 0);
  FeedBuffer *feed = nullptr;
  ASSERT_EQ(consumer->CreateNewFeedBuffer(partition.get(), entry, nullptr, &feed), 0);
  FennClient *client = feed->client_;
  Scanner scanner;
  ASSERT_EQ(scanner.Init(client, feed->table(), nullptr, 0, nullptr, 0, fs::RowConstraint(), false,
                         false, false),
            0);
  ASSERT_EQ(consumer->SetThreadUser(client), 0);
  ScannedRow row;
  int32_t returned = 0;
  ASSERT_EQ(scanner.Next(1, &row, &returned), 0);
  ASSERT_EQ(returned, 1);  // the topic's meta row
  ASSERT_GT(scanner.tabletServerCount, 0);
  RpcBinding *const *servers = scanner.tabletServers;
  const auto number = [](const void *p) { return std::to_string(reinterpret_cast<uintptr_t>(p)); };
  const struct {
    const char *name;
    RpcBinding *const *bindings;
    int count;
    std::string line;
  } cases[] = {
      {"null bindings", nullptr, 0,
       "MessageFetcher for null bindings fennclient " + number(client) +
           " missing. Ignore FetchData."},
      {"the tablet's server", servers, scanner.tabletServerCount,
       "MessageFetcher for host IP " + MessageFetcher::PeerOf(servers[0]) + " with binding " +
           number(servers[0]) + " fennclient " + number(client) + " missing. Ignore FetchData."},
  };
  for (const auto &c : cases) {
    const std::string trace =
        StreamTraceOf([&] { consumer->FetchData(c.bindings, c.count, client); });
    const size_t at = trace.find(c.line);
    ASSERT_NE(at, std::string::npos) << c.name << "\n" << trace;
    const size_t begin = trace.rfind('\n', at) == std::string::npos ? 0 : trace.rfind('\n', at) + 1;
    const std::string line = trace.substr(begin, trace.find('\n', at) - begin);
    EXPECT_NE(line.find(" ERROR StreamsClient "), std::string::npos) << line;
    EXPECT_EQ(trace.find("No feedbuffer to update"), std::string::npos) << c.name << "\n" << trace;
  }
  scanner.Close();
  {
    std::lock_guard<std::mutex> lock(consumer->stateLock());
    feed->AddRef();
    feed->Release();  // the last reference: the feed goes
    UnrefTopicEntry(entry);
  }
  CloseConsumer(consumer);
}

}  // namespace
}  // namespace tesk
