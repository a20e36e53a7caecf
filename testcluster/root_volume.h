// A cluster's root volume on the first node's file server, and the client
// folder the file-system C API reads its properties from.
#pragma once

#include <cstdint>
#include <string>

#include "testcluster/cluster.h"

namespace tesk {
namespace testcluster {

// Serves the volume "tesk.cluster.root" in container `rootCid` from the
// file servers of the first `replicas` nodes (server ids 1001, 1002, ...;
// the first is master; the master location server is 0), its root
// directory owned by `owner`. Every node serves the one shared namespace,
// so the replicas always agree. A cluster started again on its data
// folder keeps the container and volume it had (and their replicas).
void ServeRootVolume(Cluster *cluster, uint32_t rootCid, const User &owner, int replicas = 1);

// Points TESK_HOME at the cluster's folder, which holds a core-site.xml
// where the C API looks for it: false when it cannot be written.
bool UseClusterFolderAsClientHome(Cluster *cluster);

}  // namespace testcluster
}  // namespace tesk
