// The install folder read back by the library's own readers: the clusters
// file by ClusterConfParser, the ticket files by the ticket store, and the
// tickets opened with the model's server key.
#include "testcluster/cluster_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "rpc/runtime/dispatch.h"
#include "security/cluster_conf_parser.h"
#include "security/security.h"
#include "testcluster/cluster.h"
#include "testcluster/model.h"

namespace tesk {
namespace testcluster {
namespace {

// Runs `body` on a thread posing as the dispatcher of RPC instance
// `instance`, whose Security object no node and no other test uses.
template <typename Body>
void OnInstance(int instance, Body body) {
  std::thread thread([&] {
    RegisterDispatcherThread(1, instance);
    body(fs::Security::GetSecurityInstance());
  });
  thread.join();
}

TEST(ClusterFolderTest, ClustersFileIsReadBackByTheParser) {
  ClusterFolder folder;
  ASSERT_EQ(folder.Create(), 0);
  ASSERT_EQ(folder.WriteClustersFile({{"c1", true, {"127.0.0.1:7001", "127.0.0.2:7002"}},
                                      {"c2", false, {"127.0.0.3:5660"}}}),
            0);
  fs::ClusterConfParser parser(folder.ClustersFilePath().c_str());
  EXPECT_STREQ(parser.GetDefaultClusterName(), "c1");
  const fs::ClusterConfEntry *c1 = parser.FindEntry("c1");
  ASSERT_NE(c1, nullptr);
  ASSERT_EQ(c1->GetGrixHosts()->size(), 2u);
  const fs::GrixHost *second = (*c1->GetGrixHosts())[1];
  EXPECT_EQ(second->GetPort(), 7002);
  EXPECT_EQ(second->GetNumIps(), 1);
  EXPECT_EQ(second->GetOneIP()->Ipv4(), 0x7f000002u);
  const fs::ClusterConfEntry *c2 = parser.FindEntry("c2");
  ASSERT_NE(c2, nullptr);
  EXPECT_EQ((*c2->GetGrixHosts())[0]->GetPort(), 5660);
  EXPECT_TRUE(fs::Security::IsSecurityEnabled("c1"));
  EXPECT_FALSE(fs::Security::IsSecurityEnabled("c2"));
}

TEST(ClusterFolderTest, FolderIsPrivateAndRemovedWithTheObject) {
  std::string home;
  {
    ClusterFolder folder;
    ASSERT_EQ(folder.Create(), 0);
    home = folder.home();
    struct stat info;
    ASSERT_EQ(stat(home.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(folder.WriteClustersFile({{"c1", false, {"127.0.0.1:1"}}}), 0);
  }
  struct stat gone;
  EXPECT_NE(stat(home.c_str(), &gone), 0);
}

TEST(ClusterFolderTest, UserNamesThatAreNotPlainNamesAreRefused) {
  ClusterFolder folder;
  ASSERT_EQ(folder.Create(), 0);
  for (const char *name : {"", "../x", "a/b", ".hidden", "a b"}) {
    EXPECT_EQ(folder.WriteTicketFile(name, {}), EINVAL) << name;
  }
}

TEST(ClusterFolderTest, TicketFilesAreReadByTheStoreAndOpenWithTheServerKey) {
  Model model;
  model.AddUser({"alice", 1234, {1234, 50}});
  model.AddUser({"bob", 1300, {}});
  fs::TicketAndKey alice_c1, alice_c2;
  ASSERT_EQ(model.MintTicket("alice", fs::ServerKey, fs::Security::MAX_EXPIRY_TIME, &alice_c1), 0);
  ASSERT_EQ(model.MintTicket("alice", fs::ServerKey, fs::Security::MAX_EXPIRY_TIME, &alice_c2), 0);
  fs::TicketAndKey unused;
  EXPECT_EQ(model.MintTicket("carol", fs::ServerKey, 100, &unused), ENOENT);
  ASSERT_EQ(model.Minted().size(), 2u);

  ClusterFolder folder;
  ASSERT_EQ(folder.Create(), 0);
  ASSERT_EQ(folder.WriteTicketFile("alice", {{"c1", alice_c1}, {"c2", alice_c2}}), 0);
  struct stat info;
  ASSERT_EQ(stat(folder.TicketFilePath("alice").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const fs::Key server_key = model.ServerKey(fs::ServerKey);
  OnInstance(30, [&](fs::Security *security) {
    ASSERT_EQ(security->SetTicketAndKeyFile(folder.TicketFilePath("alice").c_str()), 0);
    ASSERT_EQ(security->SetKey(fs::ServerKey, &server_key), 0);
    for (const char *cluster : {"c1", "c2"}) {
      fs::TicketAndKey read;
      ASSERT_EQ(security->GetTicketAndKeyForCluster(fs::ServerKey, cluster, &read), 0) << cluster;
      EXPECT_EQ(read.usercreds().uid(), 1234u);
      fs::Ticket ticket;
      ASSERT_EQ(security->DecryptTicket(
                    reinterpret_cast<const unsigned char *>(read.encryptedticket().data()),
                    static_cast<int>(read.encryptedticket().size()), &ticket, nullptr),
                0);
      EXPECT_EQ(ticket.usercreds().uid(), 1234u);
      ASSERT_EQ(ticket.usercreds().gids_size(), 2);
      EXPECT_EQ(ticket.usercreds().gids(1), 50u);
      EXPECT_EQ(ticket.userkey().key(), read.userkey().key());
    }
    // A key the cluster does not hold cannot open the ticket.
    fs::Key other;
    security->GenerateRandomKey(&other);
    ASSERT_EQ(security->SetKey(fs::ServerKey, &other), 0);
    fs::Ticket ticket;
    EXPECT_NE(security->DecryptTicket(
                  reinterpret_cast<const unsigned char *>(alice_c1.encryptedticket().data()),
                  static_cast<int>(alice_c1.encryptedticket().size()), &ticket, nullptr),
              0);
  });
}

TEST(ClusterFolderTest, ServerKeysAreStablePerTypeAndDifferAcrossTypes) {
  Model model;
  const fs::Key grix = model.ServerKey(fs::GrixKey);
  EXPECT_EQ(grix.key().size(), 32u);
  EXPECT_EQ(model.ServerKey(fs::GrixKey).key(), grix.key());
  EXPECT_NE(model.ServerKey(fs::ServerKey).key(), grix.key());
  fs::Key chosen;
  chosen.set_key(std::string(32, 'k'));
  model.SetServerKey(fs::GrixKey, chosen);
  EXPECT_EQ(model.ServerKey(fs::GrixKey).key(), chosen.key());
}

}  // namespace
}  // namespace testcluster
}  // namespace tesk
