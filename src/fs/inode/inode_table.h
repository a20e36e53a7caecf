// The per-client table of inodes: 4097 hash chains keyed by primary fid, an
// LRU list of unreferenced inodes from which memory is recycled once 12288
// inodes exist, and a second LRU list of released table inodes that hold
// table-cache bytes. One mutex guards chains, lists and reference counts.
//
// The table reaches its client through InodeTableHooks: flushing an inode's
// write buffers and removing a file's name at the file server.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "fs/cache/plain_fid.h"
#include "fs/inode/file_attr.h"
#include "fs/inode/inode.h"

namespace tesk {

class FennClient;

// What the inode table needs of its client.
class InodeTableHooks {
 public:
  virtual ~InodeTableHooks() = default;
  // Sends the inode's write buffers that begin below `*limit` (all when
  // null) and waits for them; the inode's recorded write error or 0.
  virtual int FlushBuffers(Inode *inode, const uint64_t *limit) = 0;
  // Removes `name` from the directory `parent` at the file server.
  virtual int Unlink(const PlainFid &parent, const char *name) = 0;
  // Forgets every chunk fid of the file `fid` that the client remembers.
  virtual void ForgetChunkFids(const PlainFid &fid) { (void)fid; }
};

class InodeTable {
 public:
  static constexpr uint32_t kBuckets = 4097;
  static constexpr int32_t kRecycleAt = 12288;
  static constexpr uint32_t kMaxRefs = 0xFFFFFFFFu;

  InodeTable();
  ~InodeTable();
  InodeTable(const InodeTable &) = delete;
  InodeTable &operator=(const InodeTable &) = delete;

  // Records the owning client and its hooks (the client's constructor);
  // the table is then the client's inode table until it is destroyed.
  void SetClient(FennClient *client, InodeTableHooks *hooks);
  FennClient *GetFennClient() const { return client_; }
  // The inode table of `client`, or null when it has none.
  static InodeTable *OfClient(const FennClient *client);

  static uint32_t BucketOf(const PlainFid &fid) {
    return (2 * fid.cid ^ fid.cinum ^ fid.uniq) % kBuckets;
  }

  // The fid's inode, found or created, its attributes replaced from `msg`
  // (else `attrs`) when `update` is set or it was created. With getRef a
  // reference is taken for the caller; null when the count is at its maximum.
  Inode *CreateOrUpdate(const PlainFid &fid, const FileAttr *attrs, const fs::AttrMsg *msg,
                        bool getRef, bool setTime, bool update, bool *created, bool isTable);
  // The fid's inode without a reference: only for an immediate read.
  Inode *GetInode(const PlainFid &fid);
  // 0 when the fid has a cached inode (`*hit`: attributes copied to `out`),
  // 1 when it has no usable one (a stale unreferenced inode is recycled).
  int Fill(const PlainFid &fid, FileAttr *out, bool strict, bool *hit);
  void Release(Inode *inode);
  void Invalidate(const PlainFid &fid, bool force);
  Inode *MarkForDelete(const PlainFid &fid, const PlainFid &parent, FennClient *client);
  bool IsMarkedForDelete(const PlainFid &fid);
  int FlushInodeWrites(const PlainFid &fid);
  int FlushInodeWritesFrom(const PlainFid &fid, uint64_t offset);
  bool FlushAndSetSize(const PlainFid &fid, uint64_t size);
  // A change the file's readers must notice: a new size, or (none) its
  // mode or owner.
  void NoteSizeChange(const PlainFid &fid, std::optional<uint64_t> newSize);
  void ReleaseWithSize(Inode *inode, uint64_t size);
  // After the client set the file's size: its chunk fids are no longer
  // trusted (those past the new end may be gone, new ones may exist).
  void ForgetChunkFids(const PlainFid &fid);
  int GetOpenFileSize(const PlainFid &fid, uint64_t *size);
  void UpdateCachedAtime(const PlainFid &fid, const fs::AttrMsg &msg);
  void UpdateCachedMtime(const PlainFid &fid, const fs::AttrMsg &msg);
  // The attributes a reply returned into the fid's cached inode, when there
  // is one (Inode::TakeReplyAttr).
  void TakeReplyAttr(const PlainFid &fid, const fs::AttrMsg &msg);
  void UpdateCachedAttrBit(const PlainFid &fid, const fs::AttrMsg &msg);
  void AddRef(Inode *inode);
  void DropRef(Inode *inode);
  // A reference held by a queued read-ahead, taken and given back like
  // AddRef and Release; an inode only such references hold has no open
  // file left (both counts are read under one lock).
  void AddReadAheadRef(Inode *inode);
  void ReleaseReadAheadRef(Inode *inode);
  bool HeldOnlyByReadAheads(Inode *inode);
  bool HasOpenWrites(const PlainFid &fid);
  // Frees every inode on the LRU list (client teardown).
  void Destroy();

