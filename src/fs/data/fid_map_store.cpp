// The file-id map's forms that never wait, for the asynchronous lookups:
// answers from what it holds, and the fill of a group by one lookup while
// the others are queued on the entry until it ends.
#include "fs/data/fid_map.h"

#include "platform/trace.h"

namespace tesk {

bool FidMap::Peek(Inode *inode, uint64_t chunkIndex, bool isUpdate, fs::FidMsg *out,
                  bool *hole) {
  *hole = false;
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = entries_.find(KeyOf(inode, chunkIndex / kFidMapGroupChunks));
  if (found == entries_.end()) return false;
  Entry *entry = found->second;
  if (entry->inProgress || entry->fillTime <= NowSeconds() - kFreshSeconds) return false;
  if (!Answers(entry, chunkIndex % kFidMapGroupChunks, isUpdate, out, hole)) return false;
  Touch(entry);
  return true;
}

FidMap::Claim FidMap::ClaimFill(Inode *inode, uint64_t chunkIndex, bool isUpdate,
                                AsyncWaiter *waiter, fs::FidMsg *out, bool *hole) {
  *hole = false;
  const uint64_t position = chunkIndex % kFidMapGroupChunks;
  const FileAttr attr = inode->CachedAttr();
  const uint64_t offset = chunkIndex * attr.chunkSize;
  const char *name = attr.name;
  std::lock_guard<std::mutex> lock(mutex_);
  bool created = false;
  Entry *entry = FindOrCreate(KeyOf(inode, chunkIndex / kFidMapGroupChunks), &created);
  if (entry == nullptr) return Claim::kNoRoom;
  if (created) {
    TESK_TRACE(Fidmap, Debug,
               "GetFidForOffset: File %s, reusing an LRU FidEntry in cache for off %llu", name,
               static_cast<unsigned long long>(offset));
  }
  if (entry->inProgress) {
    entry->asyncWaiters.Append(waiter);
    return Claim::kQueued;
  }
  if (entry->fillTime > NowSeconds() - kFreshSeconds &&
      Answers(entry, position, isUpdate, out, hole)) {
    Touch(entry);
    return Claim::kKnown;
  }
  StartFill(entry, isUpdate);
  if (isUpdate) {
    const PlainFid &primary = inode->primaryFid();
    TESK_TRACE(Fidmap, Debug,
               "GetFidForOffset: File %s, AllocateFid for %llu.%llu.%llu, off %llu, idx %lld",
               name, static_cast<unsigned long long>(primary.cid),
               static_cast<unsigned long long>(primary.cinum),
               static_cast<unsigned long long>(primary.uniq),
               static_cast<unsigned long long>(offset), static_cast<long long>(position));
  } else {
    TESK_TRACE(Fidmap, Debug, "GetFidForOffset: File %s, FetchFids for off %llu, idx %lld", name,
               static_cast<unsigned long long>(offset), static_cast<long long>(position));
  }
  return Claim::kClaimed;
}

void FidMap::FinishGroupFill(Inode *inode, uint64_t groupFirst, int error,
                             const fs::FidMsg *fids, uint64_t mask) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = entries_.find(KeyOf(inode, groupFirst / kFidMapGroupChunks));
  if (found == entries_.end() || !found->second->inProgress) return;
  Filled filled;
  filled.fids = fids;
  filled.mask = mask;
  EndFill(found->second, error, filled);
}

void FidMap::FinishChunkFill(Inode *inode, uint64_t chunkIndex, int error,
                             const fs::FidMsg &fid) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = entries_.find(KeyOf(inode, chunkIndex / kFidMapGroupChunks));
  if (found == entries_.end() || !found->second->inProgress) return;
  Filled filled;
  filled.isUpdate = true;
  filled.position = chunkIndex % kFidMapGroupChunks;
  filled.fids = &fid;
  EndFill(found->second, error, filled);
}

}  // namespace tesk
