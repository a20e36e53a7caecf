#include "testcluster/root_volume.h"

#include <cstdlib>

namespace tesk {
namespace testcluster {

void ServeRootVolume(Cluster *cluster, uint32_t rootCid, const User &owner) {
  SimFileServer server;
  server.id = 1001;
  server.address = cluster->node(0).config().address;
  server.port = cluster->node(0).port();
  server.hostname = "fs1.sim";
  server.topology = "/rack1/node1";
  cluster->grix().AddFileServer(server);
  cluster->grix().AddContainer({rootCid, 1, server.id, {server.id}, false, 0, 0});
  cluster->grix().AddVolume({"tesk.cluster.root", 1, rootCid, false, true});
  cluster->grix().SetMasterGrix(0);
  cluster->fs_namespace().AddContainer(rootCid, owner.uid, owner.gids.front());
}

bool UseClusterFolderAsClientHome(Cluster *cluster) {
  setenv("TESK_HOME", cluster->folder().home().c_str(), 1);
  return cluster->folder().WriteCoreSite() == 0;
}

}  // namespace testcluster
}  // namespace tesk
