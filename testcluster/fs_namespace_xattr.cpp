// Extended attributes, security policies and key types, times set by
// request and the use of a container in the simulated namespace.
#include "testcluster/fs_namespace.h"
#include "testcluster/sim_store.h"

namespace tesk {
namespace testcluster {

namespace {

constexpr int kNotFound = 2;
constexpr int kNoData = 61;

}  // namespace

// Creates the attribute or overwrites its value. Only the attribute's row is written; the inode's
// own row does not hold it.
int FsNamespace::SetXattr(const SimFid &fid, const std::string &name, const std::string &value) {
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = inodes_.find(fid);
  if (found == inodes_.end()) return kNotFound;
  found->second.xattrs[name] = value;
  SaveXattrLocked(fid, name);
  return 0;
}

bool FsNamespace::SetCompositePolicy(const SimFid &fid, uint32_t compositeId) {
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = inodes_.find(fid);
  if (found == inodes_.end()) return false;
  // The policy id is a column of the inode's row, so the whole row is written again, as for the
  // key type below.
  found->second.compositePolicyId = compositeId;
  SaveInodeLocked(fid);
  return true;
}

bool FsNamespace::SetKeyType(const SimFid &fid, int32_t keyType) {
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = inodes_.find(fid);
  if (found == inodes_.end()) return false;
  found->second.keyType = keyType;
  SaveInodeLocked(fid);
  return true;
}

// kNotFound tells of a missing inode and kNoData of a missing attribute; `value` is left alone in
// both cases.
int FsNamespace::GetXattr(const SimFid &fid, const std::string &name, std::string *value) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = inodes_.find(fid);
  if (found == inodes_.end()) return kNotFound;
  auto attr = found->second.xattrs.find(name);
  if (attr == found->second.xattrs.end()) return kNoData;
  *value = attr->second;
  return 0;
}

int FsNamespace::RemoveXattr(const SimFid &fid, const std::string &name) {
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = inodes_.find(fid);
  if (found == inodes_.end()) return kNotFound;
  // The erase comes before the save: SaveXattrLocked looks the name up in memory and deletes the
  // row because it is gone.
  if (found->second.xattrs.erase(name) != 1) return kNotFound;
  SaveXattrLocked(fid, name);
  return 0;
}

int FsNamespace::ListXattr(const SimFid &fid, std::vector<std::string> *names) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = inodes_.find(fid);
  if (found == inodes_.end()) return kNotFound;
  // Cleared only once the inode is found, so a failed call leaves the caller's list as it was.
  names->clear();
  for (const auto &attr : found->second.xattrs) names->push_back(attr.first);
  return 0;
}

// A null pointer leaves that time as it is.
bool FsNamespace::SetTimesMs(const SimFid &fid, const uint64_t *mtimeMs,
                             const uint64_t *atimeMs) {
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = inodes_.find(fid);
  if (found == inodes_.end()) return false;
  SimInode &inode = found->second;
  if (mtimeMs) {
    inode.mtimeSec = *mtimeMs / 1000;
    // The fraction counts tenths of a millisecond: 1234567 ms gives 1234 seconds and 567 * 10 =
    // 5670.
    inode.mtimeFrac = static_cast<uint32_t>(*mtimeMs % 1000 * 10);
  }
  if (atimeMs) {
    inode.atimeSec = static_cast<uint32_t>(*atimeMs / 1000);
    inode.atimeFrac = static_cast<uint32_t>(*atimeMs % 1000 * 10);
  }
  // Runs even when both pointers are null, so such a call still saves the inode.
  StampTimes(&inode, SimNow(), "c");
  SaveInodeLocked(fid);
  return true;
}

uint64_t FsNamespace::FileBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  uint64_t bytes = 0;
  for (const auto &entry : inodes_) {
    // Only inodes of type 1 count here, while ContainerBytes adds up the sizes of all types.
    if (entry.second.type == 1) bytes += entry.second.size;
  }
  return bytes;
}

// False means that no inode lies in the container, which tells it from one whose inodes add up to
// 0 bytes; `*bytes` is 0 in both cases.
bool FsNamespace::ContainerBytes(uint32_t cid, uint64_t *bytes) const {
  std::lock_guard<std::mutex> lock(mutex_);
  bool any = false;
  *bytes = 0;
  for (const auto &entry : inodes_) {
    if (entry.first.cid != cid) continue;
    any = true;
    *bytes += entry.second.size;
  }
  return any;
}

}  // namespace testcluster
}  // namespace tesk
