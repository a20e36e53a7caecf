// Bindings to services of this node: one cached binding per port of the
// local-service range, shared by every thread; ports outside it refused.
// And the bindings a file server gets when the cache asks for several.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "cache_fixture.h"
#include "rpc/binding/rpc_binding.h"

namespace tesk {
namespace testing_cidcache {
namespace {

TEST(LocalBindingsTest, OneCachedBindingPerLocalServicePort) {
  CacheCluster sim;
  auto cache = sim.OpenCache();
  struct Case {
    uint16_t port;
    int error;
  } cases[] = {{5659, 22}, {5660, 0}, {5691, 0}, {5692, 22}, {0, 22}};
  for (const Case &c : cases) {
    int error = -1;
    RpcBinding *binding = cache->GetLocalServiceBinding(c.port, &error);
    EXPECT_EQ(error, c.error) << c.port;
    EXPECT_EQ(binding != nullptr, c.error == 0) << c.port;
  }
  // Every thread gets the one binding of the port.
  std::vector<RpcBinding *> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] {
      int error = 0;
      seen[i] = cache->GetLocalServiceBinding(5670, &error);
    });
  }
  for (std::thread &thread : threads) thread.join();
  ASSERT_NE(seen[0], nullptr);
  for (RpcBinding *binding : seen) EXPECT_EQ(binding, seen[0]);
  int error = 0;
  EXPECT_NE(cache->GetLocalServiceBinding(5671, &error), seen[0]);
  EXPECT_NE(cache->MakeLocalServiceBinding(5670), nullptr);
  EXPECT_NE(cache->MakeLocalServiceBinding(5700), nullptr) << "no range check";
}

// With two bindings per server a server of one port bucket gets two
// bindings to the same addresses, on the cache's slot and the next one.
TEST(ServerBindingsTest, BindingsPerServerCountFromTheCachesSlot) {
  CacheCluster sim;
  CidCacheOptions options = sim.Options();
  options.bindingsPerServer = 2;
  CidCache cache("cache.test", &sim.owner);
  uint32_t root = 0;
  ASSERT_EQ(cache.Init("root.vol", options, &root), 0);
  int count = 0, error = -1;
  RpcBinding *const *bindings = cache.GetAllBindings(500, false, &count, &error);
  ASSERT_NE(bindings, nullptr);
  ASSERT_EQ(count, 2);
  EXPECT_NE(bindings[0], bindings[1]);
  EXPECT_EQ(bindings[0]->slot(), options.rpcSlot);
  EXPECT_EQ(bindings[1]->slot(), options.rpcSlot + 1);
  EXPECT_EQ(bindings[0]->port(), bindings[1]->port());
}

}  // namespace
}  // namespace testing_cidcache
}  // namespace tesk
