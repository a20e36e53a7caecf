// A file server's addresses grouped into at most four port buckets, one
// binding each, by the address kinds the client may use.
#pragma once

#include <cstdint>

#include "common.pb.h"
#include "rpc/address/ip_addr.h"

namespace tesk {

constexpr int kPortBuckets = 4;
constexpr int kBucketAddresses = 16;

struct PortBucket {
  uint16_t port = 0;  // 0: empty
  uint16_t count = 0;
  IpAddr addresses[kBucketAddresses];
  uint16_t rdmaPort = 0;
  int32_t kind = 0;  // bit 0 internal, bit 1 external; 0 not yet set
};

// Fills `buckets` from `server`. `kinds` are the client's address kinds.
// An address whose port finds no bucket (a fifth port) is skipped, and a
// full bucket takes no more addresses.
void BucketServerAddresses(const fs::Server &server, int kinds, bool useSingleKrellPort,
                           PortBucket buckets[kPortBuckets]);

// The IpAddr of an address record (IPv4 field, or its address message).
IpAddr AddressOf(const fs::IPAddress &address);

}  // namespace tesk
