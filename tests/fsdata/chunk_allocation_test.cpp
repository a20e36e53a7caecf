// Chunk allocations of a write: the request names the server addresses the
// client can use, the location of the new chunk's container that the
// reply brings reaches the client's location cache, and a reply naming no
// usable container is refused.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "data_fixture.h"
#include "fileserver.pb.h"
#include "fs/client/direct_locations.h"
#include "grix.pb.h"
#include "roads.h"
#include "support/protoc_tool.h"

namespace tesk {
namespace testing_data {
namespace {

// The fixture's own direct road, with the address kinds a test gives and
// a record of the container locations handed in. Like the client's own, it
// names the client's cluster and security: the process's bindings outlive
// clusters, and one made for a secure cluster's node that was at the same
// address and port must not carry its calls.
class SeenLocations : public DirectLocations {
 public:
  SeenLocations(FennClient *client, const RootServer &server, uint32_t ipType)
      : DirectLocations(kCid, server, client->clusterName(), client->isSecure(), false),
        ipType_(ipType) {}
  uint32_t IpType() const override { return ipType_; }
  void AddContainerInfo(uint32_t cid, const fs::grix::ContainerInfo &info,
                        const char *callerName) override {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.push_back({cid, info.SerializeAsString(), callerName});
  }
  struct Seen {
    uint32_t cid;
    std::string info;
    std::string caller;
  };
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 private:
  const uint32_t ipType_;
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

RootServer FirstNode(DataFixture &f) {
  in_addr parsed{};
  inet_pton(AF_INET, f.cluster().node(0).config().address.c_str(), &parsed);
  RootServer server;
  server.address = IpAddr(ntohl(parsed.s_addr));
  server.port = f.cluster().node(0).port();
  return server;
}

std::string NodeLocation(DataFixture &f, uint32_t cid) {
  fs::grix::ContainerInfo info;
  info.set_cid(static_cast<int32_t>(cid));
  info.set_volid(7);
  fs::Server *server = info.add_aservers();
  server->set_serverid(11);
  in_addr parsed{};
  inet_pton(AF_INET, f.cluster().node(0).config().address.c_str(), &parsed);
  fs::IPAddress *address = server->add_ips();
  address->set_host(static_cast<int32_t>(ntohl(parsed.s_addr)));
  address->set_port(f.cluster().node(0).port());
  *info.mutable_mserver() = *server;
  return info.SerializeAsString();
}

TEST(ChunkAllocation, AsksForTheClientsAddressKindsAndPassesOnTheChunksContainer) {
  struct Case {
    const char *name;
    uint32_t ipType;
    const char *sent;  // the request's address kinds as protoc names them
    bool serverSendsLocation;
  };
  const Case cases[] = {
      {"internal network only", 1, "iptype: INTERNAL_ONLY", true},
      {"external network only", 2, "iptype: EXTERNAL_ONLY", false},
      {"both networks", 3, "iptype: INTERNAL_EXTERNAL_BOTH", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    DataFixture f(std::string("alloc.kinds") + std::to_string(c.ipType));
    auto owned = std::make_unique<SeenLocations>(f.client(), FirstNode(f), c.ipType);
    SeenLocations *locations = owned.get();
    f.client()->SetLocations(std::move(owned));
    ASSERT_EQ(f.client()->GetIpType(), c.ipType);
    const std::string location = NodeLocation(f, kCid);
    if (c.serverSendsLocation) f.store().SetContainerLocation(kCid, location);
    Inode *inode = f.NewFile("alloc");
    const std::string bytes = Pattern(3000, 4);
    // Past the first chunk: the chunk has no fid until the server gives one.
    ASSERT_EQ(f.data().WriteBuffered(inode, kChunk + 10, bytes.data(),
                                     static_cast<uint32_t>(bytes.size())),
              static_cast<int64_t>(bytes.size()));
    ASSERT_EQ(f.data().FlushBuffers(inode, nullptr, true), 0);

    const auto requests = f.board().Requests(28, fs::AllocateFidProc);
    ASSERT_EQ(requests.size(), 1u);
    const std::string decoded =
        testing::ProtocDecode("tesk.fs.AllocateFidRequest", requests[0].message);
    EXPECT_NE(decoded.find(c.sent), std::string::npos) << decoded;
    EXPECT_NE(decoded.find("chunkidx: 1"), std::string::npos) << decoded;

    testcluster::SimFileData stored;
    ASSERT_TRUE(f.store().Get(f.SimFidOf(inode), &stored));
    ASSERT_EQ(stored.chunks.count(1), 1u);
    EXPECT_EQ(f.data().CloseInode(inode, true), 0);
    const auto seen = locations->seen();
    if (!c.serverSendsLocation) {
      EXPECT_TRUE(seen.empty());
      continue;
    }
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].cid, stored.chunks.at(1).cid);
    EXPECT_EQ(seen[0].info, location);
    EXPECT_EQ(seen[0].caller, "AllocateFid");
  }
}

// A node that comes up where a secure cluster's node was: the recording
// road reaches it in the fixture's own security.
TEST(ChunkAllocation, ReachesANodeWhereASecureClustersNodeWas) {
  uint16_t port = 0;
  {
    DataFixture before("alloc.former.secure", true);
    port = before.cluster().node(0).port();
    Inode *inode = before.NewFile("before");
    WriteAll(before.data(), inode, Pattern(5000, 3));
    EXPECT_EQ(before.data().CloseInode(inode, true), 0);
  }
  DataFixture f("alloc.former.plain", false, port);
  ASSERT_EQ(f.cluster().node(0).port(), port);
  f.client()->SetLocations(std::make_unique<SeenLocations>(f.client(), FirstNode(f), 1));
  Inode *inode = f.NewFile("alloc");
  const std::string bytes = Pattern(3000, 5);
  ASSERT_EQ(f.data().WriteBuffered(inode, kChunk + 10, bytes.data(),
                                   static_cast<uint32_t>(bytes.size())),
            static_cast<int64_t>(bytes.size()));
  ASSERT_EQ(f.data().FlushBuffers(inode, nullptr, true), 0);
  EXPECT_EQ(f.board().Count(28, fs::AllocateFidProc), 1u);
  const std::string stored = f.ModelContents(inode);
  ASSERT_EQ(stored.size(), kChunk + 10 + bytes.size());
  EXPECT_TRUE(stored.compare(kChunk + 10, bytes.size(), bytes) == 0);
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

class ChunkAllocationRoad : public RoadTest {};

// A chunk fid in container 0 names no container: the write fails with 22,
// nothing is sent to it, its container's location is not taken, and the
// fid is not kept (the next write asks again).
TEST_P(ChunkAllocationRoad, AChunkFidInContainerZeroIsRefused) {
  DataFixture f(Name("alloc.cid0"));
  SeenLocations *locations = nullptr;
  if (!GetParam().async) {
    auto owned = std::make_unique<SeenLocations>(f.client(), FirstNode(f), 1);
    locations = owned.get();
    f.client()->SetLocations(std::move(owned));
  }
  f.store().SetContainerLocation(0, NodeLocation(f, 0));
  f.store().SetNewChunkCid(0);
  Inode *inode = f.NewFile("cid0");
  const std::string bytes = Pattern(3000, 6);
  for (size_t attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_EQ(f.data().WriteBuffered(inode, kChunk + 10, bytes.data(),
                                     static_cast<uint32_t>(bytes.size())),
              -EINVAL);
    EXPECT_EQ(f.board().Count(28, fs::AllocateFidProc), attempt);
  }
  EXPECT_EQ(f.data().FlushBuffers(inode, nullptr, true), 0);
  EXPECT_TRUE(WriteRecordsSent(f.board()).empty());
  if (locations != nullptr) {
    EXPECT_TRUE(locations->seen().empty());
  }
  f.data().CloseInode(inode, true);
}

INSTANTIATE_TEST_SUITE_P(Roads, ChunkAllocationRoad, BothRoads(), RoadName);

}  // namespace
}  // namespace testing_data
}  // namespace tesk
