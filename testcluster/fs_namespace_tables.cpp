/*
 * Takes in a ready-made inode or switches one inode's wire security, changing the map under the
 * lock before SaveInodeLocked copies it to the store.
 */
#include "testcluster/fs_namespace.h"
#include "testcluster/sim_store.h"

namespace tesk {
namespace testcluster {

bool FsNamespace::Adopt(const SimFid &fid, const SimInode &inode) {
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  SimInode adopted = inode;
  if (adopted.ctimeSec == 0) StampTimes(&adopted, SimNow(), "amc");
  // An inode already under this fid stays as it is, and nothing is saved.
  if (!inodes_.emplace(fid, adopted).second) return false;
  SaveInodeLocked(fid);
  return true;
}

bool FsNamespace::SetWireSecure(const SimFid &fid, bool on) {
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = inodes_.find(fid);
  if (found == inodes_.end()) return false;
  found->second.wireSecure = on;
  SaveInodeLocked(fid);
  return true;
}

}  // namespace testcluster
}  // namespace tesk
