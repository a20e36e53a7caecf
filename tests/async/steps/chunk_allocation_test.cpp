// What the asynchronous chunk allocations take from the client's location
// cache and give back to it: the address kinds of the request, and the
// location of the new chunk's container that a reply carries, entered
// under that chunk's container.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "async/async_client.h"
#include "async/steps/chunk_fid_lookup.h"
#include "async/steps/grix_comm.h"
#include "fileserver.pb.h"

namespace tesk {
namespace testing_async {
namespace {

// Stands in for the location cache: it answers ip_type with the kinds given at construction and
// records what is inserted. The other overrides return fixed values, since these tests send no
// request.
class KindsRoute : public GrixRoute {
 public:
  explicit KindsRoute(fs::IPType kinds) : kinds_(kinds) {}
  RpcBinding *GetGrixBinding(bool) override { return nullptr; }
  bool MoveToNextGrix(RpcBinding *, int32_t *, bool, bool) override { return true; }
  bool hard_mount() override { return false; }
  void set_hard_mount() override {}
  bool soft_mount_switch() override { return true; }
  void InsertContainer(const fs::grix::ContainerInfo &info, const char *caller) override {
    inserted.push_back(info);
    callers.push_back(caller);
  }
  fs::IPType ip_type() override { return kinds_; }

  // Entry i here and entry i of callers come from the same InsertContainer call.
  std::vector<fs::grix::ContainerInfo> inserted;
  std::vector<std::string> callers;

 private:
  fs::IPType kinds_;
};

// A client that has nothing but a location cache. It does not own the route, which may be null and
// must outlive the client.
class RouteOnlyClient : public AsyncClient {
 public:
  explicit RouteOnlyClient(GrixRoute *route) : route_(route) {}
  KrellRoute *krell_route() override { return nullptr; }
  GrixRoute *grix_route() override { return route_; }
  int AddCredentials(fs::CredentialsMsg *) override { return 0; }
  int GetUserPermission(const fs::FidMsg &, uint32_t, uint32_t *) override { return 0; }
  InodeTable *inode_table() override { return nullptr; }
  int InitClientThreadPools() override { return 0; }

 private:
  GrixRoute *route_;
};

TEST(AsyncChunkAllocation, AddressKindsComeFromTheLocationCache) {
  // Trying all three kinds rules out an answer that is constant.
  for (fs::IPType kinds : {fs::INTERNAL_ONLY, fs::EXTERNAL_ONLY, fs::INTERNAL_EXTERNAL_BOTH}) {
    KindsRoute route(kinds);
    RouteOnlyClient client(&route);
    EXPECT_EQ(AllocationIpType(&client), kinds);
  }
  // Without a cache to ask, the allocation falls back to INTERNAL_ONLY.
  RouteOnlyClient none(nullptr);
  EXPECT_EQ(AllocationIpType(&none), fs::INTERNAL_ONLY);
}

TEST(AsyncChunkAllocation, TheChunksContainerLocationIsEnteredUnderTheChunksContainer) {
  fs::AllocateFidResponse reply;
  reply.set_status(0);
  reply.mutable_fid()->set_cid(2050);
  reply.mutable_fid()->set_cinum(1 << 20);
  reply.mutable_fid()->set_uniq(7);
  // No cid is set in the location itself, so the 2050 expected below can only have come from the
  // reply's fid.
  fs::grix::ContainerInfo *info = reply.mutable_cinfo();
  info->set_volid(9);
  info->add_aservers()->set_serverid(11);

  KindsRoute route(fs::INTERNAL_ONLY);
  RouteOnlyClient client(&route);
  TakeAllocatedContainer(&client, reply);
  ASSERT_EQ(route.inserted.size(), 1u);
  EXPECT_EQ(route.inserted[0].cid(), 2050);
  EXPECT_EQ(route.inserted[0].volid(), 9);
  EXPECT_EQ(route.inserted[0].aservers(0).serverid(), 11u);
  EXPECT_EQ(route.callers[0], "AllocateFid");

  // The fid and the status stay in place, so the missing location alone must prevent an insertion.
  reply.clear_cinfo();
  TakeAllocatedContainer(&client, reply);
  EXPECT_EQ(route.inserted.size(), 1u) << "a reply without a location enters nothing";
  RouteOnlyClient none(nullptr);
  // Calling mutable_cinfo makes the location present again, so here it is the null route that has
  // to be handled.
  reply.mutable_cinfo()->set_volid(3);
  TakeAllocatedContainer(&none, reply);  // no cache: nothing to do, no crash
}

}  // namespace
}  // namespace testing_async
}  // namespace tesk
