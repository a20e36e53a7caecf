#include "fs/inode/inode_table.h"

#include <algorithm>
#include <map>
#include <new>

#include "fs/cache/cache_clock.h"
#include "fs/client/client_settings.h"
#include "platform/check.h"
#include "platform/trace.h"

namespace tesk {

namespace {

using ULL = unsigned long long;

#define FID_ARGS(f) \
  static_cast<ULL>((f).cid), static_cast<ULL>((f).cinum), static_cast<ULL>((f).uniq)

Inode *NewInode(InodeTable *table, const PlainFid &fid, Inode **bucket) {
  void *mem = ::operator new(sizeof(Inode));
  return new (mem) Inode(table, fid, bucket);
}

void FreeInode(Inode *inode) {
  inode->~Inode();
  ::operator delete(inode);
}

// Each client's inode table.
std::mutex tablesLock;
std::map<const FennClient *, InodeTable *> &TablesOfClients() {
  static auto *tables = new std::map<const FennClient *, InodeTable *>;
  return *tables;
}

}  // namespace

InodeTable::InodeTable() = default;

InodeTable::~InodeTable() {
  {
    std::lock_guard<std::mutex> lock(tablesLock);
    auto it = TablesOfClients().find(client_);
    if (it != TablesOfClients().end() && it->second == this) TablesOfClients().erase(it);
  }
  Destroy();
}

void InodeTable::SetClient(FennClient *client, InodeTableHooks *hooks) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    client_ = client;
    hooks_ = hooks;
  }
  std::lock_guard<std::mutex> lock(tablesLock);
  TablesOfClients()[client] = this;
}

InodeTable *InodeTable::OfClient(const FennClient *client) {
  std::lock_guard<std::mutex> lock(tablesLock);
  auto it = TablesOfClients().find(client);
  return it != TablesOfClients().end() ? it->second : nullptr;
}

Inode *InodeTable::FindInBucket(const PlainFid &fid, uint32_t bucket) const {
  for (Inode *i = buckets_[bucket]; i != nullptr; i = i->hashNext_) {
    if (i->fid_ == fid) return i;
  }
  return nullptr;
}

void InodeTable::Unhash(const PlainFid &fid) {
  for (Inode **link = &buckets_[BucketOf(fid)]; *link != nullptr; link = &(*link)->hashNext_) {
    if ((*link)->fid_ == fid) {
      Inode *i = *link;
      *link = i->hashNext_;
      i->hashNext_ = nullptr;
      return;
    }
  }
}

void InodeTable::TableCacheLruRemove(Inode *inode) {
  if (!inode->inTableCacheInfoLru_) return;
  if (inode->tcPrev_ != nullptr)
    inode->tcPrev_->tcNext_ = inode->tcNext_;
  else
    tcLruHead_ = inode->tcNext_;
  if (inode->tcNext_ != nullptr)
    inode->tcNext_->tcPrev_ = inode->tcPrev_;
  else
    tcLruTail_ = inode->tcPrev_;
  inode->tcPrev_ = inode->tcNext_ = nullptr;
  inode->inTableCacheInfoLru_ = false;
}

void InodeTable::ChangeTableCacheBytes(Inode *inode, int64_t tabletMapBytes,
                                       int64_t indexBytes) {
  std::lock_guard<std::mutex> lock(lock_);
  int64_t change = 0;
  for (auto [counted, by] :
       {std::pair<uint32_t *, int64_t>{&inode->tabletMapBytes_, tabletMapBytes},
        {&inode->indexInfoBytes_, indexBytes}}) {
    int64_t now = static_cast<int64_t>(*counted) + by;
    if (now < 0) now = 0;
    change += now - static_cast<int64_t>(*counted);
    *counted = static_cast<uint32_t>(now);
  }
  if (change > 0) {
    IncreaseTableCacheSize(static_cast<uint32_t>(change));
    TESK_TRACE(Inode, Debug, "Increased tableCachedInfoSize_ by %u bytes to %u bytes",
               (unsigned)change, tableCachedInfoSize_.load());
  } else if (change < 0) {
    DecreaseTableCacheSize(static_cast<uint32_t>(-change));
    TESK_TRACE(Inode, Debug, "Decreased tableCachedInfoSize_ by %u bytes to %u bytes",
               (unsigned)-change, tableCachedInfoSize_.load());
  }
}

