/*
 * Compares the name or id asked for with the client's root volume, and answers ENOENT for any
 * other.
 */
#include "hdfs/hdfs_volumes.h"

#include <cerrno>

#include "fs/client/fenn_client.h"

namespace tesk {

int HdfsVolumes::GetCidForVolume(const std::string &name, int, uint32_t *cid, bool *fromTable) {
  *fromTable = false;  // the one volume it knows is not asked for
  const char *root = client_->rootVolumeName();
  // A null root name has to be tested first, as comparing a std::string with a null pointer is
  // undefined.
  if (root == nullptr || name != root) return ENOENT;
  *cid = client_->rootCid();
  return 0;
}

int HdfsVolumes::GetVolumeMountPoint(uint32_t volumeId, PlainFid *mountFid,
                                     std::string *mountPath, bool *isClusterRoot) {
  if (volumeId != client_->rootCid()) return ENOENT;
  *mountFid = PlainFid{client_->rootCid(), 16, 2};
  *mountPath = "/";
  *isClusterRoot = true;
  return 0;
}

}  // namespace tesk
