// The subnets an administrator allows (TESK_SUBNETS).
#pragma once

#include <cstdint>

#include "rpc/address/ip_addr.h"

namespace tesk {

constexpr int kMaxSubnets = 4;

struct SubnetList {
  IpAddr subnets[kMaxSubnets];
  uint8_t prefixes[kMaxSubnets] = {};
  uint32_t count = 0;
  // Tokens that did not parse. A list whose every token was refused allows
  // nothing instead of everything.
  uint32_t refused = 0;

  // Whether the administrator restricted the subnets at all.
  bool Configured() const { return count > 0 || refused > 0; }
};

// Parses a comma-separated list of "address/prefix" (white space removed
// first); at most four subnets are kept. Tokens that do not parse are
// passed over and only counted.
void ParseSubnets(const char *text, SubnetList *out);

// True when nothing restricts the subnets or `address` is null; true when a
// subnet contains the address; false otherwise, and false for a list that
// was given but held no valid subnet.
bool AddressInSubnets(const IpAddr *address, const SubnetList &list);

}  // namespace tesk
