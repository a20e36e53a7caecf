// The file-id map's forms that never wait: lookups from what it holds and
// the keeping of what an asynchronous fetch or allocation found.
#include "fs/data/fid_map.h"

namespace tesk {

bool FidMap::Peek(Inode *inode, uint64_t chunkIndex, bool isUpdate, fs::FidMsg *out,
                  bool *hole) {
  *hole = false;
  const uint64_t position = chunkIndex % kFidMapGroupChunks;
  const uint64_t bit = 1ULL << position;
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = entries_.find(KeyOf(inode, chunkIndex / kFidMapGroupChunks));
  if (found == entries_.end()) return false;
  Entry *entry = found->second;
  if (entry->inProgress || entry->fillTime <= NowSeconds() - kFreshSeconds) return false;
  if ((entry->validMask & bit) != 0 && (!isUpdate || entry->chunkFids[position].cid() != 0)) {
    Touch(entry);
    *out = entry->chunkFids[position];
    *hole = out->cid() == 0;
    return true;
  }
  if (!isUpdate && entry->eof && entry->validMask != 0 && bit > entry->validMask) {
    out->Clear();
    *hole = true;
    return true;
  }
  return false;
}

void FidMap::StoreGroup(Inode *inode, uint64_t groupFirst, const fs::FidMsg *fids,
                        uint64_t mask, bool eof) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry *entry = FindOrCreate(KeyOf(inode, groupFirst / kFidMapGroupChunks));
  if (entry == nullptr || entry->inProgress) return;
  for (uint64_t p = 0; p < kFidMapGroupChunks; ++p) {
    if (mask & (1ULL << p)) entry->chunkFids[p] = fids[p];
  }
  entry->validMask = mask;
  entry->eof = eof;
  entry->fillTime = NowSeconds();
  Touch(entry);
}

void FidMap::StoreChunk(Inode *inode, uint64_t chunkIndex, const fs::FidMsg &fid) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry *entry = FindOrCreate(KeyOf(inode, chunkIndex / kFidMapGroupChunks));
  if (entry == nullptr || entry->inProgress) return;
  if (entry->fillTime <= NowSeconds() - kFreshSeconds) entry->validMask = 0, entry->eof = false;
  const uint64_t position = chunkIndex % kFidMapGroupChunks;
  entry->chunkFids[position] = fid;
  entry->validMask |= 1ULL << position;
  entry->fillTime = NowSeconds();
  Touch(entry);
}

}  // namespace tesk
