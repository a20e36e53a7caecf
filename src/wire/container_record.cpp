/*
 * Answers questions about container records and root lookup replies from field presence and list
 * sizes alone, without changing the messages. The snapshot test selects the volume field, the
 * address test decides whether a record is usable, and both reachability counts share one
 * subtraction rule.
 */
#include "wire/container_record.h"

namespace tesk {

bool IsSnapshotContainer(const fs::grix::ContainerInfo &info) {
  return info.has_snapid();
}

int32_t ContainerVolumeId(const fs::grix::ContainerInfo &info) {
  return IsSnapshotContainer(info) ? info.rwvolid() : info.volid();
}

bool IsMirrorContainer(const fs::grix::ContainerInfo &info) {
  // An explicit mirrorcid of 0 counts the same as an absent one.
  return info.has_mirrorcid() && info.mirrorcid() != 0;
}

bool ServerHasAddress(const fs::Server &server) {
  return server.ips_size() > 0 || server.externalips_size() > 0;
}

bool IsUsableContainerRecord(const fs::grix::ContainerInfo &info,
                             bool needMaster) {
  if (needMaster && !info.has_mserver()) return false;
  for (const fs::Server &server : info.aservers()) {
    // One server with an address is enough; others in the list may have none.
    if (ServerHasAddress(server)) return true;
  }
  return false;
}

int ReachableCount(int listed, int unreachable) {
  // Comparing first keeps the count from going negative: 3 listed and 1 unreachable give 2, while
  // 2 listed and 3 unreachable give 0.
  return unreachable >= listed ? 0 : listed - unreachable;
}

int ReachableServerCount(const fs::grix::ContainerInfo &info) {
  return ReachableCount(info.aservers_size(), info.unreachableservers_size());
}

int ReachableGrixCount(const fs::grix::ContainerRootLookupResponse &reply,
                       bool external) {
  return external ? ReachableCount(reply.extgrixaddrs_size(),
                                   reply.unreachableextgrixaddrs_size())
                  : ReachableCount(reply.grixaddrs_size(),
                                   reply.unreachablegrixaddrs_size());
}

const fs::grix::ContainerInfo *RootContainerOf(
    const fs::grix::ContainerRootLookupResponse &reply) {
  // The result points into `reply`, so it is valid only while the reply lives and is not modified.
  if (reply.containers_size() > 0) return &reply.containers(0);
  if (reply.has_container()) return &reply.container();
  return nullptr;
}

}  // namespace tesk
