// The consumer object itself: the client id it takes when none is given,
// and a close that finds the consumer already closing.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>

#include "streams/consumer/consumer_support.h"
#include "streams/consumer/listener_impl.h"
#include "streams/tolvan_config.h"

namespace tesk {
namespace {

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

}  // namespace
}  // namespace tesk
