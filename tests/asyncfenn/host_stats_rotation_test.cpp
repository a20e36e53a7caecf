// Cluster commands through FennClient::ExecuteCommand: the host-stats
// servers are tried in turn until one accepts, and the next command starts
// at the one that accepted. Three host-stats services on the usual port, on
// loopback addresses of this process's own.
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "clustermetrics.pb.h"
#include "fenn_async_fixture.h"
#include "rpc/address/ip_addr.h"
#include "testcluster/programs/host_stats.h"

namespace tesk {
namespace testing_asyncfenn {
namespace {

constexpr int32_t kHostStats = 33;
constexpr uint16_t kExecuteCommand = 3;
constexpr int kServers = 3;

std::string ServerAddress(int index) {
  const unsigned pid = static_cast<unsigned>(getpid());
  return "127." + std::to_string(20 + index) + "." + std::to_string((pid >> 8) & 0xff) + "." +
         std::to_string(pid % 250 + 1);
}

class HostStatsRotationTest : public FennAsyncTest {
 protected:
  static void SetUpTestSuite() {
    FennAsyncTest::SetUpTestSuite();
    for (int i = 0; i < kServers; ++i) {
      testcluster::NodeConfig config;
      config.name = "hoststats" + std::to_string(i);
      config.address = ServerAddress(i);
      config.cluster_name = cluster_->options().name;
      auto node = std::make_unique<testcluster::Node>(config, &cluster_->switchboard(),
                                                      &cluster_->model());
      node->AddProgram(std::make_unique<testcluster::HostStatsProgram>());
      ASSERT_EQ(node->Start(FennClient::kHostStatsPort), 0);
      nodes_.push_back(std::move(node));
    }
  }
  static void TearDownTestSuite() {
    FennAsyncTest::TearDownTestSuite();
    nodes_.clear();
  }
  static std::vector<std::unique_ptr<testcluster::Node>> nodes_;

  // The nodes that received host-stats commands since `from`, in order.
  std::vector<std::string> Receivers(size_t from) {
    std::vector<std::string> out;
    const auto records = cluster_->switchboard().Requests(kHostStats, kExecuteCommand);
    for (size_t i = from; i < records.size(); ++i) out.push_back(records[i].node);
    return out;
  }
  size_t Sent() { return cluster_->switchboard().Count(kHostStats, kExecuteCommand); }
};

std::vector<std::unique_ptr<testcluster::Node>> HostStatsRotationTest::nodes_;

TEST_F(HostStatsRotationTest, TriesEachServerOnceAndStartsNextTimeWhereOneAccepted) {
  testcluster::Switchboard &board = cluster_->switchboard();
  // No server known: nothing is sent and the command fails.
  client_->SetHostStatsServers({});
  size_t from = Sent();
  EXPECT_EQ(client_->ExecuteCommand(fs::clustermetrics::DISK_LIST, "").status(), -1);
  EXPECT_EQ(Sent(), from);

  std::vector<std::vector<IpAddr>> servers;
  for (int i = 0; i < kServers; ++i) {
    IpAddr address;
    ASSERT_TRUE(address.Parse(ServerAddress(i).c_str(), true));
    servers.push_back({address});
  }
  client_->SetHostStatsServers(servers);
  // Only the third server accepts.
  board.SetNodeOutcome("hoststats0", testcluster::Outcome::Status(5));
  board.SetNodeOutcome("hoststats1", testcluster::Outcome::Status(5));
  from = Sent();
  EXPECT_EQ(client_->ExecuteCommand(fs::clustermetrics::DISK_LIST, "-json").status(), 0);
  EXPECT_EQ(Receivers(from),
            (std::vector<std::string>{"hoststats0", "hoststats1", "hoststats2"}));
  from = Sent();
  EXPECT_EQ(client_->ExecuteCommand(fs::clustermetrics::DISK_LIST, "-json").status(), 0);
  EXPECT_EQ(Receivers(from), (std::vector<std::string>{"hoststats2"}));

  // When none accepts, each is tried once, from where the last one accepted.
  board.SetNodeOutcome("hoststats2", testcluster::Outcome::Status(5));
  from = Sent();
  EXPECT_EQ(client_->ExecuteCommand(fs::clustermetrics::DISK_LIST, "").status(), -1);
  EXPECT_EQ(Receivers(from),
            (std::vector<std::string>{"hoststats2", "hoststats0", "hoststats1"}));
  for (int i = 0; i < kServers; ++i) board.ClearNode("hoststats" + std::to_string(i));
}

}  // namespace
}  // namespace testing_asyncfenn
}  // namespace tesk
