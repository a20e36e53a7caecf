// The file-id map's forms that never wait, for the asynchronous lookups:
// answers from what it holds, and the fill of a group by one lookup while
// the others are queued on the entry until it ends.
#include "fs/data/fid_map.h"

#include "platform/trace.h"

namespace tesk {

// Chunk 130 is position 2 of group 2, since 130 / 64 = 2 with remainder 2. A hit counts as a use
// and moves the entry to the newest end of the LRU list; a miss changes nothing in the map, so the
// caller can go on to ClaimFill.
bool FidMap::Peek(Inode *inode, uint64_t chunkIndex, bool isUpdate, fs::FidMsg *out,
                  bool *hole) {
  *hole = false;
  const uint64_t group = chunkIndex / kFidMapGroupChunks;
  const PlainFid &primary = inode->primaryFid();
  std::lock_guard<std::mutex> lock(mutex_);
  FidEntry *entry = FindEntry(BucketOf(group, primary), group, primary);
  // An entry being filled is off the LRU list. Relinking it below would let AllocEntry hand it out
  // in the middle of its fill, so it has to be turned away first.
  if (entry == nullptr || entry->inProgress || !IsFresh(entry)) return false;
  if (!Answers(entry, chunkIndex % kFidMapGroupChunks, isUpdate, out, hole)) return false;
  LruUnlink(entry);
  LruPushNewest(entry);
  return true;
}

// The search and the claim share one hold of mutex_, so two lookups that miss the same group
// cannot both become its filler.
FidMap::Claim FidMap::ClaimFill(Inode *inode, uint64_t chunkIndex, bool isUpdate,
                                AsyncWaiter *waiter, fs::FidMsg *out, bool *hole) {
  *hole = false;
  const uint64_t group = chunkIndex / kFidMapGroupChunks;
  const uint64_t position = chunkIndex % kFidMapGroupChunks;
  const PlainFid &primary = inode->primaryFid();
  const uint32_t bucket = BucketOf(group, primary);
  const FileAttr attr = inode->CachedAttr();
  const uint64_t offset = chunkIndex * attr.chunkSize;
  const char *name = attr.name;
  std::lock_guard<std::mutex> lock(mutex_);
  FidEntry *entry = FindEntry(bucket, group, primary);
  if (entry == nullptr) {
    TESK_TRACE(Fidmap, Debug,
               "GetFidForOffset: File %s, reusing an LRU FidEntry in cache for off %llu", name,
               static_cast<unsigned long long>(offset));
    // Nothing has been marked at this point, so a caller told kNoRoom has no fill to finish.
    if ((entry = HashNewEntry(bucket, group, primary)) == nullptr) return Claim::kNoRoom;
  } else if (entry->inProgress) {
    // Queued under the same lock that EndFill's callers hold, so the fill cannot end between the
    // inProgress test and the append and leave the waiter asleep.
    entry->asyncWaiters.Append(waiter);
    return Claim::kQueued;
  } else if (IsFresh(entry) && Answers(entry, position, isUpdate, out, hole)) {
    LruUnlink(entry);
    LruPushNewest(entry);
    return Claim::kKnown;
  }
  StartFill(entry, isUpdate);
  if (isUpdate) {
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
  const uint64_t group = groupFirst / kFidMapGroupChunks;
  const PlainFid &primary = inode->primaryFid();
  const uint32_t bucket = BucketOf(group, primary);
  std::lock_guard<std::mutex> lock(mutex_);
  FidEntry *entry = FindEntry(bucket, group, primary);
  // The entry is searched for again because the claim handed out no pointer. With no fill under
  // way for the group, the result is dropped.
  if (entry == nullptr || !entry->inProgress) return;
  Filled filled;
  filled.fids = fids;
  filled.mask = mask;
  EndFill(entry, bucket, error, filled);
}

void FidMap::FinishChunkFill(Inode *inode, uint64_t chunkIndex, int error,
                             const fs::FidMsg &fid) {
  const uint64_t group = chunkIndex / kFidMapGroupChunks;
  const PlainFid &primary = inode->primaryFid();
  const uint32_t bucket = BucketOf(group, primary);
  std::lock_guard<std::mutex> lock(mutex_);
  FidEntry *entry = FindEntry(bucket, group, primary);
  if (entry == nullptr || !entry->inProgress) return;
  Filled filled;
  filled.isUpdate = true;
  filled.position = chunkIndex % kFidMapGroupChunks;
  // Points at the caller's fid without copying it, which holds because EndFill runs before this
  // call returns.
  filled.fids = &fid;
  EndFill(entry, bucket, error, filled);
}

}  // namespace tesk
