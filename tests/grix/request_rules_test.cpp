// Filling rules of location-server requests and the reading of cluster
// capacity.
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "wire/location_request_rules.h"

namespace tesk {
namespace {

namespace grix = fs::grix;

TEST(RequestRules, AddressKind) {
  EXPECT_EQ(IpTypeForNetworks(true, true), fs::INTERNAL_EXTERNAL_BOTH);
  EXPECT_EQ(IpTypeForNetworks(false, true), fs::EXTERNAL_ONLY);
  EXPECT_EQ(IpTypeForNetworks(true, false), fs::INTERNAL_ONLY);
  EXPECT_EQ(IpTypeForNetworks(false, false), fs::INTERNAL_ONLY);
}

TEST(RequestRules, PosixClientDescription) {
  struct Case {
    int kind;
    grix::PosixClientType type;
  };
  for (const Case &c : {Case{0, grix::BASIC}, Case{1, grix::GOLD}, Case{2, grix::PLATINUM},
                        Case{5, grix::PLATINUM}, Case{-1, grix::PLATINUM}}) {
    grix::PosixClientInfo info;
    FillPosixClientInfo(c.kind, "/mnt/x", "alice", &info);
    EXPECT_EQ(info.clienttype(), c.type) << c.kind;
    EXPECT_TRUE(info.has_clienttype());
    EXPECT_EQ(info.mountpath(), "/mnt/x");
    EXPECT_EQ(info.username(), "alice");
  }
}

TEST(RequestRules, ClusterSpace) {
  struct Case {
    const char *what;
    bool hasCapacity;
    uint64_t capacityMb;
    bool hasUsed;
    uint64_t usedMb;
    uint64_t capacity;  // expected, starting from 11
    uint64_t used;      // expected, starting from 22
  };
  const uint64_t kMax = std::numeric_limits<uint64_t>::max();
  const Case cases[] = {
      {"both present", true, 100, true, 40, 104857600, 41943040},
      {"use above capacity reported as the capacity", true, 100, true, 150, 104857600,
       104857600},
      {"no capacity leaves the caller's value", false, 0, true, 1, 11, 1048576},
      {"nothing present", false, 0, false, 0, 11, 22},
      {"huge figures saturate instead of wrapping", true, kMax >> 10, true, 1, kMax,
       1048576},
  };
  for (const Case &c : cases) {
    grix::ClusterInfoResponse reply;
    if (c.hasCapacity) reply.set_capacitymb(c.capacityMb);
    if (c.hasUsed) reply.set_usedmb(c.usedMb);
    uint64_t capacity = 11;
    uint64_t used = 22;
    ReadClusterSpace(reply, &capacity, &used);
    EXPECT_EQ(capacity, c.capacity) << c.what;
    EXPECT_EQ(used, c.used) << c.what;
  }
}

}  // namespace
}  // namespace tesk