uint32_t InodeTable::EvictTableCacheHead(bool forMaximum) {
  Inode *victim = tcLruHead_;
  if (victim == nullptr) return 0;
  TableCacheLruRemove(victim);
  const uint32_t bytes = victim->indexInfoBytes_ + victim->tabletMapBytes_;
  if (forMaximum) {
    TESK_TRACE(Inode, Debug, "Clearing table cache info for inode %p freeing memory %u bytes",
               static_cast<void *>(victim), bytes);
  } else {
    TESK_TRACE(Inode, Debug, "Clearing table cache info for inode %p freeing memory %u",
               static_cast<void *>(victim), bytes);
  }
  if (InodeTableState *state = victim->tableState()) state->ClearTableCacheInfo();
  victim->indexInfoBytes_ = 0;
  victim->tabletMapBytes_ = 0;
  DecreaseTableCacheSize(bytes);
  return bytes;
}

bool InodeTable::TableCacheCheckMax(Inode *inode) {
  bool atMax = false;
  if (tableCachedInfoSize_.load() > Settings().tableCacheMaxBytes) {
    std::lock_guard<std::mutex> lock(lock_);
    EvictTableCacheHead(true);
    atMax = true;
  }
  TESK_TRACE(Inode, Debug, "TableCacheCheckMax returning %d for %llu.%llu.%llu", (int)atMax,
             FID_ARGS(inode->fid_));
  return atMax;
}

void InodeTable::TrimTableCache() {
  int ejected = 0;
  uint32_t freed = 0;
  const uint32_t limit =
      std::min(Settings().tableCacheRecycleBytes, Settings().tableCacheMaxBytes);
  if (tableCachedInfoSize_.load() > limit) {
    std::lock_guard<std::mutex> lock(lock_);
    while (tableCachedInfoSize_.load() > limit && tcLruHead_ != nullptr) {
      freed += EvictTableCacheHead(false);
      ++ejected;
    }
  }
  TESK_TRACE(Inode, Debug, "tableCachedInfoSize_ is %u bytes, inodes ejected %d, memFreed = %u",
             tableCachedInfoSize_.load(), ejected, freed);
}

void InodeTable::LruRemove(Inode *inode) {
  if (inode->inlru_) {
    if (inode->lruPrev_ != nullptr)
      inode->lruPrev_->lruNext_ = inode->lruNext_;
    else
      lruHead_ = inode->lruNext_;
    if (inode->lruNext_ != nullptr)
      inode->lruNext_->lruPrev_ = inode->lruPrev_;
    else
      lruTail_ = inode->lruPrev_;
    inode->lruPrev_ = inode->lruNext_ = nullptr;
    inode->inlru_ = false;
    --numInLru_;
    if (inode->IsTableInode()) --numTableInodesInLru_;
  }
  TableCacheLruRemove(inode);
}

void InodeTable::LruPushHead(Inode *inode) {
  if (inode->inlru_) return;
  inode->inlru_ = true;
  inode->lruPrev_ = nullptr;
  inode->lruNext_ = lruHead_;
  if (lruHead_ != nullptr) lruHead_->lruPrev_ = inode; else lruTail_ = inode;
  lruHead_ = inode;
  ++numInLru_;
  if (inode->IsTableInode()) ++numTableInodesInLru_;
  // Nobody holds an inode on its way to the head: its stripelet tokens go.
  inode->ResetTier();
}

void InodeTable::LruPushTail(Inode *inode) {
  if (!inode->inlru_) {
    inode->inlru_ = true;
    inode->lruNext_ = nullptr;
    inode->lruPrev_ = lruTail_;
    if (lruTail_ != nullptr) lruTail_->lruNext_ = inode; else lruHead_ = inode;
    lruTail_ = inode;
    ++numInLru_;
    if (inode->IsTableInode()) ++numTableInodesInLru_;
  }
  if (inode->HasTableCacheInfo()) {
    TESK_TRACE(Inode, Debug, "itab:rel >%llu.%llu.%llu back to tableCacheInfo lru tail %p",
               FID_ARGS(inode->fid_), static_cast<void *>(inode));
    if (!inode->inTableCacheInfoLru_) {
      inode->inTableCacheInfoLru_ = true;
      inode->tcNext_ = nullptr;
      inode->tcPrev_ = tcLruTail_;
      if (tcLruTail_ != nullptr) tcLruTail_->tcNext_ = inode; else tcLruHead_ = inode;
      tcLruTail_ = inode;
    }
  }
}

