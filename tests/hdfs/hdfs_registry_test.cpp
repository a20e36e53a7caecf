// The client registry behind hdfsConnect, against a simulated cluster in
// this process: shared and private clients, and the stale-client cleaner,
// which never frees a client that is held or in use.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "config/fc_cluster_conf.h"
#include "hdfs/client_registry.h"
#include "hdfs/hdfs_handles.h"
#include "hdfs/hdfs_paths.h"
#include "sim_cluster.h"
#include "support/client_home_cluster.h"
#include "support/own_process.h"
#include "tesk/hdfs.h"
#include "testcluster/cluster.h"

namespace tesk {
namespace {

testcluster::Cluster *running = nullptr;

constexpr int64_t kHourMs = 3600000;

const ::testing::Environment *const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new ClientHomeCluster("registry.sim", &running));

}  // namespace

testcluster::Cluster *HdfsSimCluster() { return running; }

namespace {

TEST(HdfsRegistryTest, ConnectionsShareOneClientAndNewInstancesAreOwn) {
  hdfsFS first = hdfsConnect("default", 0);
  ASSERT_NE(first, nullptr) << errno;
  hdfsFS second = hdfsConnect("default", 0);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->client, second->client);
  EXPECT_EQ(first->parts, second->parts);
  EXPECT_EQ(first->client->refCount_.load(), 2);
  hdfsFS own = hdfsConnectNewInstance("default", 0);
  ASSERT_NE(own, nullptr);
  EXPECT_NE(own->client, first->client);
  EXPECT_EQ(own->client->refCount_.load(), 1);
  EXPECT_EQ(HdfsClientOf(own->client), own->parts);
  FennClient *shared = first->client;
  EXPECT_EQ(hdfsDisconnect(first), 0);
  EXPECT_EQ(shared->refCount_.load(), 1);
  EXPECT_EQ(hdfsDisconnect(second), 0);
  EXPECT_EQ(hdfsDisconnect(own), 0);
  // Without the cleaner, the next connect gets the same shared client.
  EXPECT_FALSE(shared->IsReclaimable());
  hdfsFS again = hdfsConnect("default", 0);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->client, shared);
  EXPECT_EQ(hdfsDisconnect(again), 0);
}

TEST(HdfsRegistryTest, CleanerLeavesHeldAndBusyClientsAlone) {
  hdfsFS fs = hdfsConnectNewInstance("default", 0);
  ASSERT_NE(fs, nullptr);
  FennClient *client = fs->client;
  HdfsClient *parts = fs->parts;
  const int64_t now = NowMs();
  // Held by a handle: never freed, however long idle.
  CleanStaleClients(now + 2 * kHourMs);
  EXPECT_EQ(HdfsClientOf(client), parts);
  // Its last handle gone, the private client goes with it, not left to
  // the cleaner.
  EXPECT_EQ(hdfsDisconnect(fs), 0);
  EXPECT_EQ(HdfsClientOf(client), nullptr);
  // A shared client that no handle holds stays registered for the cleaner,
  // which leaves it alone while a file of it is open.
  hdfsFS shared = hdfsConnect("default", 0);
  ASSERT_NE(shared, nullptr);
  client = shared->client;
  parts = shared->parts;
  hdfsFile file = hdfsOpenFile(shared, "/registry-open", O_WRONLY, 0, 0, 0);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(hdfsDisconnect(shared), 0);
  CleanStaleClients(NowMs() + 2 * kHourMs);
  ASSERT_EQ(HdfsClientOf(client), parts);
  {
    hdfs_internal borrowed;
    borrowed.client = client;
    borrowed.parts = parts;
    borrowed.connected = 1;
    EXPECT_EQ(hdfsWrite(&borrowed, file, "abc", 3), 3);
    EXPECT_EQ(hdfsCloseFile(&borrowed, file), 0);
  }
  {
    // A call running through it.
    HdfsClientUse use(parts);
    CleanStaleClients(NowMs() + 2 * kHourMs);
    EXPECT_EQ(HdfsClientOf(client), parts);
  }
  // Idle half an hour on a hard mount: kept, its calls no longer retried
  // without end.
  const int64_t released = parts->lastUseMs.load();
  // Earlier cleanings in this process may have switched it off already.
  client->locations()->SetHardMount(true);
  EXPECT_EQ(CleanStaleClients(released + kHourMs / 2 + 1000), 0);
  EXPECT_EQ(HdfsClientOf(client), parts);
  EXPECT_FALSE(client->locations()->HardMount());
  // Idle an hour and unused: freed.
  EXPECT_GE(CleanStaleClients(released + kHourMs + 1000), 1);
  EXPECT_EQ(HdfsClientOf(client), nullptr);
}

TEST(HdfsRegistryTest, AHostListNamesTheClusterOfItsFirstKnownServer) {
  hdfsFS fs = hdfsConnect("default", 0);
  ASSERT_NE(fs, nullptr) << errno;
  const std::string server = HdfsSimCluster()->node(0).Endpoint();
  const struct {
    const char *what;
    bool named;
    std::string list;
  } cases[] = {
      {"no name: the default cluster, as the stream clients ask", false, ""},
      {"the default cluster by its word", true, "DEFAULT"},
      {"the cluster's location server", true, server},
      {"an unknown server first, then the cluster's", true, "192.0.2.1:7222," + server},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    HdfsClient *parts = GetClientForHostList(c.named ? c.list.c_str() : nullptr);
    EXPECT_EQ(parts, fs->parts);
    if (parts != nullptr) ReleaseClient(parts);
  }
  EXPECT_EQ(hdfsDisconnect(fs), 0);
}

