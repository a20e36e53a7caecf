// A table call on a secure cluster for which the client holds no ticket
// ends at once with the transport's error: the reply policy counts no try
// for it, so the call frame must not try again.
#include <arpa/inet.h>

#include <chrono>
#include <future>

#include "fs/client/direct_locations.h"
#include "platform/arena.h"
#include "table/rpc/table_call.h"
#include "table/rpc/table_rpc.h"
#include "table/table_fixture.h"

namespace tesk {
namespace testing_table {
namespace {

class NoTicketTest : public TableTest {
 protected:
  void SetUp() override { SetUpCluster(true); }
};

TEST_F(NoTicketTest, CallWithoutATicketEndsAtOnce) {
  in_addr parsed{};
  inet_pton(AF_INET, cluster_->node(0).config().address.c_str(), &parsed);
  RootServer server;
  server.address = IpAddr(ntohl(parsed.s_addr));
  server.port = cluster_->node(0).port();
  // A cluster name the ticket file holds no ticket for.
  client_->SetLocations(
      std::make_unique<DirectLocations>(kTableCid, server, "no.ticket.here", true, false));
  locations_ = nullptr;
  auto call = std::async(std::launch::async, [&] {
    fs::GetRequest request;
    fs::GetResponse response;
    request.add_rows()->set_key(RowKey(1));
    Arena arena(TagMisc);
    iovec data{nullptr, 0};
    return DBGetRPC(client_, table_.get(), PlainFid{kTableCid, 1, 1}, &request, &response, &data,
                    &arena);
  });
  ASSERT_EQ(call.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(call.get(), kTableNoServerTicket);
  EXPECT_EQ(cluster_->switchboard().Count(35, 3), 0u);
}

}  // namespace
}  // namespace testing_table
}  // namespace tesk