Inode *InodeTable::LruPopHead(bool isTable, const PlainFid &fid, uint32_t bucket) {
  Inode *h = lruHead_;
  Inode *result;
  if (h == nullptr || (h->valid_ && numInodes_ < kRecycleAt)) {
    ++numInodes_;
    if (isTable) ++numTableInodes_;
    result = NewInode(this, fid, &buckets_[bucket]);
    TESK_TRACE(Inode, Debug, "itab:lrupophead > created new inode %p", static_cast<void *>(result));
  } else {
    LruRemove(h);
    if (h->valid_) {
      TESK_TRACE(Inode, Debug, "itab:lrupophead > recycling valid inode %p",
                 static_cast<void *>(h));
      TESK_TRACE(Inode, Debug, "itab::upd  %llu.%llu.%llu recycle %p, prev %llu.%llu.%llu",
                 FID_ARGS(fid), static_cast<void *>(h), FID_ARGS(h->fid_));
      TESK_CHECK_TEXT(h->ref_ == 0, "i->ref_ == 0");
      Unhash(h->fid_);
    } else {
      TESK_TRACE(Inode, Debug, "itab:lrupophead > recycling invalid inode %p",
                 static_cast<void *>(h));
    }
    h->~Inode();
    result = new (h) Inode(this, fid, &buckets_[bucket]);
  }
  TESK_TRACE(
      Inode, Debug,
      "itab:lrupophead > num inodes - %lld, num table inodes - %lld, num inodes in lru - %lld, num table inodes in lru - %lld",
      static_cast<long long>(numInodes_), static_cast<long long>(numTableInodes_),
      static_cast<long long>(numInLru_), static_cast<long long>(numTableInodesInLru_));
  return result;
}

Inode *InodeTable::CreateOrUpdate(const PlainFid &fid, const FileAttr *attrs,
                                  const fs::AttrMsg *msg, bool getRef, bool setTime, bool update,
                                  bool *created, bool isTable) {
  TESK_TRACE(Inode, Debug, "itab::upd >%llu.%llu.%llu getRef %lld", FID_ARGS(fid),
             static_cast<long long>(getRef));
  bool isNew = false;
  Inode *result;
  {
    std::lock_guard<std::mutex> lock(lock_);
    const uint32_t bucket = BucketOf(fid);
    Inode *inode = FindInBucket(fid, bucket);
    if (inode != nullptr) {
      TESK_TRACE(Inode, Debug, "itab::upd %llu.%llu.%llu cache hit, %p", FID_ARGS(fid),
                 static_cast<void *>(inode));
      LruRemove(inode);
    } else {
      inode = LruPopHead(isTable, fid, bucket);
      isNew = true;
    }
    if (update || isNew) {
      if (msg != nullptr) {
        {
          std::lock_guard<std::mutex> attrLock(inode->attrLock_);
          inode->fattr_.fid = fid;
        }
        inode->UpdateCachedAttr(*msg, setTime);
      } else if (attrs != nullptr) {
        inode->SetCachedAttr(*attrs, setTime);
      }
    }
    result = inode;
    if (getRef) {
      if (inode->ref_ == kMaxRefs) {
        TESK_TRACE(
            Inode, Error,
            "itab::upd File already opened maximum number of times, failing CreateOrUpdate of fid %llu.%llu.%llu",
            FID_ARGS(fid));
        result = nullptr;
      } else {
        ++inode->ref_;
      }
    } else if (inode->ref_ == 0) {
      TESK_TRACE(Inode, Debug, "itab::upd  %llu.%llu.%llu return %p to lru", FID_ARGS(fid),
                 static_cast<void *>(inode));
      Unhash(fid);
      inode->valid_ = false;
      LruPushTail(inode);
    }
    if (result != nullptr && result->client_.load() == nullptr && client_ != nullptr) {
      result->client_.store(client_);
    }
  }
  if (created != nullptr) *created = isNew;
  return result;
}

Inode *InodeTable::GetInode(const PlainFid &fid) {
  return CreateOrUpdate(fid, nullptr, nullptr, false, false, false, nullptr, false);
}

