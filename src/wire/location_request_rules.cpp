#include "wire/location_request_rules.h"

#include <limits>

namespace tesk {

fs::IPType IpTypeForNetworks(bool internal, bool external) {
  if (internal && external) return fs::INTERNAL_EXTERNAL_BOTH;
  if (external) return fs::EXTERNAL_ONLY;
  return fs::INTERNAL_ONLY;
}

fs::grix::PosixClientType PosixClientTypeForKind(int kind) {
  switch (kind) {
    case 0:
      return fs::grix::BASIC;
    case 1:
      return fs::grix::GOLD;
    default:
      return fs::grix::PLATINUM;
  }
}

void FillPosixClientInfo(int kind, const std::string &mountPath,
                         const std::string &userName,
                         fs::grix::PosixClientInfo *info) {
  info->set_clienttype(PosixClientTypeForKind(kind));
  info->set_mountpath(mountPath);
  info->set_username(userName);
}

namespace {

uint64_t MibToBytes(uint64_t mib) {
  constexpr uint64_t kLimit = std::numeric_limits<uint64_t>::max() >> 20;
  return mib > kLimit ? std::numeric_limits<uint64_t>::max() : mib << 20;
}

}  // namespace

void ReadClusterSpace(const fs::grix::ClusterInfoResponse &reply,
                      uint64_t *capacityBytes, uint64_t *usedBytes) {
  if (reply.has_capacitymb()) *capacityBytes = MibToBytes(reply.capacitymb());
  if (reply.has_usedmb()) *usedBytes = MibToBytes(reply.usedmb());
  if (reply.has_capacitymb() && reply.has_usedmb() &&
      *usedBytes > *capacityBytes) {
    *usedBytes = *capacityBytes;
  }
}

}  // namespace tesk
