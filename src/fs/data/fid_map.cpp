#include "fs/data/fid_map.h"

#include "platform/clock.h"

namespace tesk {

namespace {

// The chunk index of `offset`, or false when the offset lies in the
// primary fid.
bool ChunkIndexOf(const FileAttr &attr, uint64_t offset, uint64_t *index) {
  if (attr.chunkSize == 0) return false;
  if (attr.dataInPrimaryFid && offset < kPrimaryFidDataBytes) return false;
  *index = offset / attr.chunkSize;
  return true;
}

}  // namespace

FidMap::FidMap(Fetch fetch, Allocate allocate)
    : fetch_(std::move(fetch)), allocate_(std::move(allocate)) {}

int64_t FidMap::NowSeconds() { return CurrentClock().RealtimeNanos() / 1'000'000'000; }

FidMap::Key FidMap::KeyOf(Inode *inode, uint64_t group) {
  const PlainFid &fid = inode->primaryFid();
  return Key{group, fid.cid, fid.cinum, fid.uniq};
}

FidMap::Entry *FidMap::FindOrCreate(const Key &key) {
  auto found = entries_.find(key);
  if (found != entries_.end()) return found->second;
  Entry *entry = nullptr;
  if (!spare_.empty()) {
    entry = spare_.back();
    spare_.pop_back();
    entry->validMask = 0;
    entry->eof = false;
    entry->fillTime = 0;
  } else if (static_cast<int32_t>(storage_.size()) < kMaxEntries) {
    storage_.emplace_back();
    entry = &storage_.back();
  } else {
    // Reuse the oldest entry that no request is filling.
    for (auto it = lru_.begin(); it != lru_.end(); ++it) {
      if (!(*it)->inProgress) {
        entry = *it;
        break;
      }
    }
    if (entry == nullptr) return nullptr;
    lru_.erase(entry->lru);
    entries_.erase(entry->key);
    entry->validMask = 0;
    entry->eof = false;
    entry->fillTime = 0;
  }
  entry->key = key;
  entries_[key] = entry;
  entry->lru = lru_.insert(lru_.end(), entry);
  return entry;
}

void FidMap::Touch(Entry *entry) { lru_.splice(lru_.end(), lru_, entry->lru); }

int FidMap::GetFidForOffset(Inode *inode, uint64_t offset, bool isUpdate, fs::FidMsg *out,
                            SfidRecord *sfid, bool *hole, bool *eof) {
  int handed = 0;
  if (handover_ && handover_(inode, offset, isUpdate, out, sfid, hole, eof, &handed)) {
    return handed;
  }
  if (hole) *hole = false;
  if (eof) *eof = false;
  const FileAttr attr = inode->CachedAttr();
  uint64_t index = 0;
  if (!ChunkIndexOf(attr, offset, &index)) {
    ToFidMsg(inode->primaryFid(), out);
    return 0;
  }
  if (sfid && !isUpdate && sfid->chunkIndex == index && sfid->cid != 0) {
    out->set_cid(sfid->cid);
    out->set_cinum(sfid->cinum);
    out->set_uniq(sfid->uniq);
    return 0;
  }
  const uint64_t group = index / kFidMapGroupChunks;
  const uint64_t position = index % kFidMapGroupChunks;
  const uint64_t bit = 1ULL << position;
  const Key key = KeyOf(inode, group);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    Entry *entry = FindOrCreate(key);
    if (entry == nullptr) {
      filled_.wait(lock);
      continue;
    }
    if (entry->inProgress) {
      filled_.wait(lock);
      continue;
    }
    const bool fresh = entry->fillTime > NowSeconds() - kFreshSeconds;
    if (!fresh) entry->validMask = 0, entry->eof = false;
    const bool known = (entry->validMask & bit) != 0;
    if (known && (!isUpdate || entry->chunkFids[position].cid() != 0)) {
      Touch(entry);
      *out = entry->chunkFids[position];
      if (out->cid() == 0 && hole) *hole = true;
      if (sfid && out->cid() != 0) {
        *sfid = SfidRecord{index, out->cid(), out->cinum(), out->uniq()};
      }
      return 0;
    }
    if (!isUpdate && fresh && entry->eof && entry->validMask != 0 &&
        bit > entry->validMask) {
      if (eof) *eof = true;
      if (hole) *hole = true;
      out->Clear();
      return 0;
    }
    // Fill without the lock; other threads wanting this group wait.
    entry->inProgress = true;
    lock.unlock();
    int error = 0;
    fs::FidMsg fids[kFidMapGroupChunks];
    uint64_t mask = 0;
    bool endOfFile = false;
    fs::FidMsg allocated;
    if (isUpdate) {
      error = allocate_(inode, index, &allocated);
    } else {
      error = fetch_(inode, group * kFidMapGroupChunks, fids, &mask, &endOfFile);
    }
    lock.lock();
    entry->inProgress = false;
    filled_.notify_all();
    if (error != 0) {
      // A failed fill leaves no entry: the next lookup asks again.
      lru_.erase(entry->lru);
      entries_.erase(entry->key);
      entry->validMask = 0;
      spare_.push_back(entry);
      return error;
    }
    if (isUpdate) {
      if (entry->fillTime <= NowSeconds() - kFreshSeconds) entry->validMask = 0;
      entry->chunkFids[position] = allocated;
      entry->validMask |= bit;
    } else {
      for (uint64_t p = 0; p < kFidMapGroupChunks; ++p) {
        if (mask & (1ULL << p)) entry->chunkFids[p] = fids[p];
      }
      entry->validMask = mask;
      entry->eof = endOfFile;
      if ((mask & bit) == 0) {
        // Past what the server returned: the end of the file, or a hole.
        entry->fillTime = NowSeconds();
        Touch(entry);
        out->Clear();
        if (hole) *hole = true;
        if (eof) *eof = endOfFile;
        return 0;
      }
    }
    entry->fillTime = NowSeconds();
  }
}

void FidMap::ClearEntryForOffset(Inode *inode, uint64_t offset) {
  const FileAttr attr = inode->CachedAttr();
  uint64_t index = 0;
  if (!ChunkIndexOf(attr, offset, &index)) return;
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = entries_.find(KeyOf(inode, index / kFidMapGroupChunks));
  if (found != entries_.end()) found->second->validMask &= ~(1ULL << (index % kFidMapGroupChunks));
}

void FidMap::InvalidateFile(const PlainFid &fid) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto &item : entries_) {
    const Key &key = item.first;
    if (std::get<1>(key) == fid.cid && std::get<2>(key) == fid.cinum &&
        std::get<3>(key) == fid.uniq) {
      item.second->validMask = 0;
    }
  }
}

int32_t FidMap::count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int32_t>(storage_.size());
}

}  // namespace tesk