int InodeTable::Fill(const PlainFid &fid, FileAttr *out, bool strict, bool *hit) {
  *hit = false;
  TESK_TRACE(Inode, Debug, "itab:fill >%llu.%llu.%llu", FID_ARGS(fid));
  std::lock_guard<std::mutex> lock(lock_);
  Inode **link = &buckets_[BucketOf(fid)];
  while (*link != nullptr && (*link)->fid_ != fid) link = &(*link)->hashNext_;
  Inode *i = *link;
  if (i == nullptr) return 1;
  bool usable = i->IsTableInode() || i->AttrsFresh();
  if (!usable && i->ref_ > 0) {
    if (strict || !i->AttrsFilled()) return 0;
    usable = true;
  }
  if (usable) {
    TESK_TRACE(Inode, Debug, "itab:fill  %llu.%llu.%llu cache hit, copied fattrs from %p ",
               FID_ARGS(fid), static_cast<void *>(i));
    if (out != nullptr) *out = i->CachedAttr();
    *hit = true;
    return 0;
  }
  TESK_TRACE(Inode, Debug, "itab:fill  %llu.%llu.%llu cache hit, but stale, recyc %p",
             FID_ARGS(fid), static_cast<void *>(i));
  *link = i->hashNext_;
  i->hashNext_ = nullptr;
  LruRemove(i);
  i->valid_ = false;
  LruPushHead(i);
  return 1;
}

void InodeTable::Release(Inode *inode) {
  std::lock_guard<std::mutex> lock(lock_);
  TESK_CHECK_TEXT(inode->ref_ > 0, "inode->ref_");
  TESK_CHECK_TEXT(!inode->inlru_, "!inode->inlru_");
  TESK_CHECK_TEXT(!inode->inTableCacheInfoLru_, "!inode->inTableCacheInfoLru_");
  DropRefLocked(inode);
}

void InodeTable::DropRefLocked(Inode *inode) {
  if (--inode->ref_ > 0) return;
  TESK_CHECK_TEXT(inode->numAsyncWrites() == 0, "inode->numAsyncWrites() == 0");
  inode->WaitForTieredReadAheads();
  if (inode->valid_) {
    const bool keep = inode->IsTableInode() || inode->IsStripeletFile();
    if (!inode->markedForDelete_ && keep) {
      TESK_TRACE(Inode, Debug, "itab:rel >%llu.%llu.%llu back to lru tail %p",
                 FID_ARGS(inode->fid_), static_cast<void *>(inode));
      LruPushTail(inode);
      return;
    }
    if (inode->markedForDelete_ && inode->unlinkOnLastRelease_ && hooks_ != nullptr) {
      FileAttr attr = inode->CachedAttr();
      int err = hooks_->Unlink(inode->parentFid_, attr.name);
      if (err != 0) {
        TESK_TRACE(Inode, Error, "Unlink failed on file %s with error %d \n", attr.Name(), err);
      }
    }
    Unhash(inode->fid_);
    if (inode->IsTableInode()) inode->ResetTable();
    inode->valid_ = false;
  }
  TESK_TRACE(Inode, Debug, "itab:rel >%llu.%llu.%llu back to lru head %p", FID_ARGS(inode->fid_),
             static_cast<void *>(inode));
  LruPushHead(inode);
}

void InodeTable::Invalidate(const PlainFid &fid, bool force) {
  std::lock_guard<std::mutex> lock(lock_);
  Inode *i = FindInBucket(fid, BucketOf(fid));
  if (i == nullptr || (i->ref_ > 0 && !force)) return;
  Unhash(fid);
  if (i->ref_ == 0 && i->IsTableInode()) i->ResetTable();
  i->valid_ = false;
  LruRemove(i);
  if (i->ref_ > 0) return;
  LruPushHead(i);
  TESK_TRACE(Inode, Debug, "itab:inval >%llu.%llu.%llu back to lru %p", FID_ARGS(fid),
             static_cast<void *>(i));
}

Inode *InodeTable::MarkForDelete(const PlainFid &fid, const PlainFid &parent, FennClient *client) {
  std::lock_guard<std::mutex> lock(lock_);
  Inode *i = FindInBucket(fid, BucketOf(fid));
  if (i == nullptr || i->ref_ == 0 || i->ref_ == kMaxRefs) return nullptr;
  i->markedForDelete_ = true;
  ++i->ref_;
  TESK_CHECK_TEXT(client == nullptr || client == client_, "iTab_ == client->GetInodeTable()");
  if (client != nullptr) i->client_.store(client);
  i->parentFid_ = parent;
  std::lock_guard<std::mutex> attrLock(i->attrLock_);
  i->fattr_.parentFid = parent;
  return i;
}

