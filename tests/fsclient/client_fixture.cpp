/*
 * Builds what the client tests run on: the started library, a simulated cluster with a root
 * container, and a client connected to it. A test starts the library, then the cluster, and only
 * then opens a client, because the client is given the address and port of a running node. A
 * secure cluster also loads its first user's ticket into the Security instance, outside the
 * cluster object.
 */
#include "client_fixture.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "fs/client/library_startup.h"
#include "security/security.h"

namespace tesk {
namespace testing_fs {

void StartLibrary() { ASSERT_EQ(JavaInit(nullptr, nullptr, 1), 0); }

fs::FidMsg RootFid(uint32_t cid) {
  fs::FidMsg fid;
  fid.set_cid(cid);
  fid.set_cinum(16);
  fid.set_uniq(2);
  return fid;
}

// inet_pton yields network byte order and IpAddr takes host order, hence the ntohl.
RootServer ServerOf(const testcluster::Cluster &cluster, size_t node) {
  in_addr parsed{};
  inet_pton(AF_INET, cluster.node(node).config().address.c_str(), &parsed);
  RootServer server;
  server.address = IpAddr(ntohl(parsed.s_addr));
  server.port = cluster.node(node).port();
  return server;
}

// Checks with EXPECT because gtest's fatal assertions need a void function, so a cluster that
// failed to start is still returned.
std::unique_ptr<testcluster::Cluster> StartCluster(const std::string &name, bool secure,
                                                   std::vector<testcluster::User> users) {
  testcluster::ClusterOptions options;
  options.name = name;
  options.secure = secure;
  options.users = users;
  auto cluster = std::make_unique<testcluster::Cluster>(options);
  EXPECT_EQ(cluster->Start(), 0);
  const testcluster::User user = options.users.empty() ? testcluster::ProcessUser()
                                                       : options.users.front();
  cluster->fs_namespace().AddContainer(kRootCid, user.uid, user.gids.front());
  if (secure) {
    const std::string ticket = cluster->folder().TicketFilePath(user.name);
    EXPECT_EQ(fs::Security::GetSecurityInstance()->SetTicketAndKeyFile(ticket.c_str()), 0);
  }
  return cluster;
}

FennClient *OpenDirect(testcluster::Cluster &cluster, int *error) {
  const RootServer server = ServerOf(cluster);
  return NewFennClient(cluster.options().name.c_str(), nullptr, kRootCid, &server, false, nullptr,
                       error, 1, false);
}

// The cast is unchecked: pass this only along with a GetattrResponse, as Getattr does.
int GetattrStatus(const google::protobuf::MessageLite &reply) {
  return static_cast<const fs::GetattrResponse &>(reply).status();
}

// The credentials pointer leads into the request itself, so what the client fills in there is sent
// with it.
int Getattr(FennClient *client, const fs::FidMsg &fid, fs::GetattrResponse *reply,
            bool failFast) {
  fs::GetattrRequest request;
  *request.mutable_node() = fid;
  return client->CallFileServer("Getattr", 1, fid, false, failFast, &request,
                                request.mutable_creds(), reply, GetattrStatus);
}

}  // namespace testing_fs
}  // namespace tesk
