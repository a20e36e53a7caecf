#include "testcluster/fs_namespace.h"

namespace tesk {
namespace testcluster {

bool FsNamespace::Adopt(const SimFid &fid, const SimInode &inode) {
  std::lock_guard<std::mutex> lock(mutex_);
  SimInode adopted = inode;
  if (adopted.ctimeSec == 0) StampTimes(&adopted, SimNow(), "amc");
  return inodes_.emplace(fid, adopted).second;
}

bool FsNamespace::SetWireSecure(const SimFid &fid, bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = inodes_.find(fid);
  if (found == inodes_.end()) return false;
  found->second.wireSecure = on;
  return true;
}

}  // namespace testcluster
}  // namespace tesk