bool InodeTable::IsMarkedForDelete(const PlainFid &fid) {
  std::lock_guard<std::mutex> lock(lock_);
  Inode *i = FindInBucket(fid, BucketOf(fid));
  return i != nullptr && i->markedForDelete_;
}

// A pinned inode leaves the LRU list like any referenced one, so that it is
// neither recycled under the pin nor lost from the list when another holder
// comes and goes meanwhile; the unpin that drops the last reference does
// what the last release does.
Inode *InodeTable::Pin(const PlainFid &fid) {
  std::lock_guard<std::mutex> lock(lock_);
  Inode *i = FindInBucket(fid, BucketOf(fid));
  if (i == nullptr || i->ref_ == kMaxRefs) return nullptr;
  LruRemove(i);
  ++i->ref_;
  return i;
}

void InodeTable::Unpin(Inode *inode) {
  std::lock_guard<std::mutex> lock(lock_);
  DropRefLocked(inode);
}

int InodeTable::FlushInodeWrites(const PlainFid &fid) {
  Inode *i = Pin(fid);
  if (i == nullptr) return 0;
  int err = hooks_ != nullptr ? hooks_->FlushBuffers(i, nullptr) : 0;
  Unpin(i);
  return err;
}

int InodeTable::FlushInodeWritesFrom(const PlainFid &fid, uint64_t offset) {
  Inode *i = Pin(fid);
  if (i == nullptr) return 0;
  int err = hooks_ != nullptr ? hooks_->FlushBuffers(i, &offset) : 0;
  i->NoteModifiedFrom(offset);
  Unpin(i);
  return err;
}

bool InodeTable::FlushAndSetSize(const PlainFid &fid, uint64_t size) {
  Inode *i = Pin(fid);
  if (i == nullptr) return false;
  if (hooks_ != nullptr) hooks_->FlushBuffers(i, nullptr);
  std::lock_guard<std::mutex> lock(lock_);
  i->SetCachedSize(size);
  DropRefLocked(i);
  return true;
}

void InodeTable::NoteSizeChange(const PlainFid &fid, std::optional<uint64_t> newSize) {
  Inode *i = Pin(fid);
  if (i == nullptr) return;
  {
    std::lock_guard<std::mutex> attrLock(i->attrLock_);
    if (newSize) {
      const uint64_t m = i->fattr_.fileSize < *newSize ? i->fattr_.fileSize : *newSize;
      if (m < i->lowestModifiedOffset_) i->lowestModifiedOffset_ = m;
    }
    i->modCount_.fetch_add(1);
  }
  Unpin(i);
}

void InodeTable::ReleaseWithSize(Inode *inode, uint64_t size) {
  std::lock_guard<std::mutex> lock(lock_);
  if (size != 0) inode->SetCachedSize(size);
  if (inode->ref_ > 0) --inode->ref_;
}

void InodeTable::ForgetChunkFids(const PlainFid &fid) {
  if (hooks_ != nullptr) hooks_->ForgetChunkFids(fid);
}

int InodeTable::GetOpenFileSize(const PlainFid &fid, uint64_t *size) {
  std::lock_guard<std::mutex> lock(lock_);
  Inode *i = FindInBucket(fid, BucketOf(fid));
  if (i == nullptr || i->ref_ == 0) return -1;
  *size = i->fileSize();
  return 0;
}

void InodeTable::UpdateCachedAtime(const PlainFid &fid, const fs::AttrMsg &msg) {
  if (!msg.has_atime()) return;
  std::lock_guard<std::mutex> lock(lock_);
  Inode *i = FindInBucket(fid, BucketOf(fid));
  if (i == nullptr) return;
  int64_t t = FileTimeToMs(msg.atime());
  std::lock_guard<std::mutex> attrLock(i->attrLock_);
  if (i->fattr_.atime < t) {
    i->fattr_.atime = t;
    TESK_TRACE(Inode, Debug, "atime in millisec = %llu", static_cast<ULL>(t));
  }
}

