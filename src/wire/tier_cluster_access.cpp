#include "wire/tier_cluster_access.h"

namespace tesk {

namespace gw = fs::braskgateway;

int AppendGatewayTokens(const gw::GetVcdLocationsResponse &reply,
                        gw::ClusterAccessInfo *record) {
  const int base = record->tokens_size();
  for (const std::string &token : reply.tokens()) record->add_tokens(token);
  return base;
}

gw::VcdLocationInfo RebasedVcdLocation(const gw::VcdLocationInfo &entry,
                                       int tokenBase) {
  gw::VcdLocationInfo copy = entry;
  const uint32_t base = static_cast<uint32_t>(tokenBase);
  if (copy.has_firstfrag()) {
    copy.mutable_firstfrag()->set_tokenidx(copy.firstfrag().tokenidx() + base);
  }
  if (copy.has_lastfrag()) {
    copy.mutable_lastfrag()->set_tokenidx(copy.lastfrag().tokenidx() + base);
  }
  return copy;
}

const std::string *FragmentToken(const gw::ClusterAccessInfo &record,
                                 const gw::VcdLocationFragment &fragment) {
  if (record.flag8()) return nullptr;
  if (fragment.tokenidx() >= static_cast<uint32_t>(record.tokens_size())) {
    return nullptr;
  }
  return &record.tokens(static_cast<int>(fragment.tokenidx()));
}

int CopyStripeIds(const gw::CGAllocStripeResponse &reply, fs::FidMsg *out,
                  int capacity) {
  int copied = 0;
  for (const fs::FidMsg &stripe : reply.stripeids()) {
    if (copied >= capacity) break;
    out[copied++] = stripe;
  }
  return copied;
}

}  // namespace tesk