TEST(HdfsRegistryTest, WithTheCleanerRunningAReleasedSharedClientIsHandedOutNoMore) {
  testing::InOwnProcess([] {
    // The user turns the cleaner on in core-site.xml before the first connect.
    {
      std::ofstream site(HdfsSimCluster()->folder().CoreSitePath(), std::ios::trunc);
      site << "<?xml version=\"1.0\"?>\n<configuration>\n<property>"
              "<name>fs.tesk.stale.client.cleanup.interval</name><value>3600</value>"
              "</property>\n</configuration>\n";
    }
    hdfsFS first = hdfsConnect("default", 0);
    ASSERT_NE(first, nullptr) << errno;
    FennClient *client = first->client;
    FcClusterEntry *entry = ProcessClusterConf()->GetDefaultCluster();
    ASSERT_NE(entry, nullptr);
    EXPECT_FALSE(client->IsReclaimable()) << "held by its handle";
    EXPECT_EQ(entry->GetClient(), client);
    ASSERT_EQ(hdfsDisconnect(first), 0);
    EXPECT_TRUE(client->IsReclaimable());
    EXPECT_EQ(entry->GetClient(), nullptr) << "the cluster's entry hands it out no more";
    hdfsFS second = hdfsConnect("default", 0);
    ASSERT_NE(second, nullptr) << errno;
    EXPECT_NE(second->client, client);
    EXPECT_FALSE(second->client->IsReclaimable());
    EXPECT_EQ(entry->GetClient(), second->client);
    EXPECT_EQ(hdfsDisconnect(second), 0);
  });
}

TEST(HdfsRegistryTest, AConnectAfterTheCleanerFreedTheSharedClientMakesANewOne) {
  hdfsFS fs = hdfsConnect("default", 0);
  ASSERT_NE(fs, nullptr);
  FennClient *client = fs->client;
  EXPECT_EQ(hdfsDisconnect(fs), 0);
  // The first pass drops the hard mount of the idle client, the next one
  // frees it.
  CleanStaleClients(NowMs() + 2 * kHourMs);
  EXPECT_GE(CleanStaleClients(NowMs() + 2 * kHourMs), 1);
  EXPECT_EQ(HdfsClientOf(client), nullptr);
  fs = hdfsConnect("default", 0);
  ASSERT_NE(fs, nullptr);
  EXPECT_EQ(hdfsExists(fs, "/"), 0);
  EXPECT_EQ(hdfsDisconnect(fs), 0);
}

TEST(HdfsRegistryTest, LinksIntoOtherClustersAreFollowedABoundedNumberOfTimes) {
  hdfsFS fs = hdfsConnect("default", 0);
  ASSERT_NE(fs, nullptr);
  const int held = fs->client->refCount_.load();
  {
    CallClient client(fs->parts);
    // A link that leads back into a cluster again and again.
    for (int hop = 0; hop < kMaxClusterHops; ++hop) {
      std::string target = "/tesk/registry.sim/loop";
      ASSERT_EQ(client.Follow(&target), 0) << hop;
      EXPECT_TRUE(target.empty());
    }
    std::string target = "/tesk/registry.sim/loop";
    EXPECT_EQ(client.Follow(&target), ELOOP);
    std::string empty;
    EXPECT_EQ(CallClient(fs->parts).Follow(&empty), 136);
    std::string unknown = "/tesk/no.such.cluster/x";
    EXPECT_EQ(CallClient(fs->parts).Follow(&unknown), 136);
    EXPECT_EQ(fs->client->refCount_.load(), held + kMaxClusterHops);
  }
  // The references the call took are given back when it ends.
  EXPECT_EQ(fs->client->refCount_.load(), held);
  EXPECT_EQ(hdfsDisconnect(fs), 0);
}

TEST(HdfsRegistryTest, PathFromFidNamesTheFileAndItsDirectory) {
  hdfsFS fs = hdfsConnect("default", 0);
  ASSERT_NE(fs, nullptr);
  ASSERT_EQ(hdfsCreateDirectory(fs, "/fidpath/d"), 0);
  hdfsFile file = hdfsOpenFile(fs, "/fidpath/d/f", O_WRONLY, 0, 0, 0);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(hdfsCloseFile(fs, file), 0);
  char path[4096];
  for (const char *name : {"/fidpath/d/f", "/fidpath/d"}) {
    PlainFid fid;
    ASSERT_EQ(fs->parts->Ops().Lookupfid(name, &fid, nullptr, true, nullptr, nullptr), 0);
    EXPECT_EQ(hdfsGetPathFromFid2(fs, fid.cid, fid.cinum, fid.uniq, path), 0);
    EXPECT_STREQ(path, name);
  }
  EXPECT_EQ(hdfsGetPathFromFid2(fs, 2049, 999999, 1, path), ENOENT);
  EXPECT_EQ(hdfsDisconnect(fs), 0);
}

TEST(HdfsRegistryTest, RegisteringAndRemovingClientsMadeElsewhere) {
  EXPECT_EQ(AddClient(nullptr), -1);
  EXPECT_EQ(RemoveClient(nullptr), -1);
  HdfsClient unregistered;
  EXPECT_EQ(RemoveClient(&unregistered), 0);
}

}  // namespace
}  // namespace tesk