void InodeTable::UpdateCachedMtime(const PlainFid &fid, const fs::AttrMsg &msg) {
  if (!msg.has_mtime()) return;
  std::lock_guard<std::mutex> lock(lock_);
  Inode *i = FindInBucket(fid, BucketOf(fid));
  if (i == nullptr) return;
  int64_t t = FileTimeToMs(msg.mtime());
  std::lock_guard<std::mutex> attrLock(i->attrLock_);
  if (i->fattr_.mtime < t) {
    i->fattr_.mtime = t;
    TESK_TRACE(Inode, Debug, "mtime in millisec =  %llu", static_cast<ULL>(t));
  }
}

void InodeTable::TakeReplyAttr(const PlainFid &fid, const fs::AttrMsg &msg) {
  std::lock_guard<std::mutex> lock(lock_);
  Inode *i = FindInBucket(fid, BucketOf(fid));
  if (i != nullptr) i->TakeReplyAttr(msg);
}

void InodeTable::UpdateCachedAttrBit(const PlainFid &fid, const fs::AttrMsg &msg) {
  if (!msg.has_flag45()) return;
  std::lock_guard<std::mutex> lock(lock_);
  Inode *i = FindInBucket(fid, BucketOf(fid));
  if (i == nullptr) return;
  std::lock_guard<std::mutex> attrLock(i->attrLock_);
  i->fattr_.flag45 = msg.flag45();
}

void InodeTable::AddRef(Inode *inode) {
  std::lock_guard<std::mutex> lock(lock_);
  if (inode->ref_ < kMaxRefs) ++inode->ref_;
}

void InodeTable::DropRef(Inode *inode) {
  std::lock_guard<std::mutex> lock(lock_);
  if (inode->ref_ > 0) --inode->ref_;
}

void InodeTable::AddReadAheadRef(Inode *inode) {
  std::lock_guard<std::mutex> lock(lock_);
  if (inode->ref_ < kMaxRefs) ++inode->ref_;
  ++inode->readAheadRefs_;
}

void InodeTable::ReleaseReadAheadRef(Inode *inode) {
  std::lock_guard<std::mutex> lock(lock_);
  TESK_CHECK_TEXT(inode->readAheadRefs_ > 0, "inode->readAheadRefs_");
  TESK_CHECK_TEXT(inode->ref_ > 0, "inode->ref_");
  --inode->readAheadRefs_;
  DropRefLocked(inode);
}

bool InodeTable::HeldOnlyByReadAheads(Inode *inode) {
  std::lock_guard<std::mutex> lock(lock_);
  return inode->ref_ <= inode->readAheadRefs_;
}

bool InodeTable::HasOpenWrites(const PlainFid &fid) {
  std::lock_guard<std::mutex> lock(lock_);
  Inode *i = FindInBucket(fid, BucketOf(fid));
  return i != nullptr && i->ref_ > 0 && i->numWriteBuffers_.load() > 0;
}

void InodeTable::Destroy() {
  std::lock_guard<std::mutex> lock(lock_);
  for (Inode *&head : buckets_) head = nullptr;
  while (lruHead_ != nullptr) {
    Inode *i = lruHead_;
    lruHead_ = i->lruNext_;
    if (i->IsTableInode()) {
      --numTableInodesInLru_;
      --numTableInodes_;
    }
    --numInLru_;
    --numInodes_;
    i->inlru_ = false;
    i->inTableCacheInfoLru_ = false;
    i->hashNext_ = nullptr;
    FreeInode(i);
  }
  lruTail_ = nullptr;
  tcLruHead_ = tcLruTail_ = nullptr;
}

InodeTable::Counts InodeTable::counts() {
  std::lock_guard<std::mutex> lock(lock_);
  return Counts{numInodes_, numTableInodes_, numInLru_, numTableInodesInLru_};
}

bool InodeTable::IsValid(Inode *inode) {
  std::lock_guard<std::mutex> lock(lock_);
  return inode->valid_;
}

InodeTable::InodeState InodeTable::StateOf(Inode *inode) {
  std::lock_guard<std::mutex> lock(lock_);
  return InodeState{inode->ref_,          inode->valid_,          inode->inlru_,
                    lruHead_ == inode,    lruTail_ == inode,      inode->inTableCacheInfoLru_};
}

}  // namespace tesk
