/*
 * Holds the inodes in one map under one mutex and serves the basic calls on it: making container
 * roots and entries, reading, changing attributes, finding names and paging through a container. A
 * call that changes something opens a store change, takes the lock, edits the map and then saves
 * the records it touched. That order matters: the lock is released before the change closes. The
 * callbacks are set without the lock and called without it, so they have to be in place before
 * other threads use the namespace.
 */
#include "testcluster/fs_namespace.h"

#include <algorithm>
#include <cstring>

#include "platform/clock.h"
#include "testcluster/sim_store.h"

namespace tesk {
namespace testcluster {

// Whole seconds are split off first and the rest is counted in 100 us units, so frac runs from 0
// to 9999: 1,234,567,890,123 ns gives sec 1234 and frac 5678.
SimTime SimNow() {
  const int64_t nanos = CurrentClock().RealtimeNanos();
  return {static_cast<uint64_t>(nanos / 1'000'000'000),
          static_cast<uint32_t>(nanos % 1'000'000'000 / 100'000)};
}

// Operations that touch several inodes pass the same SimTime to each call, so a new entry and its
// directory carry the same instant.
void StampTimes(SimInode *inode, const SimTime &now, const char *which) {
  if (std::strchr(which, 'a')) {
    inode->atimeSec = static_cast<uint32_t>(now.sec);
    inode->atimeFrac = now.frac;
  }
  if (std::strchr(which, 'm')) {
    inode->mtimeSec = now.sec;
    inode->mtimeFrac = now.frac;
  }
  if (std::strchr(which, 'c')) {
    inode->ctimeSec = now.sec;
    inode->ctimeFrac = now.frac;
  }
}

SimFid FsNamespace::AddContainer(uint32_t cid, uint32_t uid, uint32_t gid) {
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  const SimFid root{cid, 16, 2};
  // Calling again for a known container returns the same fid and leaves owner, mode and times as
  // they were.
  if (inodes_.count(root) == 0) {
    SimInode inode;
    inode.type = 2;
    inode.mode = 0755;
    inode.uid = uid;
    inode.gid = gid;
    inode.nlink = 2;
    // A root is its own parent. Upward walks end on that condition, and ".." from a root stays in
    // place.
    inode.parent = root;
    StampTimes(&inode, SimNow(), "amc");
    inodes_[root] = inode;
    SaveInodeLocked(root);
  }
  return root;
}

SimFid FsNamespace::Add(const SimFid &parent, const std::string &name, uint32_t type,
                        uint32_t uid, uint32_t gid, uint32_t mode) {
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  // One counter serves all containers and starts at 256, above the 16 that roots use.
  const SimFid fid{parent.cid, nextCinum_++, 1};
  SimInode inode;
  inode.type = type;
  inode.mode = mode;
  inode.uid = uid;
  inode.gid = gid;
  inode.parent = parent;
  const SimTime now = SimNow();
  StampTimes(&inode, now, "amc");
  inodes_[fid] = inode;
  LinkLocked(&inodes_[parent], name, fid);
  StampTimes(&inodes_[parent], now, "mc");
  SaveInodeLocked(fid);
  SaveInodeLocked(parent);
  SaveEntryLocked(parent, name);
  SaveCounterLocked();
  return fid;
}

// Copies the whole inode, entries included, so the caller can read it after the lock is gone.
bool FsNamespace::Get(const SimFid &fid, SimInode *out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = inodes_.find(fid);
  if (found == inodes_.end()) return false;
  *out = found->second;
  return true;
}

void FsNamespace::SetFileHook(FileHook hook) { fileHook_ = std::move(hook); }

void FsNamespace::SetLayoutSource(LayoutSource source) { layoutSource_ = std::move(source); }

bool FsNamespace::Layout(const SimFid &fid, DataLayout *out) const {
  return layoutSource_ && layoutSource_(fid, out);
}

void FsNamespace::SetVolumeSource(VolumeSource source) { volumeSource_ = std::move(source); }

uint32_t FsNamespace::VolumeOf(uint32_t cid) const {
  uint32_t volumeId = 0;
  return volumeSource_ && volumeSource_(cid, &volumeId) ? volumeId : cid;
}

std::vector<SimFid> FsNamespace::InodesOf(uint32_t cid, uint32_t fromCinum, size_t max,
                                          bool *more) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<SimFid> out;
  *more = false;
  // Fids sort by cid, then cinum, then uniq, so uniq 0 lands on the first inode numbered fromCinum
  // or higher, and a container's inodes lie side by side.
  for (auto it = inodes_.lower_bound(SimFid{cid, fromCinum, 0});
       it != inodes_.end() && it->first.cid == cid; ++it) {
    // Tested before adding, so `*more` needs a real further inode: with max 2, two inodes leave it
    // false and three make it true.
    if (out.size() == max) {
      *more = true;
      break;
    }
    out.push_back(it->first);
  }
  return out;
}

bool FsNamespace::Update(const SimFid &fid, const uint32_t *mode, const uint32_t *uid,
                         const uint32_t *gid, const uint64_t *size) {
  SimStore::Change stored(store_);  // the file hook's change too
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = inodes_.find(fid);
    if (found == inodes_.end()) return false;
    if (mode) found->second.mode = *mode;
    if (uid) found->second.uid = *uid;
    if (gid) found->second.gid = *gid;
    if (size) found->second.size = *size;
    StampTimes(&found->second, SimNow(), "c");
    SaveInodeLocked(fid);
  }
  // Runs after the inner block has released the mutex. The mutex is not recursive, so a hook that
  // calls back into the namespace would deadlock under it.
  if (size && fileHook_) fileHook_(fid, size);
  return true;
}

bool FsNamespace::GrowSize(const SimFid &fid, uint64_t size) {
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = inodes_.find(fid);
  if (found == inodes_.end()) return false;
  // A write ending at 65536 that finishes after one ending at 131072 leaves the size at 131072.
  found->second.size = std::max(found->second.size, size);
  StampTimes(&found->second, SimNow(), "c");
  SaveInodeLocked(fid);
  return true;
}

bool FsNamespace::SetDataHandling(const SimFid &fid, const SimDataHandling &change,
                                  SimInode *out) {
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = inodes_.find(fid);
  if (found == inodes_.end()) return false;
  SimInode &inode = found->second;
  // An optional tells "not given" from false or 0, so a request can turn compression off and leave
  // the rest alone.
  if (change.compress) inode.compress = *change.compress;
  if (change.compressionType) inode.compressionType = *change.compressionType;
  if (change.chunkSize) inode.chunkSize = *change.chunkSize;
  if (change.wireSecure) inode.wireSecure = *change.wireSecure;
  if (change.diskFlush) inode.diskFlush = *change.diskFlush;
  if (change.carriedFlag) inode.carriedFlag = *change.carriedFlag;
  SaveInodeLocked(fid);
  *out = inode;
  return true;
}

bool FsNamespace::Lookup(const SimFid &parent, const std::string &name, SimFid *out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto dir = inodes_.find(parent);
  if (dir == inodes_.end()) return false;
  // The names "." and ".." are not stored in entries and so are not found here; Walk and Readdir
  // supply them.
  auto entry = dir->second.entries.find(name);
  if (entry == dir->second.entries.end()) return false;
  *out = entry->second;
  return true;
}

}  // namespace testcluster
}  // namespace tesk
