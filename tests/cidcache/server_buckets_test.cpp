// Grouping a file server's addresses into port buckets by the address
// kinds the client may use.
#include <gtest/gtest.h>

#include "cidcache/server_buckets.h"

namespace tesk {
namespace {

void AddIp(google::protobuf::RepeatedPtrField<fs::IPAddress> *list, uint32_t ip, int port) {
  fs::IPAddress *address = list->Add();
  address->set_host(static_cast<int32_t>(ip));
  address->set_port(port);
}

struct Shape {
  uint16_t port;
  int count;
  int kind;
  uint16_t rdma;
};

std::vector<Shape> ShapeOf(const PortBucket *buckets) {
  std::vector<Shape> shape;
  for (int i = 0; i < kPortBuckets && buckets[i].port != 0; ++i) {
    shape.push_back({buckets[i].port, buckets[i].count, buckets[i].kind, buckets[i].rdmaPort});
  }
  return shape;
}

TEST(ServerBucketsTest, BucketsByPortAndAddressKind) {
  fs::Server two;  // two internal addresses on 5660, secondary 5661, two RDMA ports
  AddIp(two.mutable_ips(), 0x0a000001, 5660);
  AddIp(two.mutable_ips(), 0x0a000002, 5660);
  two.add_secondaryports(5661);
  two.add_rdmaports(7000);
  two.add_rdmaports(7001);
  fs::Server ext(two);  // and one external address on external port 15660
  AddIp(ext.mutable_externalips(), 0xc0a80001, 0);
  ext.add_externalports(15660);

  struct Case {
    const char *name;
    const fs::Server *server;
    int kinds;
    bool single;
    std::vector<Shape> want;
  } cases[] = {
      {"internal, secondary port", &two, 1, false, {{5660, 2, 1, 7000}, {5661, 2, 1, 7001}}},
      {"single port", &two, 1, true, {{5660, 2, 1, 7000}}},
      {"internal client ignores external",
       &ext,
       1,
       false,
       {{5660, 2, 1, 7000}, {5661, 2, 1, 7001}}},
      {"external only", &ext, 2, false, {{15660, 1, 2, 0}}},
      {"both kinds share buckets", &ext, 3, false, {{5660, 3, 3, 7000}, {5661, 2, 1, 7001}}},
  };
  for (const Case &c : cases) {
    PortBucket buckets[kPortBuckets];
    BucketServerAddresses(*c.server, c.kinds, c.single, buckets);
    const std::vector<Shape> got = ShapeOf(buckets);
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].port, c.want[i].port) << c.name << " " << i;
      EXPECT_EQ(got[i].count, c.want[i].count) << c.name << " " << i;
      EXPECT_EQ(got[i].kind, c.want[i].kind) << c.name << " " << i;
      EXPECT_EQ(got[i].rdma, c.want[i].rdma) << c.name << " " << i;
    }
  }
}

// A fifth port finds no bucket: it is skipped, bucket 0 keeps only the
// addresses of its own port; a bucket takes at most 16 addresses.
TEST(ServerBucketsTest, FifthPortAndSeventeenthAddressAreDropped) {
  fs::Server server;
  AddIp(server.mutable_ips(), 0x0a000001, 5660);
  for (int port : {5661, 5662, 5663, 5664}) server.add_secondaryports(port);
  PortBucket buckets[kPortBuckets];
  BucketServerAddresses(server, 1, false, buckets);
  for (int i = 0; i < kPortBuckets; ++i) {
    EXPECT_EQ(buckets[i].port, 5660 + i);
    EXPECT_EQ(buckets[i].count, 1) << i;
  }

  fs::Server crowded;
  for (uint32_t i = 0; i < 20; ++i) AddIp(crowded.mutable_ips(), 0x0a000001 + i, 5660);
  BucketServerAddresses(crowded, 1, false, buckets);
  EXPECT_EQ(buckets[0].count, kBucketAddresses);
  EXPECT_EQ(buckets[0].addresses[15], IpAddr(0x0a000001 + 15));
  EXPECT_EQ(buckets[1].port, 0);
}

TEST(ServerBucketsTest, ServerWithoutAddressesGivesNoBucket) {
  PortBucket buckets[kPortBuckets];
  BucketServerAddresses(fs::Server(), 1, false, buckets);
  EXPECT_EQ(buckets[0].port, 0);
}

}  // namespace
}  // namespace tesk
