#include "testcluster/root_volume.h"

#include <cstdlib>

namespace tesk {
namespace testcluster {

void ServeRootVolume(Cluster *cluster, uint32_t rootCid, const User &owner, int replicas) {
  std::vector<uint64_t> ids;
  for (int i = 0; i < replicas && i < static_cast<int>(cluster->size()); ++i) {
    SimFileServer server;
    server.id = 1001 + static_cast<uint64_t>(i);
    server.address = cluster->node(i).config().address;
    server.port = cluster->node(i).port();
    server.hostname = "fs" + std::to_string(i + 1) + ".sim";
    server.topology = "/rack1/node" + std::to_string(i + 1);
    cluster->grix().AddFileServer(server);
    ids.push_back(server.id);
  }
  SimContainer container;
  if (!cluster->grix().FindContainer(rootCid, &container)) {
    cluster->grix().AddContainer({rootCid, 1, ids.front(), ids, false, 0, 0});
  }
  SimVolume volume;
  if (!cluster->grix().FindVolume("tesk.cluster.root", &volume)) {
    cluster->grix().AddVolume({"tesk.cluster.root", 1, rootCid, false, true});
  }
  cluster->grix().SetMasterGrix(0);
  cluster->fs_namespace().AddContainer(rootCid, owner.uid, owner.gids.front());
}

bool UseClusterFolderAsClientHome(Cluster *cluster) {
  setenv("TESK_HOME", cluster->folder().home().c_str(), 1);
  return cluster->folder().WriteCoreSite() == 0;
}

}  // namespace testcluster
}  // namespace tesk
