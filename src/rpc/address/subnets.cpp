/*
 * Turns comma-separated subnet text into a fixed-size list and tests addresses against it; tokens
 * refused while parsing still count as a restriction in the test.
 */
#include "rpc/address/subnets.h"

#include <cstring>

#include "rpc/address/env_text.h"
#include "rpc/runtime/rpc_log.h"

namespace tesk {

void ParseSubnets(const char *text, SubnetList *out) {
  *out = SubnetList();
  char buffer[kEnvTextSize];
  CopyWithoutSpaces(text, buffer);
  char *save = nullptr;
  // strtok_r writes into the text it splits, hence the local copy. It passes over empty tokens, so
  // a doubled comma does not raise the refused count.
  for (char *token = strtok_r(buffer, ",", &save); token != nullptr;
       token = strtok_r(nullptr, ",", &save)) {
    IpAddr subnet;
    uint8_t prefix = 0;
    if (!subnet.ParseSubnet(token, &prefix)) {
      ++out->refused;
      continue;
    }
    out->subnets[out->count] = subnet;
    out->prefixes[out->count] = prefix;
    // Stopping here keeps the index below 4; later tokens are neither parsed nor counted as
    // refused.
    if (++out->count == kMaxSubnets) {
      RPC_LOG(0, "RpcServer: reached max number of subnets:%d\n", kMaxSubnets);
      break;
    }
  }
}

bool AddressInSubnets(const IpAddr *address, const SubnetList &list) {
  if (address == nullptr || !list.Configured()) return true;
  bool any_usable = false;
  for (uint32_t i = 0; i < list.count && i < kMaxSubnets; ++i) {
    if (!list.subnets[i].IsValid()) continue;
    any_usable = true;
    if (address->IsInSubnet(list.subnets[i], list.prefixes[i])) return true;
  }
  // Only a list that was never given allows every address.
  return !any_usable && list.refused == 0;
}

}  // namespace tesk
