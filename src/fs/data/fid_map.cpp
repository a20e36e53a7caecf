#include "fs/data/fid_map.h"

#include <algorithm>

#include "platform/clock_lease.h"
#include "platform/trace.h"

namespace tesk {

namespace {

// The caller's memo of the chunk fid found, when it keeps one.
void InitFidOffsetKey(SfidRecord *sfid, const fs::FidMsg &fid, uint64_t chunkIndex) {
  if (sfid != nullptr) *sfid = SfidRecord{chunkIndex, fid.cid(), fid.cinum(), fid.uniq()};
}

}  // namespace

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
    : fetch_(std::move(fetch)), allocate_(std::move(allocate)), buckets_(kBuckets, nullptr) {}

FidMap::~FidMap() {
  // Entries being filled are off the list; none is left when the client
  // goes.
  std::lock_guard<std::mutex> lock(mutex_);
  std::fill(buckets_.begin(), buckets_.end(), nullptr);
  for (FidEntry *entry = lruHead_; entry != nullptr;) {
    FidEntry *next = entry->lruNext;
    delete entry;
    entry = next;
  }
  lruHead_ = lruTail_ = nullptr;
}

int64_t FidMap::NowSeconds() { return LeasedRealtimeNanos() / 1'000'000'000; }

uint32_t FidMap::BucketOf(uint64_t group, const PlainFid &fid) {
  // The container id is part of the key only.
  return static_cast<uint32_t>((group + static_cast<uint32_t>(fid.cinum + fid.uniq)) % kBuckets);
}

bool FidMap::IsFresh(const FidEntry *entry) {
  return entry->fillTime > NowSeconds() - kFreshSeconds;
}

FidMap::FidEntry *FidMap::FindEntry(uint32_t bucket, uint64_t group, const PlainFid &fid) {
  for (FidEntry *entry = buckets_[bucket]; entry != nullptr; entry = entry->hashNext) {
    if (entry->group == group && entry->fid.cid == fid.cid && entry->fid.cinum == fid.cinum &&
        entry->fid.uniq == fid.uniq) {
      return entry;
    }
  }
  return nullptr;
}

FidMap::FidEntry *FidMap::AllocEntry() {
  if (count_ < kMaxEntries) {
    ++count_;
    return new FidEntry;
  }
  FidEntry *entry = lruHead_;
  if (entry != nullptr) LruUnlink(entry);
  return entry;
}

void FidMap::LruUnlink(FidEntry *entry) {
  if (!entry->inLru) return;
  if (entry->lruPrev != nullptr) {
    entry->lruPrev->lruNext = entry->lruNext;
  } else {
    lruHead_ = entry->lruNext;
  }
  if (entry->lruNext != nullptr) {
    entry->lruNext->lruPrev = entry->lruPrev;
  } else {
    lruTail_ = entry->lruPrev;
  }
  entry->lruNext = entry->lruPrev = nullptr;
  entry->inLru = false;
}

void FidMap::LruPushOldest(FidEntry *entry) {
  if (entry->inLru) return;
  entry->lruPrev = nullptr;
  entry->lruNext = lruHead_;
  if (lruHead_ != nullptr) {
    lruHead_->lruPrev = entry;
  } else {
    lruTail_ = entry;
  }
  lruHead_ = entry;
  entry->inLru = true;
}

void FidMap::LruPushNewest(FidEntry *entry) {
  if (entry->inLru) return;
  entry->lruNext = nullptr;
  entry->lruPrev = lruTail_;
  if (lruTail_ != nullptr) {
    lruTail_->lruNext = entry;
  } else {
    lruHead_ = entry;
  }
  lruTail_ = entry;
  entry->inLru = true;
}

void FidMap::UnhashEntry(FidEntry *entry, uint32_t bucket) {
  if (!entry->inHash) return;
  for (FidEntry **link = &buckets_[bucket]; *link != nullptr; link = &(*link)->hashNext) {
    if (*link == entry) {
      *link = entry->hashNext;
      break;
    }
  }
  entry->hashNext = nullptr;
  entry->inHash = false;
}

FidMap::FidEntry *FidMap::HashNewEntry(uint32_t bucket, uint64_t group, const PlainFid &fid) {
  FidEntry *entry = AllocEntry();
  if (entry == nullptr) return nullptr;
  if (entry->inHash) UnhashEntry(entry, BucketOf(entry->group, entry->fid));
  entry->hashNext = buckets_[bucket];
  buckets_[bucket] = entry;
  entry->inHash = true;
  entry->fid = fid;
  entry->group = group;
  entry->validMask = 0;
  return entry;
}

bool FidMap::Answers(FidEntry *entry, uint64_t position, bool isUpdate, fs::FidMsg *out,
                     bool *hole) {
  const uint64_t bit = 1ULL << position;
  if ((entry->validMask & bit) == 0) return false;
  if (isUpdate && entry->chunkFids[position].cid() == 0) return false;
  *out = entry->chunkFids[position];
  if (hole != nullptr) *hole = out->cid() == 0;
  return true;
}

void FidMap::StartFill(FidEntry *entry, bool isUpdate) {
  LruUnlink(entry);
  // A read fetches the whole group again; a write adds its one chunk.
  if (!isUpdate) entry->validMask = 0;
  entry->inProgress = true;
  entry->waiters = nullptr;
}

void FidMap::EndFill(FidEntry *entry, uint32_t bucket, int error, const Filled &filled) {
  Waiter *waiters = entry->waiters;
  entry->waiters = nullptr;
  AsyncWaiterList queued = entry->asyncWaiters;
  entry->asyncWaiters = AsyncWaiterList();
  if (error != 0) {
    // Nobody finds a failed entry; it is the first to be taken again,
    // which marks it anew.
    UnhashEntry(entry, bucket);
    LruPushOldest(entry);
  } else {
    if (filled.isUpdate) {
      if (filled.fids != nullptr) entry->chunkFids[filled.position] = filled.fids[0];
      entry->validMask |= 1ULL << filled.position;
    } else {
      if (filled.fids != nullptr) {
        for (uint64_t p = 0; p < kFidMapGroupChunks; ++p) {
          if (filled.mask & (1ULL << p)) entry->chunkFids[p] = filled.fids[p];
        }
      }
      entry->validMask = filled.mask;
    }
    entry->inProgress = false;
    entry->fillTime = NowSeconds();
    LruPushNewest(entry);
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
  // A memo of a hole never answers a write: the write allocates its chunk.
  if (sfid && sfid->chunkIndex == index && !(isUpdate && sfid->cid == 0)) {
    out->set_cid(sfid->cid);
    out->set_cinum(sfid->cinum);
    out->set_uniq(sfid->uniq);
    TESK_TRACE(Fidmap, Debug, "GetFidForOffset: File %s, Copying from sfid for offset ",
               attr.name);
    return 0;
  }
  const uint64_t group = index / kFidMapGroupChunks;
  const uint64_t position = index % kFidMapGroupChunks;
  const PlainFid &primary = inode->primaryFid();
  const uint32_t bucket = BucketOf(group, primary);
  std::unique_lock<std::mutex> lock(mutex_);
  FidEntry *entry = nullptr;
  for (;;) {
    entry = FindEntry(bucket, group, primary);
    if (entry != nullptr && entry->inProgress) {
      // Another lookup fills the group: wait for its answer, then look again.
      Waiter waiter;
      waiter.next = entry->waiters;
      entry->waiters = &waiter;
      waiter.wake.wait(lock, [&waiter] { return waiter.woken; });
      continue;
    }
    if (entry != nullptr) break;
    TESK_TRACE(Fidmap, Debug,
               "GetFidForOffset: File %s, reusing an LRU FidEntry in cache for off %llu",
               attr.name, static_cast<unsigned long long>(offset));
    if ((entry = HashNewEntry(bucket, group, primary)) != nullptr) break;
    // Every entry is being filled: wait until one is free.
    roomFreed_.wait(lock);
  }
  if (IsFresh(entry) && Answers(entry, position, isUpdate, out, nullptr)) {
    LruUnlink(entry);
    LruPushNewest(entry);
    lock.unlock();
    TESK_TRACE(Fidmap, Debug,
               "GetFidForOffset: File %s, Found valid fid in cache for off %llu, idx %lld",
               attr.name, static_cast<unsigned long long>(offset),
               static_cast<long long>(position));
    InitFidOffsetKey(sfid, *out, index);
    return 0;
  }
  // Fill without the lock; other lookups wanting this group wait.
  StartFill(entry, isUpdate);
  lock.unlock();
  int error = 0;
  uint64_t mask = 0;
  bool endOfFile = false;
  if (isUpdate) {
    TESK_TRACE(Fidmap, Debug,
               "GetFidForOffset: File %s, AllocateFid for %llu.%llu.%llu, off %llu, idx %lld",
               attr.name, static_cast<unsigned long long>(primary.cid),
               static_cast<unsigned long long>(primary.cinum),
               static_cast<unsigned long long>(primary.uniq),
               static_cast<unsigned long long>(offset), static_cast<long long>(position));
    error = allocate_(inode, index, &entry->chunkFids[position]);
  } else {
    TESK_TRACE(Fidmap, Debug, "GetFidForOffset: File %s, FetchFids for off %llu, idx %lld",
               attr.name, static_cast<unsigned long long>(offset),
               static_cast<long long>(position));
    error = fetch_(inode, group * kFidMapGroupChunks, kFidMapGroupChunks, entry->chunkFids, &mask,
                   &endOfFile);
  }
  lock.lock();
  Filled filled;  // the fill wrote into the entry itself
  filled.isUpdate = isUpdate;
  filled.position = position;
  filled.mask = mask;
  if (error == 0) {
    // The filled entry answers this lookup; it is not a cache hit.
    if (isUpdate || (mask & (1ULL << position)) != 0) {
      *out = entry->chunkFids[position];
    } else {
      // Past what the server returned: a hole, or the end of the file.
      if (hole) *hole = true;
      if (eof) *eof = endOfFile;
    }
    InitFidOffsetKey(sfid, *out, index);
  }
  EndFill(entry, bucket, error, filled);
  return error;
}

void FidMap::ClearEntryForOffset(Inode *inode, uint64_t offset) {
  const FileAttr attr = inode->CachedAttr();
  if (attr.chunkSize == 0 || (attr.dataInPrimaryFid && offset < kPrimaryFidDataBytes)) return;
  const uint64_t index = offset / attr.chunkSize;
  const uint64_t group = index / kFidMapGroupChunks;
  const PlainFid &primary = inode->primaryFid();
  std::lock_guard<std::mutex> lock(mutex_);
  FidEntry *entry = FindEntry(BucketOf(group, primary), group, primary);
  if (entry == nullptr) return;
  entry->validMask &= ~(1ULL << (index % kFidMapGroupChunks));
  TESK_TRACE(Fidmap, Debug, "ClearEntryForOffset: File %s, invalidating fid for offset %llu",
             attr.name, static_cast<unsigned long long>(offset));
}

void FidMap::InvalidateFile(const PlainFid &fid) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (FidEntry *chain : buckets_) {
    for (FidEntry *entry = chain; entry != nullptr; entry = entry->hashNext) {
      if (entry->fid.cid == fid.cid && entry->fid.cinum == fid.cinum &&
          entry->fid.uniq == fid.uniq) {
        entry->validMask = 0;
      }
    }
  }
}

int32_t FidMap::count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

}  // namespace tesk
