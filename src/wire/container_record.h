// Reading the location server's container records and its location-server
// address lists: which volume a container is filed under, its snapshot and
// mirror marks, and which of the listed servers are reachable.
#pragma once

#include <cstdint>

#include "grix.pb.h"

namespace tesk {

// A present snapid marks a snapshot container, whatever its value.
bool IsSnapshotContainer(const fs::grix::ContainerInfo &info);

// The volume the container is filed under: rwvolid for a snapshot
// container, else volid.
int32_t ContainerVolumeId(const fs::grix::ContainerInfo &info);

// A present, non-zero mirrorcid marks a mirror container.
bool IsMirrorContainer(const fs::grix::ContainerInfo &info);

// A server record without any address (internal or external) is unusable.
bool ServerHasAddress(const fs::Server &server);

// A record is usable when some server of aservers carries an address and,
// where the caller needs the master, mserver is present.
bool IsUsableContainerRecord(const fs::grix::ContainerInfo &info,
                             bool needMaster);

// Lists whose last entries, as many as a companion list holds, are the
// unreachable ones: the number of leading reachable entries. A companion
// list longer than the list leaves none reachable.
int ReachableCount(int listed, int unreachable);

// The reachable leading entries of aservers.
int ReachableServerCount(const fs::grix::ContainerInfo &info);

// The reachable leading entries of grixaddrs, or of extgrixaddrs for the
// external network.
int ReachableGrixCount(const fs::grix::ContainerRootLookupResponse &reply,
                       bool external);

// The root container of a root lookup: the first of containers when that
// list is not empty (the caller orders it by topology first), else
// container; null when the reply has neither.
const fs::grix::ContainerInfo *RootContainerOf(
    const fs::grix::ContainerRootLookupResponse &reply);

}  // namespace tesk
