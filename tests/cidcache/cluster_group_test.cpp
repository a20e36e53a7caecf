// The cluster group and the global clusters file written from it: line
// order, host text from nodes or as sent, entries whose server-supplied
// text would break the file dropped, and the request against the
// simulated location server.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cache_fixture.h"
#include "cidcache/cluster_group_file.h"
#include "cidcache/global_clusters_files.h"

namespace tesk {
namespace testing_cidcache {
namespace {

using testcluster::Fault;
using testcluster::Outcome;

// The entry carries host text and no nodes, so the writer has only that text to go by.
fs::grix::ClusterGroupConf Entry(const std::string &name, const std::string &hosts) {
  fs::grix::ClusterGroupConf entry;
  entry.set_clustername(name);
  entry.set_grixhosts(hosts);
  return entry;
}

// Each call adds one node with a single address record, whose ips all share one port. Addresses
// are numbers in host order, so 0x0a000001 is 10.0.0.1. The field is signed, so 0xc0a80101 is
// stored as a negative number and must still print as 192.168.1.1.
void AddNode(fs::grix::ClusterGroupConf *entry, std::vector<uint32_t> ips, int port) {
  fs::IPPort *address = entry->add_grixnodes()->add_ipports();
  for (uint32_t ip : ips) address->add_ips(static_cast<int32_t>(ip));
  address->set_port(port);
}

TEST(ClusterGroupFileTest, NodesLine) {
  fs::grix::ClusterGroupConf entry;
  AddNode(&entry, {0x0a000001, 0x0a000002}, 7222);
  AddNode(&entry, {0x0a000003}, 7222);
  // A semicolon joins the addresses of one node and a space parts the nodes, so the first call's
  // two ips stay together and the second call starts a new group.
  EXPECT_EQ(FormatGrixNodesLine(entry.grixnodes()), "10.0.0.1:7222;10.0.0.2:7222 10.0.0.3:7222");
  EXPECT_EQ(FormatGrixNodesLine(fs::grix::ClusterGroupConf().grixnodes()), "");
  // A node's further addresses follow its own; a node without addresses adds
  // nothing.
  fs::grix::ClusterGroupConf both;
  AddNode(&both, {0x0a000001, 0xc0a80101}, 7222);
  fs::IPPort *extra = both.mutable_grixnodes(0)->add_list2();
  extra->add_ips(static_cast<int32_t>(0xac100001));
  extra->set_port(7223);
  // The node without addresses stands between two others, so a separator written for it would show
  // up as a double space, which IsGrixHostText refuses.
  both.add_grixnodes();
  AddNode(&both, {0x0a000002}, 7222);
  EXPECT_EQ(FormatGrixNodesLine(both.grixnodes()),
            "10.0.0.1:7222;192.168.1.1:7222;172.16.0.1:7223 10.0.0.2:7222");
  fs::grix::ClusterGroupConf many;
  for (int i = 0; i < 100; ++i) AddNode(&many, {0x0a000001u + i}, 7222);
  const std::string line = FormatGrixNodesLine(many.grixnodes());
  EXPECT_LE(line.size(), 1022u) << "nodes past the limit are left out";
  // The shortened line must still parse as host text: a cut that left an address without its port
  // would fail here.
  EXPECT_TRUE(IsGrixHostText(line));
}

TEST(ClusterGroupFileTest, LineOrderAndLocalClusters) {
  google::protobuf::RepeatedPtrField<fs::grix::ClusterGroupConf> group;
  *group.Add() = Entry("a.cluster", "10.0.0.1:7222");
  *group.Add() = Entry("d.cluster", "unused:1");
  // This entry now has both nodes and host text. The nodes win, so "unused:1" must not appear in
  // the result.
  AddNode(&group[1], {0x0a000004}, 7222);
  *group.Add() = Entry("b.cluster", "hostb:7222;hostb2:7222 hostc:7223");
  // The group also names d.cluster, so the local line for it is superseded, with its secure=false
  // and its 10.9.9.9. Only c.cluster is new, and the comment and blank lines are skipped.
  const std::string local =
      "# comment\n"
      "d.cluster secure=false 10.9.9.9:7222\n"
      "\n"
      "   \n"
      "c.cluster secure=true 10.0.0.7:7222\n";
  // The client's own cluster comes first although it is second in the group. The others follow in
  // group order, then the local clusters that the group does not name.
  EXPECT_EQ(BuildGlobalClustersText(group, "d.cluster", local),
            "d.cluster secure=true 10.0.0.4:7222\n"
            "a.cluster secure=true 10.0.0.1:7222\n"
            "b.cluster secure=true hostb:7222;hostb2:7222 hostc:7223\n"
            "c.cluster secure=true 10.0.0.7:7222\n");
}

// Server-supplied text that would add options, lines or comments to the
// file is dropped with its entry; the good entries are still written.
TEST(ClusterGroupFileTest, EntriesBreakingTheSyntaxAreDropped) {
  // The first four rows pair a bad name with good hosts, the rest a good name with bad hosts, so
  // each row fails for one reason. Port 70000 is above 65535, and the double space in "emptynode"
  // makes a node with no address.
  const std::pair<const char *, const char *> bad[] = {
      {"evil\nx.cluster secure=false", "10.0.0.1:7222"},
      {"two words", "10.0.0.1:7222"},
      {"#hidden", "10.0.0.1:7222"},
      {"", "10.0.0.1:7222"},
      {"opts", "10.0.0.1:7222 secure=false"},
      {"newline", "10.0.0.1:7222\nother 10.0.0.2:7222"},
      {"noport", "10.0.0.1"},
      {"badport", "10.0.0.1:70000"},
      {"emptynode", "10.0.0.1:7222  10.0.0.2:7222"},
      {"nohosts", ""},
  };
  for (const auto &b : bad) {
    EXPECT_FALSE(IsClusterNameText(b.first) && IsGrixHostText(b.second)) << b.first;
    // The good entry comes last, which shows that a dropped entry is skipped and does not end the
    // writing. In fe80::1:7222 the port is what follows the last colon.
    google::protobuf::RepeatedPtrField<fs::grix::ClusterGroupConf> group;
    *group.Add() = Entry(b.first, b.second);
    *group.Add() = Entry("bracketed.cluster", "[::1]:7222");  // not the writer's form
    *group.Add() = Entry("good6.cluster", "fe80::1:7222");
    EXPECT_EQ(BuildGlobalClustersText(group, "", ""), "good6.cluster secure=true fe80::1:7222\n")
        << b.first;
  }
}

class RecordingOwner : public DefaultCidCacheClient {
 public:
  std::string DefaultClusterName() override { return "cache.test"; }
  // The path is kept so that a test can tell whether the owner was told of a file at all: an empty
  // string after a clear means no call was made.
  void UseGlobalClustersFile(const std::string &path) override { used = path; }
  std::string used;
};

TEST(ClusterGroupSimTest, GroupBecomesTheGlobalClustersFile) {
  CacheCluster sim;
  sim.cluster->grix().SetClusterGroup({
      {"other.cluster", "10.1.0.1:7222", {}, "", "-----BEGIN CERTIFICATE-----"},
      {"cache.test", "", {{"127.0.0.1", 7222, true}, {"127.0.0.2", 7223, true}}, "", ""},
      {"bad.cluster", "10.1.0.1:7222 secure=false", {}, "", ""},
  });
  RecordingOwner owner;
  CidCache cache("cache.test", &owner);
  CidCacheOptions options = sim.Options();
  // The written file and the trust store path both lie under this folder, so the test works inside
  // the simulated cluster's own home.
  options.installFolder = sim.cluster->folder().home();
  uint32_t root = 0;
  ASSERT_EQ(cache.Init("root.vol", options, &root), 0);
  // A hard mount would keep asking when the location servers fail, and the failing request at the
  // end of this test has to give up and return.
  cache.SetHardMount(false);
  const fs::grix::ClusterGroupListResponse reply = cache.GetCGInfoAndUpdateGlobalConf();
  EXPECT_EQ(reply.status(), 0);
  // The reply still holds all three entries, bad.cluster among them. The dropping happens only
  // when the file is written.
  EXPECT_EQ(reply.clusters_size(), 3);
  const std::string path = cache.GlobalClustersConfPath();
  EXPECT_EQ(owner.used, path);
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  // Position 0 means the file starts with these two lines; what may follow them is not compared.
  EXPECT_EQ(text.str().find("cache.test secure=true 127.0.0.1:7222 127.0.0.2:7223\n"
                            "other.cluster secure=true 10.1.0.1:7222\n"),
            0u)
      << text.str();
  EXPECT_EQ(text.str().find("bad.cluster"), std::string::npos);
  EXPECT_FALSE(std::ifstream(GlobalTrustStorePathIn(options.installFolder)).good())
      << "a server's trust store never becomes the client's";

  // A request that fails brings its error back in the reply; the file stays.
  sim.board().Script(kGrix, 327, std::vector<Outcome>(10, Outcome::Of(Fault::kCloseConnection)));
  // The first, successful request left its path here, so it is cleared to make a second call
  // visible.
  owner.used.clear();
  const fs::grix::ClusterGroupListResponse failed = cache.GetCGInfoAndUpdateGlobalConf();
  EXPECT_NE(failed.status(), 0);
  EXPECT_NE(failed.errmsg().find("Failed to fetch CGInfo with error"), std::string::npos);
  EXPECT_EQ(failed.clusters_size(), 0);
  EXPECT_TRUE(owner.used.empty());
}

}  // namespace
}  // namespace testing_cidcache
}  // namespace tesk
