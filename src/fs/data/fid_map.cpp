#include "fs/data/fid_map.h"

#include "platform/clock_lease.h"
#include "platform/trace.h"

namespace tesk {

bool ChunkIndexOf(const FileAttr &attr, uint64_t offset, uint64_t *index) {
  if (attr.type == fs::FTFilelet) return false;
  if (attr.dataInPrimaryFid && (attr.chunkSize == 0 || offset < kPrimaryFidDataBytes)) {
    return false;
  }
  // Without a chunk size the whole file is chunk 0.
  *index = attr.chunkSize == 0 ? 0 : offset / attr.chunkSize;
  return true;
}

FidMap::FidMap(Fetch fetch, Allocate allocate)
    : fetch_(std::move(fetch)), allocate_(std::move(allocate)) {}

int64_t FidMap::NowSeconds() { return LeasedRealtimeNanos() / 1'000'000'000; }

FidMap::Key FidMap::KeyOf(Inode *inode, uint64_t group) {
  const PlainFid &fid = inode->primaryFid();
  return Key{group, fid.cid, fid.cinum, fid.uniq};
}

FidMap::Entry *FidMap::FindOrCreate(const Key &key, bool *created) {
  if (created != nullptr) *created = false;
  auto found = entries_.find(key);
  if (found != entries_.end()) return found->second;
  Entry *entry = nullptr;
  if (!spare_.empty()) {
    entry = spare_.back();
    spare_.pop_back();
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
  }
  entry->validMask = 0;
  entry->fillTime = 0;
  entry->inProgress = false;
  entry->key = key;
  entries_[key] = entry;
  entry->lru = lru_.insert(lru_.end(), entry);
  if (created != nullptr) *created = true;
  return entry;
}

void FidMap::Touch(Entry *entry) { lru_.splice(lru_.end(), lru_, entry->lru); }

bool FidMap::Answers(Entry *entry, uint64_t position, bool isUpdate, fs::FidMsg *out,
                     bool *hole) {
  const uint64_t bit = 1ULL << position;
  if ((entry->validMask & bit) == 0) return false;
  if (isUpdate && entry->chunkFids[position].cid() == 0) return false;
  *out = entry->chunkFids[position];
  *hole = out->cid() == 0;
  return true;
}

void FidMap::StartFill(Entry *entry, bool isUpdate) {
  // A read fetches the whole group again; a write adds its one chunk.
  if (!isUpdate) entry->validMask = 0;
  entry->inProgress = true;
  entry->waiters = nullptr;
}

void FidMap::EndFill(Entry *entry, int error, const Filled &filled) {
  Waiter *waiters = entry->waiters;
  entry->waiters = nullptr;
  AsyncWaiterList queued = entry->asyncWaiters;
  entry->asyncWaiters = AsyncWaiterList();
  entry->inProgress = false;
  if (error != 0) {
    // A failed fill leaves no entry: the next lookup asks again.
    lru_.erase(entry->lru);
    entries_.erase(entry->key);
    entry->validMask = 0;
    spare_.push_back(entry);
  } else {
    if (filled.isUpdate) {
      entry->chunkFids[filled.position] = filled.fids[0];
      entry->validMask |= 1ULL << filled.position;
    } else {
      for (uint64_t p = 0; p < kFidMapGroupChunks; ++p) {
        if (filled.mask & (1ULL << p)) entry->chunkFids[p] = filled.fids[p];
      }
      entry->validMask = filled.mask;
    }
    entry->fillTime = NowSeconds();
    Touch(entry);
  }
  for (Waiter *waiter = waiters; waiter != nullptr;) {
    Waiter *next = waiter->next;
    waiter->woken = true;
    waiter->wake.notify_one();
    waiter = next;
  }
  roomFreed_.notify_all();
  AsyncWaiter::PostAll(&queued, error);
}

int FidMap::GetFidForOffset(Inode *inode, uint64_t offset, bool isUpdate, fs::FidMsg *out,
                            SfidRecord *sfid, bool *hole, bool *eof) {
  int handed = 0;
  if (handover_ && handover_(inode, offset, isUpdate, out, sfid, hole, eof, &handed)) {
    return handed;
  }
  const FileAttr attr = inode->CachedAttr();
  TESK_TRACE(Fidmap, Debug, "GetFidForOffset: File %s, Looking for fid at offset %lu",
             attr.name, static_cast<unsigned long>(offset));
  if (hole) *hole = false;
  if (eof) *eof = false;
  uint64_t index = 0;
  if (!ChunkIndexOf(attr, offset, &index)) {
    ToFidMsg(inode->primaryFid(), out);
    TESK_TRACE(Fidmap, Debug, "GetFidForOffset: File %s, Copying from primaryFid for offset ",
               attr.name);
    return 0;
  }
  if (sfid && !isUpdate && sfid->chunkIndex == index && sfid->cid != 0) {
    out->set_cid(sfid->cid);
    out->set_cinum(sfid->cinum);
    out->set_uniq(sfid->uniq);
    TESK_TRACE(Fidmap, Debug, "GetFidForOffset: File %s, Copying from sfid for offset ",
               attr.name);
    return 0;
  }
  const uint64_t group = index / kFidMapGroupChunks;
  const uint64_t position = index % kFidMapGroupChunks;
  const Key key = KeyOf(inode, group);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    bool created = false;
    Entry *entry = FindOrCreate(key, &created);
    if (entry == nullptr) {
      roomFreed_.wait(lock);
      continue;
    }
    if (created) {
      TESK_TRACE(Fidmap, Debug,
                 "GetFidForOffset: File %s, reusing an LRU FidEntry in cache for off %llu",
                 attr.name, static_cast<unsigned long long>(offset));
    }
    if (entry->inProgress) {
      // Another lookup fills the group: wait for its answer, then look again.
      Waiter waiter;
      waiter.next = entry->waiters;
      entry->waiters = &waiter;
      waiter.wake.wait(lock, [&waiter] { return waiter.woken; });
      continue;
    }
    const bool fresh = entry->fillTime > NowSeconds() - kFreshSeconds;
    bool missing = false;
    // The answer from a known fid: a cid of 0 is a hole, any other is memo'd.
    auto deliver = [&] {
      if (missing) {
        if (hole) *hole = true;
      } else if (sfid) {
        *sfid = SfidRecord{index, out->cid(), out->cinum(), out->uniq()};
      }
      return 0;
    };
    if (fresh && Answers(entry, position, isUpdate, out, &missing)) {
      Touch(entry);
      TESK_TRACE(Fidmap, Debug,
                 "GetFidForOffset: File %s, Found valid fid in cache for off %llu, idx %lld",
                 attr.name, static_cast<unsigned long long>(offset),
                 static_cast<long long>(position));
      return deliver();
    }
    // Fill without the lock; other lookups wanting this group wait.
    StartFill(entry, isUpdate);
    lock.unlock();
    int error = 0;
    fs::FidMsg fids[kFidMapGroupChunks];
    uint64_t mask = 0;
    bool endOfFile = false;
    Filled filled;
    filled.isUpdate = isUpdate;
    filled.position = position;
    filled.fids = fids;
    if (isUpdate) {
      const PlainFid &primary = inode->primaryFid();
      TESK_TRACE(Fidmap, Debug,
                 "GetFidForOffset: File %s, AllocateFid for %llu.%llu.%llu, off %llu, idx %lld",
                 attr.name, static_cast<unsigned long long>(primary.cid),
                 static_cast<unsigned long long>(primary.cinum),
                 static_cast<unsigned long long>(primary.uniq),
                 static_cast<unsigned long long>(offset), static_cast<long long>(position));
      error = allocate_(inode, index, &fids[0]);
    } else {
      TESK_TRACE(Fidmap, Debug, "GetFidForOffset: File %s, FetchFids for off %llu, idx %lld",
                 attr.name, static_cast<unsigned long long>(offset),
                 static_cast<long long>(position));
      error = fetch_(inode, group * kFidMapGroupChunks, fids, &mask, &endOfFile);
      filled.mask = mask;
    }
    lock.lock();
    EndFill(entry, error, filled);
    if (error != 0) return error;
    // The filled entry answers this lookup; it is not a cache hit.
    if (Answers(entry, position, isUpdate, out, &missing)) return deliver();
    if (!isUpdate) {
      // Past what the server returned: the end of the file, or a hole.
      out->Clear();
      if (hole) *hole = true;
      if (eof) *eof = endOfFile;
      return 0;
    }
  }
}

void FidMap::ClearEntryForOffset(Inode *inode, uint64_t offset) {
  const FileAttr attr = inode->CachedAttr();
  uint64_t index = 0;
  if (attr.chunkSize == 0 || !ChunkIndexOf(attr, offset, &index)) return;
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = entries_.find(KeyOf(inode, index / kFidMapGroupChunks));
  if (found == entries_.end()) return;
  found->second->validMask &= ~(1ULL << (index % kFidMapGroupChunks));
  TESK_TRACE(Fidmap, Debug, "ClearEntryForOffset: File %s, invalidating fid for offset %llu",
             attr.name, static_cast<unsigned long long>(offset));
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
