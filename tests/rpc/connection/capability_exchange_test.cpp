// The capability exchange of secure bindings against a secure simulated
// cluster: both sides announce that they accept a plain message body until
// the other's first messages settled it; only then may a call that asks for
// it send its message in plain, and never one that carries secrets.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "rpc/peer_test_support.h"
#include "rpc/runtime/dispatch.h"
#include "rpc/frame/frame.h"
#include "rpc/connection/peer_capabilities.h"
#include "security/security.h"
#include "security.pb.h"
#include "testcluster/programs/echo.h"

namespace tesk {
namespace testing_rpc {
namespace {

using testcluster::kEchoProc;
using testcluster::kEchoProgramId;

// More replies than the exchange needs to settle.
constexpr int kSettlingCalls = PeerCapabilities::kHandshakeMessages + 2;

class CapabilityExchangeTest : public ::testing::Test {
 protected:
  CapabilityExchangeTest() : peer_(Options()) {
    std::thread thread([&] {
      RegisterDispatcherThread(20, peer_.instance);
      EXPECT_EQ(fs::Security::GetSecurityInstance()->SetTicketAndKeyFile(
                    peer_.cluster.folder().TicketFilePath("alice").c_str()),
                0);
    });
    thread.join();
  }
  static testcluster::ClusterOptions Options() {
    testcluster::ClusterOptions options;
    options.name = "caps.secure";
    options.secure = true;
    options.users = {{"alice", 1234, {1234}}};
    return options;
  }
  int Call(const google::protobuf::MessageLite &request, bool encrypt) {
    fs::RpcBindingRequest reply;
    return peer_.BindingTo(0)->SendRequest(kEchoProgramId, kEchoProc, &request, &reply, {}, {},
                                           nullptr, nullptr, nullptr, nullptr, encrypt);
  }
  testcluster::RequestRecord Last() {
    const auto log = peer_.cluster.switchboard().Requests(kEchoProgramId, kEchoProc);
    return log.empty() ? testcluster::RequestRecord() : log.back();
  }

  PeerFixture peer_;
};

TEST_F(CapabilityExchangeTest, APlainBodyGoesOnlyOnceThePeerAnnouncedItAcceptsOne) {
  fs::RpcBindingRequest text;
  text.set_text13("open words");
  ASSERT_EQ(Call(text, false), 0);
  EXPECT_EQ(Last().header_flags & kPlainBodyHeaderFlag, 0u);  // not settled yet
  EXPECT_EQ(Last().capabilities, kOwnCapabilities);
  for (int i = 0; i < kSettlingCalls; ++i) ASSERT_EQ(Call(text, false), 0);

  struct Case {
    bool encrypt;
    uint32_t plain_flag;
  };
  for (const Case &c : {Case{false, kPlainBodyHeaderFlag}, Case{true, 0}}) {
    ASSERT_EQ(Call(text, c.encrypt), 0);
    const testcluster::RequestRecord record = Last();
    EXPECT_TRUE(record.secure);  // the header is sealed all the same
    EXPECT_EQ(record.header_flags & kPlainBodyHeaderFlag, c.plain_flag) << c.encrypt;
    EXPECT_EQ(record.capabilities, 0u) << "announced after the exchange settled";
    fs::RpcBindingRequest seen;
    ASSERT_TRUE(seen.ParseFromString(record.message));
    EXPECT_EQ(seen.text13(), "open words");
  }
}

TEST_F(CapabilityExchangeTest, AMessageCarryingAKeyIsSealedWhateverTheCallAsks) {
  fs::RpcBindingRequest text;
  for (int i = 0; i <= kSettlingCalls; ++i) ASSERT_EQ(Call(text, false), 0);
  ASSERT_NE(Last().header_flags & kPlainBodyHeaderFlag, 0u);
  fs::Key key;
  key.set_key(std::string(32, 'k'));
  Call(key, false);  // the echo's answer is no binding request; only the request matters
  EXPECT_EQ(Last().header_flags & kPlainBodyHeaderFlag, 0u);
}

TEST_F(CapabilityExchangeTest, DataOutsideTheFrameIsRefusedByAPeerWithoutThatTransport) {
  fs::RpcBindingRequest text, reply;
  char bytes[64] = {};
  RpcBinding *binding = peer_.BindingTo(0);
  ASSERT_EQ(Call(text, true), 0);
  const int result =
      binding->SendRequest(kEchoProgramId, kEchoProc, &text, &reply, {{bytes, sizeof bytes}}, {},
                           nullptr, nullptr, nullptr, nullptr, true, /*no_data=*/true);
  EXPECT_NE(result, 0);
  EXPECT_EQ(peer_.cluster.switchboard().Count(kEchoProgramId, kEchoProc), 1u);
  EXPECT_EQ(Call(text, true), 0);  // a new connection serves the next call
}

}  // namespace
}  // namespace testing_rpc
}  // namespace tesk
