/*
 * Maps plain client settings to the location server's enums and messages, and reads cluster space
 * figures back in bytes.
 */
#include "wire/location_request_rules.h"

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

void ReadClusterSpace(const fs::grix::ClusterInfoResponse &reply,
                      uint64_t *capacityBytes, uint64_t *usedBytes) {
  // The shift turns MiB into bytes: 3 becomes 3145728.
  if (capacityBytes && reply.has_capacitymb()) *capacityBytes = reply.capacitymb() << 20;
  if (usedBytes && reply.has_usedmb()) *usedBytes = reply.usedmb() << 20;
  // This compares whatever the outputs now hold, including a caller's value kept for an absent
  // field, so both must be initialised before the call when both are given.
  if (capacityBytes && usedBytes && *usedBytes > *capacityBytes) *usedBytes = *capacityBytes;
}

}  // namespace tesk