  void IncreaseTableCacheSize(uint32_t n) { tableCachedInfoSize_.fetch_add(n); }
  void DecreaseTableCacheSize(uint32_t n) { tableCachedInfoSize_.fetch_sub(n); }
  uint32_t tableCachedInfoSize() const { return tableCachedInfoSize_.load(); }
  // The table layer's bytes cached for `inode` change: those of its tablet
  // map by `tabletMapBytes`, those of its index descriptors by `indexBytes`.
  void ChangeTableCacheBytes(Inode *inode, int64_t tabletMapBytes, int64_t indexBytes);
  // Above the maximum: the least recently released table gives up its
  // cached information, and true (the caller's own caching is refused).
  bool TableCacheCheckMax(Inode *inode);
  // Above the trim limit: released tables give up their cached information
  // in LRU order until it is not.
  void TrimTableCache();

  struct Counts {
    int32_t inodes, tableInodes, inLru, tableInodesInLru;
  };
  Counts counts();
  // Whether the inode still stands for its fid: false once the table
  // dropped it (invalidated, or replaced by a newer file of the fid).
  bool IsValid(Inode *inode);
  // Test view of an inode's table state, read under the lock.
  struct InodeState {
    uint32_t ref;
    bool valid, inLru, atLruHead, atLruTail, inTableCacheLru;
  };
  InodeState StateOf(Inode *inode);

 private:
  Inode *FindInBucket(const PlainFid &fid, uint32_t bucket) const;
  Inode *LruPopHead(bool isTable, const PlainFid &fid, uint32_t bucket);
  void LruRemove(Inode *inode);
  void LruPushHead(Inode *inode);
  void LruPushTail(Inode *inode);
  void Unhash(const PlainFid &fid);
  void TableCacheLruRemove(Inode *inode);
  // Lock held: clears the cached information of the head of the
  // table-cache LRU list; the bytes freed (0: the list is empty).
  // The line names the bytes when the maximum was passed.
  uint32_t EvictTableCacheHead(bool forMaximum);
  // Pins the fid's inode with a temporary reference; null when none.
  Inode *Pin(const PlainFid &fid);
  void Unpin(Inode *inode);
  // Drops one reference; the last one puts the inode back on the LRU list
  // (and removes the name of a file marked for delete). Lock held.
  void DropRefLocked(Inode *inode);

  int32_t numInodes_ = 0;
  int32_t numTableInodes_ = 0;
  int32_t numInLru_ = 0;
  int32_t numTableInodesInLru_ = 0;
  Inode *lruHead_ = nullptr;
  Inode *lruTail_ = nullptr;
  Inode *tcLruHead_ = nullptr;
  Inode *tcLruTail_ = nullptr;
  Inode *buckets_[kBuckets] = {};
  std::mutex lock_;
  FennClient *client_ = nullptr;
  InodeTableHooks *hooks_ = nullptr;
  std::atomic<uint32_t> tableCachedInfoSize_{0};
};

}  // namespace tesk
