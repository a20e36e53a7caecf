// Filling rules of location-server requests and the reading of cluster
// capacity.
#include <cstdint>

#include <gtest/gtest.h>

#include "wire/location_request_rules.h"

namespace tesk {
namespace {

namespace grix = fs::grix;

// The first argument stands for internal and the second for external networks. With neither given,
// the answer falls back to INTERNAL_ONLY, so there is no separate result for "none".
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
  // Only 0 and 1 have a type of their own. Every other kind tried here, including 5 and the
  // negative one, ends up as PLATINUM.
  for (const Case &c : {Case{0, grix::BASIC}, Case{1, grix::GOLD}, Case{2, grix::PLATINUM},
                        Case{5, grix::PLATINUM}, Case{-1, grix::PLATINUM}}) {
    grix::PosixClientInfo info;
    FillPosixClientInfo(c.kind, "/mnt/x", "alice", &info);
    EXPECT_EQ(info.clienttype(), c.type) << c.kind;
    // The getter alone could return a default, so presence is checked to show that the type was
    // really written.
    EXPECT_TRUE(info.has_clienttype());
    EXPECT_EQ(info.mountpath(), "/mnt/x");
    EXPECT_EQ(info.username(), "alice");
  }
}

TEST(RequestRules, ClusterSpace) {
  // The outputs start at 11 (capacity) and 22 (use); an output not given is
  // null and must stay untouched.
  struct Case {
    const char *what;
    bool hasCapacity;
    uint64_t capacityMb;
    bool hasUsed;
    uint64_t usedMb;
    bool giveCapacity;
    bool giveUsed;
    uint64_t capacity;  // expected
    uint64_t used;      // expected
  };
  // Megabytes become bytes by a factor of 1048576: 100 gives 104857600 and 40 gives 41943040. The
  // cap uses whatever the capacity output holds afterwards, so in the third row 1 MB of use is cut
  // to the caller's 11, and with nothing present the caller's 22 is cut to 11 too. In the last row
  // 12 MB stays 12582912, although the reply names a capacity of 10 MB.
  const Case cases[] = {
      {"both present", true, 100, true, 40, true, true, 104857600, 41943040},
      {"use above capacity reported as the capacity", true, 100, true, 150, true, true,
       104857600, 104857600},
      {"no capacity: the caller's value stays and caps the use", false, 0, true, 1, true, true,
       11, 11},
      {"no use: the caller's value stays", true, 1, false, 0, true, true, 1048576, 22},
      {"nothing present: the caller's values stay, the use capped", false, 0, false, 0, true, true,
       11, 11},
      {"only the capacity asked", true, 10, true, 12, true, false,
       10485760, 22},
      {"use only asked: not capped without a capacity output", true, 10, true, 12, false, true,
       11, 12582912},
  };
  for (const Case &c : cases) {
    grix::ClusterInfoResponse reply;
    if (c.hasCapacity) reply.set_capacitymb(c.capacityMb);
    if (c.hasUsed) reply.set_usedmb(c.usedMb);
    uint64_t capacity = 11;
    uint64_t used = 22;
    // Both variables are set anew for each row, so a value of 11 or 22 afterwards proves that the
    // output was not written.
    ReadClusterSpace(reply, c.giveCapacity ? &capacity : nullptr, c.giveUsed ? &used : nullptr);
    EXPECT_EQ(capacity, c.capacity) << c.what;
    EXPECT_EQ(used, c.used) << c.what;
  }
}

}  // namespace
}  // namespace tesk
